/*
 * Runs shell scripts with administrator rights, one after the other. runShellScript goes through
 * attemptShellScript, which waits for its turn, puts the prologue in front and passes the text to
 * execute; a failed outcome then becomes an exception. The turn is state shared by the whole
 * process and has no lock, so the calls must stay on the main thread.
 */
#include "Platform/PrivilegedRunner.h"

#include <unistd.h>

#include <deque>
#include <memory>

#include <QFileInfo>

#include "Platform/Install/InstallerError.h"
#include "Support/ProcessRunner.h"
#include "Support/Trigger.h"
#include "Support/Utf8.h"

namespace melko {

namespace {

// One privileged script at a time in this process (main thread only).
struct Turnstile {
    // True while a turn is held or being passed on. Entries wait only while this is set.
    bool busy = false;
    std::deque<std::shared_ptr<Trigger>> waiting;
};

Turnstile& turnstile() {
    static Turnstile t;
    return t;
}

// Gives the turn back when destroyed, so an exception from execute releases it too. Create one
// only after takeTurn has finished, or it would release a turn held by another script.
class TurnHolder {
public:
    ~TurnHolder() {
        auto& t = turnstile();
        if (t.waiting.empty()) {
            t.busy = false;
            return;
        }
        // The waiter leaves the queue before it is woken, so the queue is already right if it runs
        // at once. With A running and B and C waiting, A wakes B, and a newcomer D still queues
        // behind C.
        auto next = t.waiting.front();
        t.waiting.pop_front();
        next->fire();  // the turn passes straight on; busy stays set
    }
};

QCoro::Task<void> takeTurn() {
    auto& t = turnstile();
    if (!t.busy) {
        t.busy = true;
        co_return;
    }
    auto trigger = std::make_shared<Trigger>();
    t.waiting.push_back(trigger);
    co_await *trigger;
}

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

const char* const PrivilegedRunner::prologue = "#!/bin/bash\nexec 2>&1\nset -euo pipefail\n";

std::string PrivilegedRunner::quote(const std::string& value) {
    std::string out = "'";
    for (char c : value) {
        // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped
        // quote added and the word reopened: it's becomes 'it'\''s'. An empty value becomes '',
        // still one word.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += "'";
    return out;
}

QCoro::Task<PrivilegedRunner::Outcome> PrivilegedRunner::attemptShellScript(std::string script) {
    co_await takeTurn();
    // Lives in the coroutine's frame across the wait below, so the turn is held until the script
    // has ended.
    TurnHolder holder;
    std::string text = std::string(prologue) + script + "\n";
    Outcome outcome = co_await execute(std::move(text));
    co_return outcome;
}

std::string PrivilegedRunner::failureMessage(const Outcome& outcome) {
    if (outcome.cancelled) return "Installation cancelled by user.";
    // Output may hold bytes that are not UTF-8, and output of nothing but blanks counts as empty.
    std::string message = trimmed(utf8WithReplacement(outcome.output));
    return message.empty() ? std::string("Authorization failed") : message;
}

QCoro::Task<void> PrivilegedRunner::runShellScript(std::string script) {
    const Outcome outcome = co_await attemptShellScript(std::move(script));
    if (outcome.succeeded) co_return;
    throw InstallerError::installFailed(failureMessage(outcome));
}

std::string PrivilegedRunner::launcherUnavailableMessage(const std::string& launcher, const std::string& startError) {
    const QFileInfo program(QString::fromStdString(launcher));
    const std::string name = program.fileName().toStdString();
    std::string why = name + " is not installed";
    if (program.exists()) why = name + " could not be started (" + startError + ")";
    return "Administrator rights are needed, but they could not be asked for: " + why + ".";
}

// The user id is looked at once, here; an explicit `elevated` wins over it, also when it is false.
SystemPrivilegedRunner::SystemPrivilegedRunner(std::string launcher, std::optional<bool> elevated)
    : m_launcher(std::move(launcher)), m_elevated(elevated.value_or(geteuid() == 0)) {}

QCoro::Task<PrivilegedRunner::Outcome> SystemPrivilegedRunner::execute(std::string text) {
    QString program = QStringLiteral("/bin/bash");
    QStringList arguments{QStringLiteral("-c"), QString::fromStdString(text)};
    const bool elevated = m_elevated;
    if (!elevated) {
        // bash must move into the arguments before `program` is overwritten with the launcher.
        arguments.prepend(program);
        program = QString::fromStdString(m_launcher);
    }
    ProcessOptions options;
    options.timeout = std::chrono::hours(1);  // a person is answering a prompt
    const ProcessResult result = co_await runProcess(program, arguments, options);
    Outcome outcome;
    outcome.output = (result.standardOutput + result.standardError).toStdString();
    if (!result.started) {
        // No launcher took part in an elevated run, so the plain start error is the message. Both
        // flags stay false: this is a failure, not a dismissal.
        if (elevated) outcome.output = result.errorText.toStdString();
        else outcome.output = launcherUnavailableMessage(m_launcher, result.errorText.toStdString());
        co_return outcome;
    }
    outcome.succeeded = result.succeeded();
    // Without a launcher there was no prompt to dismiss, so a script that itself ends with 126 is
    // an ordinary failure.
    outcome.cancelled = !elevated && !result.crashed && result.exitCode == dismissedStatus;
    co_return outcome;
}

}  // namespace melko
