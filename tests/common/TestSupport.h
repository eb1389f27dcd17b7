#pragma once
// What every test may use: coroutines driven to completion, the test's own HOME,
// free loopback ports, and the paths of built executables.

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <QEventLoop>

#include <QCoroTask>
#include <QFileDevice>
#include <QString>

namespace melko::test {

// Where a call was written, for a failure message. std::source_location needs a
// builtin that clang 14 lacks with GCC 12's standard library; these two builtins
// are in both compilers.
struct CallSite {
    const char* file;
    unsigned line;
    static constexpr CallSite current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
        return {file, line};
    }
};

namespace detail {

template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::optional<T>& result, std::exception_ptr& error, bool& done,
                        QEventLoop& loop) {
    try {
        result.emplace(co_await task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

QCoro::Task<void> driveVoid(QCoro::Task<void> task, std::exception_ptr& error, bool& done, QEventLoop& loop);

// Runs `loop` until `done`, at most kRunLimit; past it the test process ends with a
// message naming the waiting call (the coroutine still refers to this stack frame,
// so it cannot be abandoned and the test carried on).
void execBounded(QEventLoop& loop, const bool& done, const CallSite& where);

}  // namespace detail

// How long run() waits for a coroutine: far below ctest's limit, far above any
// test's own waits.
inline constexpr std::chrono::seconds kRunLimit{120};

// Runs the event loop until `task` finishes; returns its value or rethrows its
// exception (QCoro::waitFor would hang on an exception). Tests only.
template <typename T>
T run(QCoro::Task<T>&& task, const CallSite where = CallSite::current()) {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto driver = detail::drive<T>(std::move(task), result, error, done, loop);
    detail::execBounded(loop, done, where);
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}
void run(QCoro::Task<void>&& task, CallSite where = CallSite::current());

// Spins the event loop until `condition` holds or `timeout` passes; returns the condition.
// The bound is generous because only a failure waits it out, and two busy cores under
// the address sanitizer can take seconds to start a child process.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Processes events for `duration`.
void spin(std::chrono::milliseconds duration);

// The temporary HOME of the running test.
QString home();

// A built executable from the build's bin folder.
QString binary(const QString& name);

// Writes an executable "#!/bin/sh" script of `body` at `path`; returns `path`.
QString writeShellScript(const QString& path, const QString& body);

// Every folder of `tree` given `mode`, the deepest first; files keep theirs.
void setFolderModes(const QString& tree, QFileDevice::Permissions mode);

// Writes `bytes` to `path` (its folders made when missing) and gives it `mode`.
void writeFileWithMode(const QString& path, const QByteArray& bytes, unsigned mode);

// The mode bits of what is at `path` (a link as the link it is); 0 when nothing is.
unsigned modeOf(const QString& path);

// Every entry below `root` (a link as the link it is) and its mode bits, by its
// path from `root` ("/chats/index.json").
std::map<QString, unsigned> modesBelow(const QString& root);

// This test executable run again for the tests `filter` names (a gtest filter),
// with `variable` set to `value`: a probe is a test that runs only where its
// variable is set. `asNobody` runs it as the user nobody when this process is root,
// since folder permissions do not bind root. Waits up to `limit`, then kills it.
struct Probe {
    bool started = false;  // false: dropping root needs setpriv, which is missing
    bool ended = false;
    bool normalExit = false;
    int exitCode = -1;
    std::string output;
    // Ended on its own, with status 0, its one test passed.
    bool passed() const;
};
Probe runProbe(const QString& filter, const char* variable, const QString& value, bool asNobody,
               std::chrono::milliseconds limit);
// The same inside namespaces of its own that unshare makes with `options` (the
// probe their owner), once the shell lines `setup` have run there ($1, $2, ... its
// `setupArguments`). Not started, with unshare's words as its output, when this
// machine makes no such namespaces for this user.
Probe runProbeInNamespaces(const QString& filter, const char* variable, const QString& value,
                           const QStringList& options, const QString& setup, const QStringList& setupArguments,
                           std::chrono::milliseconds limit);

// Brings up the loopback of a network namespace of the test's own (down until then).
bool bringUpLoopback();

// A TCP or UDP port on 127.0.0.1 that was free a moment ago.
quint16 freeTcpPort();
quint16 freeUdpPort();

}  // namespace melko::test
