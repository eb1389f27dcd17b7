// A local model server is sent nothing unless it is this user's: the check of a
// loopback address (its listener asked of the kernel, or a stand-in's answer), and
// LM Studio's chat and model list against another user's fake provider.

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QTcpServer>

#include "Agent/ChatErrorText.h"
#include "Agent/OpenAIChatClient.h"
#include "ClientTestSupport.h"
#include "Models/ModelCatalog.h"
#include "Networking/LoopbackService.h"
#include "common/AsNobody.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

// A stand-in for the kernel's answer, counting the questions.
struct StandIn {
    std::vector<int> asked;
    LoopbackPeer answer = LoopbackPeer::of(65534);
    LoopbackPeerLookup lookup() {
        return [this](int) {
            asked.push_back(1);
            return answer;
        };
    }
};

TEST(LocalService, OnlyALoopbackListenerOfAnotherUserIsRefused) {
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(listener.serverPort());
    const QUrl local(QStringLiteral("http://127.0.0.1:") + port);
    const std::string refused = "LM Studio at http://127.0.0.1:" + port.toStdString() +
                                " is served by a program of another user (uid 65534); Melko sends it nothing";
    StandIn standIn;
    EXPECT_EQ(test::run(foreignLocalService(local, "LM Studio", standIn.lookup())), refused);
    // "localhost" is asked on both loopback addresses; one listening is enough.
    EXPECT_TRUE(test::run(
        foreignLocalService(QUrl(QStringLiteral("http://localhost:") + port), "LM Studio", standIn.lookup())));
    // The user's own listener, as the kernel tells it; nothing listening: the request fails as it would.
    EXPECT_EQ(test::run(foreignLocalService(local, "LM Studio")), std::nullopt);
    const QUrl silent(QStringLiteral("http://127.0.0.1:%1").arg(test::freeTcpPort()));
    EXPECT_EQ(test::run(foreignLocalService(silent, "LM Studio", standIn.lookup())), std::nullopt);
    // Another host is the user's choice: it is not looked at.
    standIn.asked.clear();
    EXPECT_EQ(
        test::run(foreignLocalService(QUrl(QStringLiteral("http://192.0.2.1:1234")), "LM Studio", standIn.lookup())),
        std::nullopt);
    EXPECT_TRUE(standIn.asked.empty());
}

// LM Studio's address taken by another user's program while LM Studio is off: the
// chat sends it neither the conversation nor the system prompt, the model list asks
// it nothing, and the chat says whose it is.
TEST(LocalService, AnotherUsersServerOnLMStudiosAddressIsSentNothing) {
    if (!test::AsNobody::possible()) GTEST_SKIP() << "needs a second user: runs as root, who becomes nobody";
    test::AsNobody theirs(test::binary(QStringLiteral("fake-provider")),
                          {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--print-requests")});
    const std::optional<int> port = theirs.awaitPort("fake-provider listening on http://127.0.0.1:");
    ASSERT_TRUE(port) << "waited 60 s for nobody's provider\n" << theirs.output().toStdString();
    const QUrl base(QStringLiteral("http://127.0.0.1:%1").arg(*port));
    QNetworkAccessManager session;
    OpenAIChatClient client(base, "lq-bridge", &session);
    client.checkLocalServer("LM Studio");
    MessageRequest request;
    request.model = "qwen";
    request.maxTokens = 64;
    request.system = std::vector<SystemContent>{{"text", "the system prompt"}};
    request.messages = {{"user", {ContentBlock::text("the conversation")}}};
    std::exception_ptr failure;
    try {
        test::run(client.createMessageStream(request));
    } catch (...) {
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure) << "the request was sent";
    const std::string said = "LM Studio at " + base.toString().toStdString() +
                             " is served by a program of another user (uid 65534); Melko sends it nothing";
    EXPECT_EQ(friendlyErrorMessage(failure, ModelProvider::lmStudio, "qwen"), said + ".");
    try {
        test::run(ModelCatalog::fetchLMStudioModels(base, &session));
        ADD_FAILURE() << "the model list was asked for";
    } catch (const ForeignListenerError& e) {
        EXPECT_EQ(std::string(e.what()), said);
    }
    test::spin(std::chrono::milliseconds(100));
    EXPECT_FALSE(theirs.output().contains("POST")) << theirs.output().toStdString();
    EXPECT_FALSE(theirs.output().contains("GET")) << theirs.output().toStdString();
    EXPECT_FALSE(theirs.output().contains("the conversation"));
}

}  // namespace
}  // namespace melko
