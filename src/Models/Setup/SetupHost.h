#pragma once
// What the Setup tab's model reads of the application state: the shared
// installation state, the Session view's model (none until that screen exists)
// and the Accessibility flag. The application state implements it.

namespace melko {

class InstallState;
class SessionViewModel;

class SetupHost {
public:
    virtual ~SetupHost() = default;

    virtual InstallState& install() const = 0;
    virtual SessionViewModel* sessionViewModel() const = 0;
    virtual bool accessibilityGranted() const = 0;
};

}  // namespace melko
