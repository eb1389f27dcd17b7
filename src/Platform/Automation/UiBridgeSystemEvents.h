#pragma once
// System Events on Linux: the UI bridge. The running Live (as the workspace scan
// finds it) serves JSON lines on the local socket "live-ui-<pid>" in the user's
// runtime folder: one request a connection, {"op": ..., "path": [...]}, answered
// by {"result": ...} or {"error": "..."}. Every request is bounded by the
// Accessibility time-out (5 s); a reply that is malformed, over 1 MiB, nested
// deeper than 64 levels or late fails it. Without a running Live it answers as the scripts expect then. The
// runtime folder must be this user's and closed to others, and what listens there
// a program of this user's: anything else is refused (SystemEventsRefusal), unasked.
// Blocking: call it from the worker or a background thread.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QtGlobal>

#include "Platform/Automation/SystemEvents.h"

namespace melko {

class Workspace;

class UiBridgeSystemEvents : public SystemEvents {
public:
    static constexpr std::chrono::milliseconds defaultTimeout{5000};
    static constexpr std::size_t maxReplyBytes = 1 << 20;
    // Deeper than any element tree the bridge describes; past it a reply is malformed.
    static constexpr int maxReplyDepth = 64;

    explicit UiBridgeSystemEvents(std::shared_ptr<Workspace> workspace,
                                  std::chrono::milliseconds timeout = defaultTimeout);

    // The user's runtime folder (XDG_RUNTIME_DIR; without it ~/.config/melko/run,
    // made 0700 when missing) and the bridge's socket in it, as the serving side
    // makes them; request() checks them before each use.
    static std::string runtimeFolder();
    static std::string socketPath(qint64 processIdentifier);

    // The process of the first running Live, if any.
    std::optional<qint64> liveProcess() const;

    bool processExists() override;
    std::vector<std::string> windowNames() override;
    void setFrontmost() override;
    bool exists(const UiPath& path) override;
    UiElement attributes(const UiPath& path) override;
    std::vector<UiElement> children(const UiPath& path, const std::string& kind) override;
    std::vector<UiElement> entireContents(const UiPath& path) override;
    void press(const UiPath& path) override;
    void keystroke(UiKey key) override;
    std::optional<UiFrame> windowFrame(const UiPath& window) override;
    void setWindowFrame(const UiPath& window, const UiFrame& frame) override;

    // One request as it goes on the wire; the reply's "result", or SystemEventsError.
    Json request(const Json& message);

private:
    std::vector<UiElement> elements(const Json& result);

    std::shared_ptr<Workspace> m_workspace;
    std::chrono::milliseconds m_timeout;
};

// The bridge's one reply for a request line (server side): `handle` answers the
// parsed request or throws SystemEventsError; anything else becomes an error reply.
std::string uiBridgeReply(const std::string& line, const std::function<Json(const Json&)>& handle);

}  // namespace melko
