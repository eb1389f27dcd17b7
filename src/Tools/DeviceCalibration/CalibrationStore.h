#pragma once
// The device calibrations shipped among the application's resources, one JSON file
// per device class, loaded once and read-only afterwards. An unreadable file is
// skipped and an unreadable parameter dropped, each with a log line (category
// "Calibration"); loading never fails as a whole.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "Tools/DeviceCalibration/CalibratedParameter.h"

namespace melko {

struct DeviceCalibrationData {
    std::string deviceClass;  // Live's class name, such as "Eq8"
    std::optional<std::string> deviceName;
    std::map<std::string, CalibratedParameter> parameters;  // by Live's parameter name
    std::vector<std::string> droppedParameters;             // unreadable entries, sorted
};

class CalibrationStore {
public:
    // Loads every "*.json" file of `directory` (not its subfolders).
    explicit CalibrationStore(const QString& directory);

    // The process-wide store over resourcesDirectory(), made on first use.
    static std::shared_ptr<const CalibrationStore> shared();
    // "calibration" in the program's resource folder (Bundles::resourceDirectory);
    // empty (with an error logged) when there is no application.
    static QString resourcesDirectory();

    // Decodes one file's text; none when its top level cannot be read.
    static std::optional<DeviceCalibrationData> decode(const std::string& text, std::string* error = nullptr);

    // The calibration of a parameter; for "Eq8" also under the other spelling of a
    // band's Q ("3 Q A" and "3 Resonance A").
    const CalibratedParameter* parameter(std::string_view deviceClass, std::string_view parameterName) const;
    const DeviceCalibrationData* device(std::string_view deviceClass) const;
    std::size_t deviceCount() const { return m_devices.size(); }

    // "<n> Q <A|B>" <-> "<n> Resonance <A|B>", or none for any other name.
    static std::optional<std::string> eq8QAlias(std::string_view parameterName);

private:
    std::map<std::string, DeviceCalibrationData, std::less<>> m_devices;
};

}  // namespace melko
