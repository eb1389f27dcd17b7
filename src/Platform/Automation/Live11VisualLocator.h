#pragma once
// Where things are in Live 11's Preferences window, seen only as recognised text
// lines with their boxes: a tab or label by its words, the VST3 system-folders
// switch, and the Control Surface slot to use. Pure functions of the observations;
// boxes are normalised to the captured window, origin bottom left, y upward.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace melko {

struct Live11Rect {
    double x = 0, y = 0, width = 0, height = 0;
    double minX() const { return x; }
    double maxX() const { return x + width; }
    double midX() const { return x + width / 2; }
    double minY() const { return y; }
    double maxY() const { return y + height; }
    double midY() const { return y + height / 2; }
    bool operator==(const Live11Rect&) const = default;
};

struct Live11TextObservation {
    std::string text;
    Live11Rect bounds;
    // Lower-cased letters and digits only ("Plug-Ins" gives "plugins").
    std::string normalizedText() const;
    bool operator==(const Live11TextObservation&) const = default;
};

enum class Live11ToggleState { off, on };

struct Live11ToggleMatch {
    Live11ToggleState state = Live11ToggleState::off;
    Live11TextObservation control;
    bool operator==(const Live11ToggleMatch&) const = default;
};

struct Live11ControlSurfaceTarget {
    enum class Kind { alreadyEnabled, empty };
    Kind kind = Kind::empty;
    int slot = 0;
    std::optional<Live11TextObservation> control;  // the empty slot's "None"
    bool operator==(const Live11ControlSurfaceTarget&) const = default;
};

class Live11VisualLocatorError : public std::runtime_error {
public:
    enum class Kind { missing, noEmptyControlSurfaceSlot };
    static Live11VisualLocatorError missing(const std::string& what);
    static Live11VisualLocatorError noEmptyControlSurfaceSlot();
    Kind kind() const { return m_kind; }

private:
    Live11VisualLocatorError(Kind kind, const std::string& description);
    Kind m_kind;
};

namespace Live11VisualLocator {

std::string normalize(const std::string& text);
std::optional<Live11TextObservation> exact(const std::string& label,
                                           const std::vector<Live11TextObservation>& observations);
bool remoteScriptMenuContainsMelko(const std::vector<Live11TextObservation>& observations);
Live11ToggleMatch vst3SystemFolderSwitch(const std::vector<Live11TextObservation>& observations);
Live11ControlSurfaceTarget controlSurfaceTarget(const std::vector<Live11TextObservation>& observations);

// Internals, named for their tests.
std::vector<double> distinctRows(const std::vector<Live11TextObservation>& markers);
std::optional<int> nearestRow(double height, const std::vector<double>& rows);
std::optional<std::string> surfaceValue(const Live11TextObservation& observation);

}  // namespace Live11VisualLocator

}  // namespace melko
