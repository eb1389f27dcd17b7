// The fake-provider executable as a person runs it, with the real clients against it.
#include <gtest/gtest.h>
#include <QNetworkAccessManager>
#include <QProcess>

#include "Agent/OpenAIChatClient.h"
#include "Agent/OpenRouterClient.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

TEST(FakeProviderExecutable, ServesBothFormatsToTheClients) {
    QProcess process;
    // Port 0 lets the system pick a free port, so the real one is known only from the line the
    // process prints.
    process.start(test::binary(QStringLiteral("fake-provider")), {QStringLiteral("--port"), QStringLiteral("0")});
    ASSERT_TRUE(process.waitForStarted());
    // A started process may not be listening yet; its first whole line is the sign that it is.
    ASSERT_TRUE(test::waitUntil([&] { return process.canReadLine(); }));
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    ASSERT_TRUE(line.startsWith(QStringLiteral("fake-provider listening on http://127.0.0.1:"))) << line.toStdString();
    // Section -1 is the text after the last space, which is the URL.
    const QUrl base(line.section(QLatin1Char(' '), -1));

    QNetworkAccessManager manager;
    MessageRequest request;
    request.model = "m";
    request.maxTokens = 16;
    request.messages = {{"user", {ContentBlock::text("hi")}}};

    OpenRouterClient anthropic(base.resolved(QUrl(QStringLiteral("s/tool/"))), "k", "m", &manager);
    std::exception_ptr failure;
    auto events = test::run(test::run(anthropic.createMessageStream(request))->collect(&failure));
    EXPECT_FALSE(failure);
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.back().is<StreamEvent::MessageStop>());

    OpenAIChatClient openai(base, "k", &manager);
    // The same failure pointer is used again; the check above has shown it still null.
    events = test::run(test::run(openai.createMessageStream(request))->collect(&failure));
    EXPECT_FALSE(failure);
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.back().is<StreamEvent::MessageStop>());

    process.terminate();
    // The limit turns a process that ignores the request to end into a failed test, not a hang.
    EXPECT_TRUE(process.waitForFinished(5000));
}

TEST(FakeProviderExecutable, HelpListsTheScenarios) {
    QProcess process;
    process.start(test::binary(QStringLiteral("fake-provider")), {QStringLiteral("--help")});
    // Waiting for the exit first means the output read next is complete.
    ASSERT_TRUE(process.waitForFinished(5000));
    const QString help = QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_TRUE(help.contains(QStringLiteral("v1/chat/completions:")));
    EXPECT_TRUE(help.contains(QStringLiteral("error-event")));
    EXPECT_EQ(process.exitCode(), 0);
}

}  // namespace
}  // namespace melko
