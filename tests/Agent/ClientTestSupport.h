/*
 * Starts a fake provider before each test and stops it afterwards, so a derived test builds a
 * client on base(), hands it to stream() and checks the Outcome. An outcome keeps the events as
 * debug text beside the failure, so a test can check both what arrived and how the stream ended.
 */
#pragma once
// Shared pieces of the chat-client tests: a fake provider on an ephemeral port,
// and helpers that run a stream to its end.

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QNetworkAccessManager>

#include "Agent/ChatAPIClient.h"
#include "FakeProvider.h"
#include "common/TestSupport.h"

namespace melko::test {

class ProviderFixture : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, though TearDown still runs.
    void SetUp() override { ASSERT_GT(provider.start(), 0); }
    void TearDown() override { provider.stop(); }

    QUrl base(const std::string& scenario) const { return QUrl(QString::fromStdString(provider.baseUrl(scenario))); }

    static MessageRequest simpleRequest() {
        MessageRequest r;
        r.model = "anthropic/claude-sonnet-4.5";
        r.maxTokens = 512;
        r.messages = {{"user", {ContentBlock::text("Hello")}}};
        return r;
    }

    struct Outcome {
        std::vector<std::string> events;
        std::exception_ptr failure;

        // An exception_ptr can be read only by rethrowing it: empty text means no failure, "?" one
        // not derived from std::exception.
        std::string failureText() const {
            if (!failure) return {};
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                return e.what();
            }
            return "?";
        }
        // Catching by reference also matches types derived from E; another type gives false.
        template <typename E>
        bool failedWith() const {
            if (!failure) return false;
            try {
                std::rethrow_exception(failure);
            } catch (const E&) {
                return true;
            } catch (...) {
            }
            return false;
        }
    };

    // Opens a stream and reads it to the end. Throws what opening throws.
    static Outcome stream(ChatAPIClient& client, MessageRequest request = simpleRequest()) {
        auto opened = test::run(client.createMessageStream(std::move(request)));
        Outcome out;
        const auto events = test::run(opened->collect(&out.failure));
        for (const auto& e : events) out.events.push_back(e.debugText());
        return out;
    }

    QNetworkAccessManager manager;
    fake::FakeProvider provider;
};

}  // namespace melko::test
