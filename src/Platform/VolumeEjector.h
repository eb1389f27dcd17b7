#pragma once
// Unmounting and ejecting a mounted volume. On Linux through udisksctl (an
// argument list) where it is installed; without it every eject fails.

#include <memory>
#include <string>

namespace melko {

class VolumeEjector {
public:
    virtual ~VolumeEjector() = default;
    // Blocking; true when the volume mounted at `mountPoint` was ejected.
    virtual bool unmountAndEject(const std::string& mountPoint) = 0;
};

class SystemVolumeEjector : public VolumeEjector {
public:
    static constexpr const char* defaultTool = "/usr/bin/udisksctl";

    explicit SystemVolumeEjector(std::string udisksctl = defaultTool);
    bool unmountAndEject(const std::string& mountPoint) override;
    // Whether an eject can happen here at all: the tool is installed.
    static bool isAvailable(const std::string& udisksctl = defaultTool);

private:
    std::string m_udisksctl;
};

}  // namespace melko
