// The update check against a local product service, and the version and URL rules.
#include <gtest/gtest.h>
#include <QNetworkAccessManager>

#include "Agent/ProviderErrors.h"
#include "Agent/ServiceEndpoints.h"
#include "FakeProvider.h"
#include "Models/Update/UpdateChecker.h"
#include "Support/Clock.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

using UpdateChecker::isNewerVersion;
using UpdateChecker::parseVersion;

// The leading v is optional. Missing components are filled with zeros up to three, so "1.2" gives
// 1, 2, 0, while a fourth component is kept.
TEST(UpdateVersion, ParsesGitDescribeText) {
    struct Case {
        const char* text;
        std::vector<std::int64_t> components;
        std::optional<std::int64_t> build;
    };
    // A component that is no number is dropped, not read as zero, and the later ones move left:
    // "1.x.3" gives 1, 3, 0. The same happens to "++2" and to a number too large for 64 bits. A
    // build may follow a word, as in "beta-5", but after "rc1", which has a digit of its own, the
    // 3 in "rc1-3" is not taken.
    const Case cases[] = {
        {"v1.0.3-132-g04db2e6fe953-dirty", {1, 0, 3}, 132},
        {"v1.0.4", {1, 0, 4}, std::nullopt},
        {"1.2", {1, 2, 0}, std::nullopt},
        {"v1.0.3-7", {1, 0, 3}, 7},
        {"v1.1.0-beta-5-g1a2b3c", {1, 1, 0}, 5},
        {"v1.1.0-rc1-g1a2b3c", {1, 1, 0}, std::nullopt},
        {"v2.0.0-rc1-3", {2, 0, 0}, std::nullopt},
        {"1.x.3", {1, 3, 0}, std::nullopt},
        {"", {0, 0, 0}, std::nullopt},
        {"1.2.3.4", {1, 2, 3, 4}, std::nullopt},
        {"v1.0.3-dirty-7", {1, 0, 3}, 7},
        {"1.0.3--5", {1, 0, 3}, 5},
        {"+1.++2.3", {1, 3, 0}, std::nullopt},
        {"99999999999999999999.1.2", {1, 2, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Components and build are checked apart, so a failure shows which half of the text was
        // misread.
        const ParsedVersion parsed = parseVersion(c.text);
        EXPECT_EQ(parsed.components, c.components) << c.text;
        EXPECT_EQ(parsed.build, c.build) << c.text;
    }
}

// Components decide first and the build only breaks a tie: v1.0.2 with build 900 is older than
// v1.0.3 with build 132.
TEST(UpdateVersion, ComparesComponentsThenBuilds) {
    struct Case {
        const char* remote;
        const char* local;
        bool newer;
    };
    const char* running = "v1.0.3-132-g04db2e6fe953-dirty";
    // The commit hash takes no part, so build 132 with another hash is not newer. A version
    // without a build ranks below the same version with one, which makes v1.0.3-5 newer than
    // v1.0.3. Components compare as numbers: 2 is less than 10, where a text comparison would say
    // the opposite. A fourth component does not make a version newer.
    const Case cases[] = {
        {"v1.0.4", running, true},
        {"v1.0.3-133-g0a1b2c3d", running, true},
        {"v1.0.3-132-g0a1b2c3d", running, false},
        {"v1.0.3", running, false},
        {"v1.0.2-900-g0a1b2c3d", running, false},
        {"v1.0.3-5-g0a1b2c", "v1.0.3", true},
        {"1.2.3.4", "1.2.3", false},
        {"v2.0.0", "v10.0.0", false},
        {"v1.0.3", "v1.0.3", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isNewerVersion(c.remote, c.local), c.newer) << c.remote << " vs " << c.local;
}

TEST(UpdateDownloadURL, OnlyTheServiceInstallerPathOverHttps) {
    const QUrl base(QStringLiteral("https://api.melko.app/"));
    const QUrl loopback(QStringLiteral("http://127.0.0.1:4000/"));
    struct Case {
        const char* url;
        const QUrl* base;
        bool trusted;
    };
    // The path must match exactly, case included, but a query may follow it. With the https base
    // another port is accepted; another host, a user name or a missing scheme or host is not.
    // Plain http passes only where the base itself is a loopback http address, and there localhost
    // does not stand for 127.0.0.1.
    const Case cases[] = {
        {"https://api.melko.app/download/installer", &base, true},
        {"https://api.melko.app/download/installer?channel=beta", &base, true},
        {"https://api.melko.app:8443/download/installer", &base, true},
        {"http://api.melko.app/download/installer", &base, false},
        {"https://evil.example/download/installer", &base, false},
        {"https://api.melko.app/download/installer/extra", &base, false},
        {"https://api.melko.app/download/Installer", &base, false},
        {"https://user@api.melko.app/download/installer", &base, false},
        {"https://user:pw@api.melko.app/download/installer", &base, false},
        {"//api.melko.app/download/installer", &base, false},
        {"https:///download/installer", &base, false},
        // A loopback service given by hand may serve plain http, on its own host only.
        {"http://127.0.0.1:4000/download/installer", &loopback, true},
        {"http://localhost:4000/download/installer", &loopback, false},
        {"ftp://127.0.0.1:4000/download/installer", &loopback, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateChecker::isTrustedDownloadURL(QUrl(QString::fromLatin1(c.url)), *c.base), c.trusted) << c.url;
}

TEST(ServiceEndpoints, TheEnvironmentReplacesTheBaseURLOnlyWithAnHttpURL) {
    struct Case {
        const char* value;
        const char* expected;
    };
    // A value that is empty, has no http or https scheme, or carries a user name and password is
    // ignored as a whole, and the built-in address is used.
    const Case cases[] = {
        {"http://127.0.0.1:5000/", "http://127.0.0.1:5000/"},
        {"https://staging.melko.app/", "https://staging.melko.app/"},
        {"", "https://api.melko.app/"},
        {"not a url", "https://api.melko.app/"},
        {"file:///etc/passwd", "https://api.melko.app/"},
        {"http://user:pw@host/", "https://api.melko.app/"},
    };
    for (const auto& c : cases) {
        // The variable changes within one process, so baseURL has to read it on each call: a value
        // cached in the first row would fail the second.
        qputenv("MELKO_API_BASE_URL", c.value);
        EXPECT_EQ(MelkoAPI::baseURL().toString().toStdString(), c.expected) << c.value;
    }
    // Later tests in this process would otherwise still see the last row's value.
    qunsetenv("MELKO_API_BASE_URL");
}

// The checks make real HTTP requests over loopback. GoogleTest builds a new fixture for each test,
// so no served reply or recorded request carries over. The session is declared after the service
// and is therefore destroyed first.
class UpdateCheck : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // port.
    void SetUp() override { ASSERT_GT(m_service.start(), 0); }

    std::string downloadURL() const { return m_service.baseUrl() + "download/installer"; }

    fake::ScriptedReply record(int status, const std::string& body) const {
        fake::ScriptedReply reply;
        reply.status = status;
        reply.contentType = "application/json";
        reply.chunks = {body};
        return reply;
    }

    // The values are pasted in without JSON escaping, so they must hold no quotes or backslashes.
    // The extra notes key must not make the record fail.
    std::string recordText(const std::string& version, const std::string& sha, const std::string& url) const {
        return R"({"sha":")" + sha + R"(","version":")" + version + R"(","download_url":")" + url +
               R"(","dmg_sha256":")" + std::string(64, 'a') + R"(","notes":"ignored"})";
    }

    // The running build is the same for each call: version 1.0.3, build 132, with "-dirty" on its
    // hash. Its URL is the local service, which is also what the download URL is judged against.
    // An error of the check comes out of test::run as an exception.
    std::optional<LatestVersionInfo> check(const fake::ScriptedReply& reply) {
        m_service.serve("/v1/version/latest", reply);
        UpdateChecker::RunningBuild build{"v1.0.3-132-g04db2e6fe953-dirty", "04db2e6fe953-dirty",
                                          QUrl(QString::fromStdString(m_service.baseUrl()))};
        return test::run(UpdateChecker::checkForUpdate(&m_session, build));
    }

    fake::FakeProvider m_service;
    QNetworkAccessManager m_session;
};

TEST_F(UpdateCheck, OffersOnlyANewerBuildFromATrustedURL) {
    // Same port and path as the accepted URL, so the host name alone decides this case.
    const std::string other = "http://localhost:" + std::to_string(m_service.port()) + "/download/installer";
    struct Case {
        const char* what;
        std::string body;
        bool offered;
    };
    // The record for the running build claims v9.0.0 and is still refused, because its hash equals
    // the running one once "-dirty" is left out. A refused record gives an empty result, not an
    // exception.
    const Case cases[] = {
        {"newer", recordText("v1.0.4", "1a2b3c4d5e6f", downloadURL()), true},
        {"newer build", recordText("v1.0.3-133-g0a1b2c3d", "0a1b2c3d", downloadURL()), true},
        {"the running build", recordText("v9.0.0", "04db2e6fe953", downloadURL()), false},
        {"older", recordText("v1.0.2", "1a2b3c4d5e6f", downloadURL()), false},
        {"same version", recordText("v1.0.3-132-g0a1b2c3d", "0a1b2c3d", downloadURL()), false},
        {"another host", recordText("v1.0.4", "1a2b3c4d5e6f", other), false},
        {"longer path", recordText("v1.0.4", "1a2b3c4d5e6f", downloadURL() + "/extra"), false},
        {"user name",
         recordText("v1.0.4", "1a2b3c4d5e6f",
                    "http://me@127.0.0.1:" + std::to_string(m_service.port()) + "/download/installer"),
         false},
        {"not a URL", recordText("v1.0.4", "1a2b3c4d5e6f", "http://[::1"), false},
    };
    for (const auto& c : cases) {
        const auto offered = check(record(200, c.body));
        EXPECT_EQ(offered.has_value(), c.offered) << c.what;
        if (offered && c.offered) {
            EXPECT_EQ(offered->downloadURL, downloadURL());
        }
    }
}

// Any other answer offers nothing and is no check made: "up to date" is not what it said.
TEST_F(UpdateCheck, OnlyA200AnswerCounts) {
    // With status 200 this body would be offered, so the status alone makes the difference below.
    const std::string body = recordText("v1.0.4", "1a2b3c4d5e6f", downloadURL());
    for (int status : {201, 204, 301, 404, 500}) {
        try {
            check(record(status, body));
            ADD_FAILURE() << status << " taken as an answer";
        } catch (const UpdateServiceError& e) {
            EXPECT_EQ(std::string(e.what()), "The update service answered HTTP " + std::to_string(status) + ".");
        }
    }
    // The request asks for a fresh answer, without a body.
    const auto sent = m_service.requests().back();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path, "/v1/version/latest");
}

TEST_F(UpdateCheck, ABadRecordIsAnError) {
    const std::string valid = recordText("v1.0.4", "1a2b3c4d5e6f", downloadURL());
    // This is complete JSON with all four text fields; what sets it apart is the 3 MiB value in
    // the last one.
    const std::string huge =
        R"({"sha":"a","version":"v9","download_url":"x","dmg_sha256":")" + std::string(3 * 1024 * 1024, 'a') + R"("})";
    const std::string cases[] = {
        R"({"version":"v1.0.4","download_url":"x","dmg_sha256":"y"})",
        R"({"sha":"a","version":4,"download_url":"x","dmg_sha256":"y"})",
        R"({"sha":null,"version":"v1","download_url":"x","dmg_sha256":"y"})",
        R"(["not an object"])",
        "not json",
        valid.substr(0, valid.size() / 2),
        huge,
    };
    for (const auto& body : cases) {
        fake::ScriptedReply reply = record(200, body);
        // The body goes out in pieces of 64 KiB, so the huge record arrives in 49 of them and the
        // reader has to deal with a body that grows.
        reply.chunks = fake::ScriptedReply::split(body, 64 * 1024);
        EXPECT_THROW(check(reply), UpdateRecordError) << body.substr(0, 80);
    }
}

TEST_F(UpdateCheck, ATransportFailureIsAnError) {
    // The address is taken while the service still runs; after stop nothing answers there.
    UpdateChecker::RunningBuild build{"v1.0.3", "abc", QUrl(QString::fromStdString(m_service.baseUrl()))};
    m_service.stop();
    EXPECT_THROW(test::run(UpdateChecker::checkForUpdate(&m_session, build)), HttpTransportError);
}

// A service that takes the request and never answers: after the check's 10 s it
// says it timed out, not that it was cancelled. Program time runs 100 times faster.
TEST_F(UpdateCheck, AServiceThatNeverAnswersIsSaidToHaveTimedOut) {
    // The clock has to be in place before the check starts its timer. Ten seconds of program time
    // then pass in about 0.1 s.
    ScopedClock clock(std::make_shared<ScaledClock>(100.0));
    fake::ScriptedReply silent = record(200, recordText("v9.0.0", "fff", downloadURL()));
    // The delay is far longer than the 10 s limit, so the time-out comes first. The record itself
    // would be offered, so an early answer would end in the failure below.
    silent.headDelayMs = 10 * 60 * 1000;
    m_service.serve("/v1/version/latest", silent);
    UpdateChecker::RunningBuild build{"v1.0.3", "abc", QUrl(QString::fromStdString(m_service.baseUrl()))};
    try {
        test::run(UpdateChecker::checkForUpdate(&m_session, build));
        ADD_FAILURE() << "the check answered";
    } catch (const HttpTransportError& error) {
        EXPECT_STREQ(error.what(), "The update service did not answer within 10 seconds.");
        // The code is checked besides the text, so a caller that looks at the code alone can also
        // tell a time-out.
        EXPECT_EQ(error.urlErrorCode(), -1001);
    }
}

}  // namespace
}  // namespace melko
