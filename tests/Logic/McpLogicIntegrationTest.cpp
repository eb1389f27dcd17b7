// `Melko --mcp` with Logic switched on, on a private JACK server: it publishes the
// surface's ports, fake-logic finds them, the device query is answered, and
// "daw": "logic" tools reach fake-logic.

#include <memory>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>

#include "FakeLogic.h"
#include "JackServer.h"
#include "JackSurfacePort.h"
#include "Logic/MCUHandshake.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

using namespace std::chrono_literals;

struct McpLogicFixture : ::testing::Test {
    fakelogic::JackServer server;
    QProcess melko;
    std::shared_ptr<fakelogic::JackSurfacePort> logicPort;
    std::unique_ptr<fakelogic::FakeLogic> logic;
    QByteArray output;

    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.errorText();
        ASSERT_TRUE(QDir().mkpath(test::home() + "/.config/melko"));
        QFile config(test::home() + "/.config/melko/config.json");
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(R"({"logic_support_enabled": true})");
        config.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", test::home());
        env.insert("JACK_DEFAULT_SERVER", QString::fromStdString(server.name()));
        env.insert("MELKO_ABLETON_PORTS", QString::number(test::freeTcpPort()));
        env.insert("MELKO_ANALYZER_PORTS", QStringLiteral("%1,%2").arg(test::freeUdpPort()).arg(test::freeTcpPort()));
        melko.setProcessEnvironment(env);
        melko.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&melko, &QProcess::readyReadStandardOutput,
                         [this] { output += melko.readAllStandardOutput(); });
        melko.start(test::binary("Melko"), {"--mcp"});
        ASSERT_TRUE(melko.waitForStarted());
    }
    void TearDown() override {
        server.stop();  // before its clients leave
        logic.reset();
        if (melko.state() != QProcess::NotRunning) {
            melko.closeWriteChannel();
            if (!melko.waitForFinished(10000)) melko.kill();
            melko.waitForFinished();
        }
    }
    // Connects fake-logic once Melko's ports are on the server.
    void startLogic(fakelogic::Options options) {
        logicPort = std::make_shared<fakelogic::JackSurfacePort>("Melko Control");
        logic = std::make_unique<fakelogic::FakeLogic>(logicPort, std::move(options));
        ASSERT_TRUE(test::waitUntil(
            [&] {
                try {
                    logic->start();
                    return true;
                } catch (const std::exception&) {
                    test::spin(100ms);
                    return false;
                }
            },
            20s));
    }
    int answersFor(std::uint8_t device) const {
        int count = 0;
        for (const auto& delivery : logic->received())
            if (delivery.size() >= 6 && delivery[0] == 0xF0 && delivery[4] == device && delivery[5] == 0x01) ++count;
        return count;
    }
};

TEST_F(McpLogicFixture, PublishesTheSurfaceAndAnswersTheMainUnitOnly) {
    startLogic({.tracks = {"Kick", "Snare", "Bass"}});
    ASSERT_TRUE(test::waitUntil([&] { return logic->answered(); }, 20s));
    EXPECT_EQ(logicPort->surfaceOutput().substr(logicPort->surfaceOutput().find(':')), ":Melko Control");
    const auto& answer = logic->received().back();
    ASSERT_EQ(answer.size(), MCUHandshake::announceSize);
    EXPECT_EQ(std::string(answer.begin() + 6, answer.begin() + 13), "MELKO01");

    const auto extender = MCUHandshake::deviceQuery(MCUHandshake::xtDeviceID);
    logic->sendRaw(extender);
    logic->sendQuery();
    ASSERT_TRUE(test::waitUntil([&] { return answersFor(0x14) == 2; }, 10s));
    test::spin(300ms);
    EXPECT_EQ(answersFor(0x14), 2);
    EXPECT_EQ(answersFor(0x15), 0);
}

TEST_F(McpLogicFixture, SessionInfoReachesLogicOnlyAfterTheHandshake) {
    auto call = [&](int id) {
        const QByteArray line = QStringLiteral(R"({"jsonrpc":"2.0","id":%1,"method":"tools/call","params":{"name":)"
                                               R"("get_session_info","arguments":{"daw":"logic"}}})")
                                    .arg(id)
                                    .toUtf8();
        melko.write(line + "\n");
        const QByteArray marker = QStringLiteral(R"({"id":%1,)").arg(id).toUtf8();
        EXPECT_TRUE(test::waitUntil([&] { return output.contains(marker); }, 20s));
        const auto start = output.indexOf(marker);
        return output.mid(start, output.indexOf('\n', start) - start);
    };
    const QByteArray before = call(1);
    EXPECT_TRUE(before.contains("Logic control surface not connected")) << before.toStdString();
    EXPECT_TRUE(before.contains(R"("isError":true)")) << before.toStdString();

    startLogic({.tracks = fakelogic::parseTrackList("12")});
    ASSERT_TRUE(test::waitUntil([&] { return logic->answered(); }, 20s));
    test::spin(500ms);  // the paint reaches Melko's mirror
    const QByteArray after = call(2);
    EXPECT_TRUE(after.contains(R"("isError":false)")) << after.toStdString();
    EXPECT_TRUE(after.contains(R"(\"index\":1,\"name\":\"Track 1\")")) << after.toStdString();
    EXPECT_TRUE(after.contains(R"(\"index\":8,\"name\":\"Track 8\")")) << after.toStdString();
}

}  // namespace
}  // namespace melko
