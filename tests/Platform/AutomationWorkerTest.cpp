// The worker request's JSON form and the parent side of the worker against
// real child processes (a scripted stand-in for the worker).

#include <gtest/gtest.h>

#include <signal.h>

#include <QFile>
#include <QTimer>

#include "Platform/Automation/AutomationAppleScriptRequest.h"
#include "Platform/Automation/AutomationAppleScriptWorker.h"
#include "Platform/Install/InstallerError.h"
#include "common/MacOSWords.h"
#include "common/TestSupport.h"
#include "fakes/InstallerTree.h"

namespace melko {
namespace {

using Request = AutomationAppleScriptRequest;
using Kind = AutomationAppleScriptRequest::Kind;

// Encoding is compared as exact text, so the number form counts: a delay is written as 2.0 while a
// slot stays the integer 3. Decoding is looser about numbers and strict about shape, and whatever
// it refuses comes back as nullopt, not as an exception.
TEST(AutomationRequestTest, JsonFormBothWays) {
    EXPECT_EQ(Request::healthCheck(2).encode(), R"({"healthCheck":{"delaySeconds":2.0}})");
    EXPECT_EQ(Request::selectMelko(3).encode(), R"({"selectMelko":{"slot":3}})");
    EXPECT_EQ(Request::of(Kind::enableVST3).encode(), R"({"enableVST3":{}})");
    // A whole number passes as a delay and 2.0 passes as slot 2, but 2.5 is no slot and the string
    // "2" is not converted. Unknown extra keys are ignored, as "x" and "other" show, while two
    // known commands in one object are refused.
    const std::pair<const char*, std::optional<Request>> cases[] = {
        {R"({"healthCheck":{"delaySeconds":2}})", Request::healthCheck(2)},
        {R"({"healthCheck":{"delaySeconds":2.5,"x":1},"other":1})", Request::healthCheck(2.5)},
        {R"({"selectMelko":{"slot":2.0}})", Request::selectMelko(2)},
        {R"({"closeAbletonSettings":{}})", Request::of(Kind::closeAbletonSettings)},
        {R"({"selectMelko":{"slot":2.5}})", std::nullopt},
        {R"({"selectMelko":{"slot":"2"}})", std::nullopt},
        {R"({"healthCheck":{}})", std::nullopt},
        {R"({"enableVST3":[]})", std::nullopt},
        {R"({"enableVST3":{},"navigateToMIDI":{}})", std::nullopt},
        {R"({"unknown":{}})", std::nullopt},
        {R"([{"enableVST3":{}}])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Request::decode(text), expected) << text;
    // An extra key beside a command is accepted in the table above, so the refusal here comes from
    // the 100 nested arrays alone.
    std::string deep = R"({"enableVST3":{},"x":)";
    for (int i = 0; i < 100; ++i) deep += "[";
    for (int i = 0; i < 100; ++i) deep += "]";
    EXPECT_FALSE(Request::decode(deep + "}"));
}

TEST(AutomationRequestTest, RangesOfTheHealthCheckAndTheSlot) {
    for (double ok : {0.0, 10.0}) EXPECT_NO_THROW(Request::healthCheck(ok).validate());
    // Both ends of 0 to 10 are allowed. NaN has its own case because each ordered comparison with
    // it is false, so a check for "below 0 or above 10" would let it through.
    for (double bad : {10.5, -1.0, std::nan("")}) EXPECT_THROW(Request::healthCheck(bad).validate(), InstallerError);
    for (int ok : {1, 6}) EXPECT_NO_THROW(Request::selectMelko(ok).validate());
    for (int bad : {0, 7}) EXPECT_THROW(Request::selectMelko(bad).validate(), InstallerError);
}

// A stand-in worker: answers from its input the way a shell script can.
std::string fakeWorker(const std::string& body) {
    // The path is fixed, so each call replaces the script before it. One worker has to finish
    // before the next is written.
    const std::string path = test::home().toStdString() + "/worker";
    test::writeFile(path, "#!/bin/sh\n" + body);
    // The script is started as a program through its #! line, which needs the execute bit.
    QFile::setPermissions(QString::fromStdString(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Turns the outcome of a task into text. A task that ends normally gives "no error", so a missing
// failure shows up as a readable mismatch.
std::string failure(QCoro::Task<std::string>&& task) {
    try {
        test::run(std::move(task));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

TEST(AutomationWorkerParentTest, AnswersErrorsTimeOutsAndCancellation) {
    namespace W = AutomationAppleScriptWorker;
    const auto request = Request::healthCheck(0);
    // cat reads until end of input, so the answer comes only once the parent has closed the
    // worker's input. The blanks and the newline around the answer are trimmed.
    EXPECT_EQ(test::run(W::execute(request, 5, fakeWorker("cat >/dev/null; printf '  worker-ok \\n'"))), "worker-ok");
    // The script echoes its first input line only if its first argument is the worker flag, so
    // this one result proves both the argument and the JSON sent on standard input.
    EXPECT_EQ(
        test::run(W::execute(
            request, 5, fakeWorker("read line; [ \"$1\" = --melko-automation-applescript-worker ] && echo \"$line\""))),
        R"({"healthCheck":{"delaySeconds":0.0}})");
    EXPECT_EQ(failure(W::execute(request, 5, std::nullopt)),
              "Installation failed: Could not locate the Melko automation worker");
    // With a non-zero exit status, the trimmed text from standard error becomes the message.
    EXPECT_EQ(failure(W::execute(request, 5, fakeWorker("echo ' Ableton Live is not running ' >&2; exit 1"))),
              "Installation failed: Ableton Live is not running");
    // What the user is told, to check for words only macOS has.
    QStringList told;
    // Works like failure() and also keeps the message in told for the word check at the end.
    const auto failed = [&told](QCoro::Task<std::string>&& task) {
        const std::string text = failure(std::move(task));
        told << QString::fromStdString(text);
        return text;
    };
#ifdef Q_OS_MACOS
    const std::string unknown = "Unknown AppleScript error";
    const std::string late = "AppleScript did not finish within 1 seconds";
#else
    // Here the worker is Melko's own setup helper, not AppleScript.
    const std::string unknown = "Melko's setup helper stopped without saying why";
    const std::string late = "Melko's setup helper did not finish within its 1-second limit";
#endif
    // A failing worker that writes nothing leaves no text to pass on, so the fixed sentence is
    // used.
    EXPECT_EQ(failed(W::execute(request, 5, fakeWorker("exit 3"))), "Installation failed: " + unknown);
    EXPECT_TRUE(failure(W::execute(request, 5, test::home().toStdString() + "/missing"))
                    .starts_with("Installation failed: Could not start the Melko automation worker: "));

    const std::string pidFile = test::home().toStdString() + "/pid";
    const auto started = std::chrono::steady_clock::now();
    // The worker notes its own process id and then ignores SIGTERM in an endless loop, so only
    // SIGKILL can end it after the 1-second limit.
    EXPECT_EQ(failed(W::execute(request, 1,
                                fakeWorker("echo $$ > '" + pidFile + "'; trap '' TERM; while :; do sleep 0.05; done"))),
              "Installation failed: " + late);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    const int pid = std::stoi(test::readFile(pidFile));
    // Signal 0 sends nothing and only asks whether the process exists. An ended child that has not
    // been reaped still exists, so this waits for the reaping too.
    EXPECT_TRUE(test::waitUntil([&] { return ::kill(pid, 0) != 0; }));

    CancellationToken token;
    // The timer holds a copy of the token, so the test relies on copies sharing one cancelled
    // state.
    QTimer::singleShot(100, [token]() mutable { token.cancel(); });
    // Cancellation keeps its bare text, without the "Installation failed: " prefix. It comes after
    // about 100 ms, long before the 30-second limit.
    EXPECT_EQ(failure(W::execute(request, 30, fakeWorker("sleep 30"), token)), "cancelled");
    told << QString::fromStdString(failure(W::execute(request, 5, std::nullopt)));
#ifndef Q_OS_MACOS
    EXPECT_EQ(test::macOSOnlyWordsIn(told), QStringList());
#endif
}

}  // namespace
}  // namespace melko
