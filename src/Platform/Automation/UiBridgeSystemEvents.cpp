/*
 * Carries each System Events request to the running Live as one JSON line over a new local socket
 * connection, and hands back the result from the one-line reply. Apart from processExists(), the
 * overridden operations all go through request(), which finds the process, checks the folder, the
 * socket and its peer, and only then writes and reads under a single deadline. Failures reach the
 * caller as SystemEventsError, with refusals as its subclass. uiBridgeReply() is the serving
 * side's counterpart: it parses a line, runs the handler and wraps the outcome.
 */
#include "Platform/Automation/UiBridgeSystemEvents.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>

#include "Platform/Workspace.h"
#include "Support/Descriptor.h"
#include "Support/Files.h"
#include "Support/Json.h"
#include "Support/PeerCredentials.h"
#include "Support/PrivateFolder.h"

namespace melko {

namespace {

// What macOS says as "System Events got an error: "; there is no System Events here.
const char* const kPrefix = "Setup automation error: ";

// Errors reported by the peer and those found on this side both leave request() through here, so
// they carry the same prefix.
[[noreturn]] void fail(const std::string& message) {
    throw SystemEventsError(kPrefix + message);
}

// The prefix comes before refusalWords, which is why isSystemEventsRefusal() searches the whole
// text instead of testing its start.
[[noreturn]] void refuse(const QString& why) {
    throw SystemEventsRefusal(kPrefix + std::string(SystemEventsRefusal::refusalWords) + why.toStdString() + ".");
}

// What stands at the socket's name instead of a socket.
const char* notASocket(const struct stat& entry) {
    if (S_ISDIR(entry.st_mode)) return " is a folder, not a socket";
    if (S_ISLNK(entry.st_mode)) return " is a link, not a socket";
    return " is a file, not a socket";
}

// The bare name must be exactly "Live", so "Livestream" does not count, while "Ableton Live 11
// Suite" passes by its beginning. A terminated application is turned away before either test.
bool isLive(const RunningApplication& app) {
    if (app.isTerminated) return false;
    if (app.bundleIdentifier == std::string("com.ableton.live")) return true;
    const std::string name = app.localizedName.value_or("");
    return name == "Live" || name.starts_with("Ableton Live");
}

}  // namespace

UiBridgeSystemEvents::UiBridgeSystemEvents(std::shared_ptr<Workspace> workspace, std::chrono::milliseconds timeout)
    : m_workspace(std::move(workspace)), m_timeout(timeout) {}

std::string UiBridgeSystemEvents::runtimeFolder() {
    const QString given = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Cleaning the path drops a trailing slash, so "/run/user/1000/" and "/run/user/1000" lead to
    // the same socket path.
    if (!given.isEmpty()) return QDir::cleanPath(given).toStdString();
    // Without one, a folder Melko keeps private anyway: a fixed name in the temporary
    // folder (Qt's fallback) is one anyone may make first, to answer for Live or to
    // keep the bridge from starting. Made (0700) when missing; checked at each use.
    const QString folder = configDirectory() + QStringLiteral("/run");
    // The parent comes first, since "run" is created inside it. The outcome of making the folder
    // is not examined here: the path is returned either way, and request() opens the folder again
    // in require mode and refuses it if there is a problem.
    ensurePrivateDirectory(configDirectory());
    const PrivateFolder made(folder, PrivateFolder::Mode::make);
    return folder.toStdString();
}

std::string UiBridgeSystemEvents::socketPath(qint64 processIdentifier) {
    return runtimeFolder() + "/live-ui-" + std::to_string(processIdentifier);
}

// With several running copies of Live, the first in the workspace's order is taken. The list is
// asked for again on each call, so a restarted Live is found under its new process identifier, and
// with it the new socket name.
std::optional<qint64> UiBridgeSystemEvents::liveProcess() const {
    for (const auto& app : m_workspace->runningApplications())
        if (isLive(app)) return app.processIdentifier;
    return std::nullopt;
}

Json UiBridgeSystemEvents::request(const Json& message) {
    const auto pid = liveProcess();
    if (!pid) fail("Can't get process \"Live\".");
    // One deadline covers both sending and receiving. A peer that trickles out a few bytes at a
    // time therefore cannot stretch the request by restarting the wait.
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    // Whoever can make or replace what is in the folder could answer for Live: only
    // a folder of this user's, closed to everyone else, and reached as it was checked.
    const PrivateFolder folder(QString::fromStdString(runtimeFolder()), PrivateFolder::Mode::require);
    if (!folder.ok()) refuse(folder.problem());
    const std::string name = "live-ui-" + std::to_string(*pid);
    struct stat entry {};
    // The entry is looked up relative to the folder descriptor that was just checked, and a link
    // is examined itself, not its target. A missing entry is let through here and fails at
    // connect() with the system's own reason.
    if (::fstatat(folder.descriptor(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISSOCK(entry.st_mode))
        refuse(folder.pathOf(name.c_str()) + QLatin1String(notASocket(entry)));
    const std::optional<sockaddr_un> address = folder.socketAddress(name.c_str());
    if (!address) fail("Ableton Live's interface cannot be reached.");
    // Non-blocking, so that waiting happens in waitForDescriptor(), where the deadline applies.
    // Close-on-exec keeps the connection out of programs this process starts.
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) fail("Ableton Live's interface cannot be reached.");
    // A non-blocking connect on a local stream socket succeeds or fails at once, so there is no
    // pending state to poll for.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        fail("Ableton Live's interface is not answering (" + std::string(std::strerror(errno)) + ").");
    // Checked on every connection: the name may have been taken over since the last one.
    const std::optional<uid_t> peer = localPeerUser(socket.get());
    // This stands before the first send, so a foreign listener does not get to read the request. A
    // peer whose user cannot be determined is treated as foreign.
    if (!peer || *peer != ::geteuid())
        refuse(QStringLiteral("what listens on ") + folder.pathOf(name.c_str()) +
               QStringLiteral(" is not a program of this user's"));
    // JSON escapes line feeds inside strings, so the one added here is the only one on the wire
    // and marks the end of the request.
    const std::string line = message.dump() + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        if (!waitForDescriptor(socket.get(), POLLOUT, deadline))
            fail("Ableton Live's interface did not answer in time.");
        // The kernel may take only part of the line, so the rest is sent from the new offset.
        // Without MSG_NOSIGNAL, a peer that has closed would raise SIGPIPE, which by default ends
        // the process.
        const ssize_t n = ::send(socket.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) fail("Ableton Live's interface closed the connection.");
        sent += static_cast<std::size_t>(n);
    }
    // The bound is the reply line's: what follows its line feed in the same read is
    // no part of it, and each byte is searched once.
    std::string reply;
    std::size_t end = std::string::npos;
    char buffer[8192];
    while (end == std::string::npos) {
        if (!waitForDescriptor(socket.get(), POLLIN, deadline))
            fail("Ableton Live's interface did not answer in time.");
        const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // Both a closed connection and a read error leave the loop with no line feed found, and
        // the check after the loop reports them.
        if (n <= 0) break;
        const std::size_t searched = reply.size();
        reply.append(buffer, static_cast<std::size_t>(n));
        // The search starts at the bytes just added: after 8192 bytes without a line feed, the
        // next read is searched from offset 8192.
        end = reply.find('\n', searched);
        // Until the line feed arrives, all the bytes so far count; afterwards only those before it
        // do. A line of exactly 1048576 bytes plus its line feed passes, and one byte more fails.
        if ((end == std::string::npos ? reply.size() : end) > maxReplyBytes)
            fail("Ableton Live's interface sent an oversized reply.");
    }
    if (end == std::string::npos) fail("Ableton Live's interface closed the connection.");
    // Bounded in depth as in size: the reader and every copy of what it read recurse.
    std::optional<Json> read = parseJson(std::string_view(reply).substr(0, end), nullptr,
                                         {.maxBytes = maxReplyBytes, .maxDepth = maxReplyDepth});
    if (!read || !read->is_object()) fail("Ableton Live's interface sent a malformed reply.");
    Json& parsed = *read;
    // An error wins over a result if a reply holds both.
    if (const auto error = parsed.find("error"); error != parsed.end()) {
        if (!error->is_string()) fail("Ableton Live's interface sent a malformed reply.");
        fail(error->get<std::string>());
    }
    // Only the key has to be there: {"result": null} is a valid reply, which suits operations that
    // have nothing to return.
    const auto result = parsed.find("result");
    if (result == parsed.end()) fail("Ableton Live's interface sent a malformed reply.");
    return std::move(*result);
}

// One malformed item fails the whole list, so a caller does not mistake a shortened list for the
// complete one.
std::vector<UiElement> UiBridgeSystemEvents::elements(const Json& result) {
    if (!result.is_array()) fail("Ableton Live's interface sent a malformed reply.");
    std::vector<UiElement> out;
    for (const auto& item : result) {
        auto element = elementFromJson(item);
        if (!element) fail("Ableton Live's interface sent a malformed reply.");
        out.push_back(std::move(*element));
    }
    return out;
}

bool UiBridgeSystemEvents::processExists() {
    return liveProcess().has_value();
}

std::vector<std::string> UiBridgeSystemEvents::windowNames() {
    const Json result = request({{"op", "windows"}});
    std::vector<std::string> names;
    if (!result.is_array()) fail("Ableton Live's interface sent a malformed reply.");
    // A name that is not a string becomes an empty one instead of being left out, so the remaining
    // names keep their front-to-back positions.
    for (const auto& name : result) names.push_back(name.is_string() ? name.get<std::string>() : std::string());
    return names;
}

void UiBridgeSystemEvents::setFrontmost() {
    // The result is dropped, but an error reply or a time-out still throws.
    request({{"op", "frontmost"}});
}

bool UiBridgeSystemEvents::exists(const UiPath& path) {
    const Json result = request({{"op", "exists"}, {"path", pathToJson(path)}});
    // A result other than a boolean counts as false; an error reply throws and does not mean "does
    // not exist".
    return result.is_boolean() && result.get<bool>();
}

UiElement UiBridgeSystemEvents::attributes(const UiPath& path) {
    const Json result = request({{"op", "attributes"}, {"path", pathToJson(path)}});
    auto element = elementFromJson(result);
    if (!element) fail("Ableton Live's interface sent a malformed reply.");
    return *element;
}

std::vector<UiElement> UiBridgeSystemEvents::children(const UiPath& path, const std::string& kind) {
    return elements(request({{"op", "children"}, {"path", pathToJson(path)}, {"kind", kind}}));
}

std::vector<UiElement> UiBridgeSystemEvents::entireContents(const UiPath& path) {
    return elements(request({{"op", "contents"}, {"path", pathToJson(path)}}));
}

void UiBridgeSystemEvents::press(const UiPath& path) {
    request({{"op", "press"}, {"path", pathToJson(path)}});
}

void UiBridgeSystemEvents::keystroke(UiKey key) {
    request({{"op", "keystroke"}, {"key", keyName(key)}});
}

std::optional<UiFrame> UiBridgeSystemEvents::windowFrame(const UiPath& window) {
    const Json result = request({{"op", "frame"}, {"path", pathToJson(window)}});
    // A result that is not four numbers means that the window has no readable frame, whereas a
    // failed request still throws.
    if (!result.is_array() || result.size() != 4) return std::nullopt;
    for (const auto& v : result)
        if (!v.is_number()) return std::nullopt;
    return UiFrame{result[0].get<double>(), result[1].get<double>(), result[2].get<double>(), result[3].get<double>()};
}

void UiBridgeSystemEvents::setWindowFrame(const UiPath& window, const UiFrame& frame) {
    request({{"op", "setFrame"},
             {"path", pathToJson(window)},
             {"frame", Json::array({frame.x, frame.y, frame.width, frame.height})}});
}

// Malformed input and exceptions derived from std::exception both turn into a reply line, so the
// server has something to send back. Parsing uses the same size and depth limits as the client
// does for replies.
std::string uiBridgeReply(const std::string& line, const std::function<Json(const Json&)>& handle) {
    Json reply = Json::object();
    const std::optional<Json> request =
        parseJson(line, nullptr,
                  {.maxBytes = UiBridgeSystemEvents::maxReplyBytes, .maxDepth = UiBridgeSystemEvents::maxReplyDepth});
    if (!request || !request->is_object() || !request->contains("op") || !(*request)["op"].is_string()) {
        reply["error"] = "Invalid request.";
    } else {
        try {
            // The right side of the assignment is evaluated first, so a handler that throws leaves
            // no "result" key beside the error.
            reply["result"] = handle(*request);
        } catch (const SystemEventsError& e) {
            // This handler must stand before the general one, since SystemEventsError also derives
            // from std::exception and would otherwise gain the "Invalid request" prefix.
            reply["error"] = e.what();
        } catch (const std::exception& e) {
            reply["error"] = std::string("Invalid request: ") + e.what();
        }
    }
    return reply.dump() + "\n";
}

}  // namespace melko
