#pragma once
// What the Settings scripts ask of System Events about the process "Live": its
// windows, elements found by their path words ("window \"Settings\"", "group 1",
// "radio group \"Settings Page Chooser\""...), their attributes, presses and
// keystrokes. On Linux the UI bridge of fake-live-ui (or of any program that
// serves it) answers; tests may give their own.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Support/Json.h"

namespace melko {

// One word of an element path: a class ("window", "group", "button"...) with a
// name, or with a 1-based index when the name is empty.
struct UiPathStep {
    std::string kind;
    std::string name;
    int index = 0;
    bool operator==(const UiPathStep&) const = default;
};
using UiPath = std::vector<UiPathStep>;

inline UiPathStep named(std::string kind, std::string name) {
    return {std::move(kind), std::move(name), 0};
}
inline UiPathStep nth(std::string kind, int index) {
    return {std::move(kind), {}, index};
}
// "group 1 of window \"Settings\"", innermost first, as System Events names it.
std::string describePath(const UiPath& path);

struct UiElement {
    UiPath path;
    std::string role;                 // "AXButton", "AXStaticText"...
    std::optional<std::string> name;  // absent: unreadable
    std::optional<std::string> description;
    std::optional<std::string> value;
    std::optional<std::string> menuItemCmdChar;  // AXMenuItemCmdChar
    bool operator==(const UiElement&) const = default;
};

struct UiFrame {
    double x = 0, y = 0, width = 0, height = 0;  // top-left origin
    bool operator==(const UiFrame&) const = default;
};

enum class UiKey { commandComma, commandW, escape };

// An error System Events reports (a missing element, Live not running...); the
// message is passed on unchanged.
class SystemEventsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What answers for Live may not be used (it is another user's, or stands where
// another user can replace it): no script goes on, and no wait makes it usable.
// Its message holds refusalWords, so that the refusal is known again once it has
// crossed the worker's error channel as text.
class SystemEventsRefusal : public SystemEventsError {
public:
    static constexpr const char* refusalWords = "Ableton Live's interface was refused: ";
    using SystemEventsError::SystemEventsError;
};

// Whether an error's text is such a refusal.
bool isSystemEventsRefusal(std::string_view message);

class SystemEvents {
public:
    virtual ~SystemEvents() = default;

    // Whether the process "Live" exists; asks nothing of it.
    virtual bool processExists() = 0;
    // The names of Live's windows, front to back.
    virtual std::vector<std::string> windowNames() = 0;
    virtual void setFrontmost() = 0;
    virtual bool exists(const UiPath& path) = 0;
    virtual UiElement attributes(const UiPath& path) = 0;
    // Every child of that class ("every button of ..."), in order.
    virtual std::vector<UiElement> children(const UiPath& path, const std::string& kind) = 0;
    // Every element inside, depth first ("entire contents of ...").
    virtual std::vector<UiElement> entireContents(const UiPath& path) = 0;
    // AXPress, or a click where the element has no press action.
    virtual void press(const UiPath& path) = 0;
    virtual void keystroke(UiKey key) = 0;
    virtual std::optional<UiFrame> windowFrame(const UiPath& window) = 0;
    virtual void setWindowFrame(const UiPath& window, const UiFrame& frame) = 0;
    // An AppleScript "delay".
    virtual void delay(double seconds);
};

// The wire form of paths and elements, shared with the bridge's server.
Json pathToJson(const UiPath& path);
std::optional<UiPath> pathFromJson(const Json& value);
Json elementToJson(const UiElement& element);
std::optional<UiElement> elementFromJson(const Json& value);
const char* keyName(UiKey key);
std::optional<UiKey> keyFromName(const std::string& name);

}  // namespace melko
