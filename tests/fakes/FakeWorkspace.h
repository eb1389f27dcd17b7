#pragma once
// A workspace whose running and installed applications a test sets, recording
// what was opened, registered and asked to quit. Lookups by bundle identifier (one
// per detection pass, on its worker thread) can be held until the test releases
// them, so a test sees a detection while it runs.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Workspace.h"
#include "fakes/HoldGate.h"

namespace melko::test {

class FakeWorkspace : public Workspace {
public:
    std::vector<RunningApplication> running;
    std::map<std::string, std::string> byBundleIdentifier;
    std::optional<std::string> liveSetHandler;
    std::optional<std::string> contentTypeDefault;
    // What opening does: none succeeds, a text fails with it.
    std::function<std::optional<std::string>(const std::string& path)> openOutcome;
    // What opening a page or a document does: none succeeds, a text fails with it.
    std::optional<std::string> openFailure;
    // What a quit request does to the running list (nothing by default).
    std::function<void(qint64 pid)> onTerminate;

    std::vector<std::string> registered;
    std::vector<std::pair<std::string, QStringList>> opened;
    std::vector<qint64> terminated;
    std::vector<qint64> forceTerminated;
    std::vector<QUrl> openedURLs;

    std::vector<RunningApplication> runningApplications() const override { return running; }
    std::optional<std::string> applicationForBundleIdentifier(const std::string& id) const override {
        m_lookups.pass();
        auto it = byBundleIdentifier.find(id);
        if (it == byBundleIdentifier.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> applicationToOpenFile(const std::string&) const override { return liveSetHandler; }
    std::optional<std::string> defaultApplicationForContentType(const std::string&) const override {
        return contentTypeDefault;
    }
    void registerApplication(const std::string& path) override { registered.push_back(path); }
    std::optional<std::string> openApplication(const std::string& path, const QStringList& arguments, bool) override {
        opened.emplace_back(path, arguments);
        if (openOutcome) return openOutcome(path);
        return std::nullopt;
    }
    bool terminate(qint64 pid) override {
        terminated.push_back(pid);
        if (onTerminate) onTerminate(pid);
        return true;
    }
    bool forceTerminate(qint64 pid) override {
        forceTerminated.push_back(pid);
        return true;
    }
    bool open(const QUrl& url, std::string* error = nullptr) override {
        openedURLs.push_back(url);
        if (!openFailure) return true;
        if (error) *error = *openFailure;
        return false;
    }
    // A process runs while it is listed.
    bool isProcessRunning(qint64 pid) const override {
        for (const auto& app : running)
            if (app.processIdentifier == pid) return true;
        return false;
    }

    void holdLookups() { m_lookups.hold(); }
    void releaseLookups() { m_lookups.release(); }

    // A running application of a bundle.
    static RunningApplication app(qint64 pid, std::optional<std::string> bundleIdentifier,
                                  std::optional<std::string> name, std::optional<std::string> bundlePath,
                                  bool active = false) {
        RunningApplication a;
        a.processIdentifier = pid;
        a.bundleIdentifier = std::move(bundleIdentifier);
        a.localizedName = std::move(name);
        a.bundlePath = std::move(bundlePath);
        a.isActive = active;
        return a;
    }

private:
    HoldGate m_lookups{std::chrono::seconds(60)};
};

}  // namespace melko::test
