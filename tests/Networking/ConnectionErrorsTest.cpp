/*
 * Pins the message texts of the networking errors and their place in the exception hierarchy. A
 * table compares what() with the exact wording, then throw-and-catch checks show which types a
 * LinkError handler receives.
 */
#include <gtest/gtest.h>

#include "Networking/AbletonError.h"
#include "Networking/CircuitOpenError.h"
#include "Networking/ConnectionError.h"
#include "Networking/ReconnectError.h"

using namespace melko;

TEST(ConnectionErrors, Descriptions) {
    // The text is held as a std::string because what() points into a temporary error that is gone
    // once the table is built. It also makes the comparison below go by content, not by pointer.
    struct Case {
        std::string actual;
        const char* expected;
    };
    // Edge cases in the table: empty guidance reads the same as none, and an empty port list
    // prints as []. Timeouts show one decimal, so 0.25 becomes 0.2, while the retry wait drops its
    // fraction, so 29.9 becomes 29. The 2.5 given to ReconnectError does not appear in its text.
    const Case cases[] = {
        {AbletonError("UNKNOWN", "Unknown error").what(), "[UNKNOWN] Unknown error"},
        {AbletonError("E", "Bad", std::string()).what(), "[E] Bad"},
        {AbletonError("E", "Bad", std::string("Do this")).what(), "[E] Bad. Guidance: Do this"},
        {ConnectionError::connectionFailed({9780, 9781, 9782}).what(),
         "Failed to connect to Ableton on any port: [9780, 9781, 9782]"},
        {ConnectionError::connectionFailed({}).what(), "Failed to connect to Ableton on any port: []"},
        {ConnectionError::healthCheckFailed("why").what(), "Health check failed: why"},
        {ConnectionError::timeout("reconnection", 25).what(), "Timeout waiting for reconnection after 25.0s"},
        {ConnectionError::timeout("get_session_info", 10).what(), "Timeout waiting for get_session_info after 10.0s"},
        {ConnectionError::timeout("x", 0.25).what(), "Timeout waiting for x after 0.2s"},
        {ConnectionError::notConnected().what(), "Not connected to Ableton"},
        {ConnectionError::connectionClosed().what(), "Connection to Ableton closed"},
        {ConnectionError::responseTooLarge().what(), "Response from Ableton exceeded maximum buffer size"},
        {ConnectionError::reconnectionFailed().what(), "Reconnection to Ableton failed"},
        {ConnectionError::shuttingDown().what(), "Client is shutting down"},
        {CircuitOpenError(29.9).what(), "connection to Ableton is down, retrying in 29 seconds"},
        {CircuitOpenError(0.4).what(), "connection to Ableton is down, retrying in 0 seconds"},
        {ReconnectError(1, 5, 2.5).what(), "lost connection to Ableton, reconnecting (attempt 1 of 5)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(ConnectionErrors, LinkErrorsShareOneBaseAndAbletonErrorIsNotOne) {
    // An error not derived from LinkError would escape the inner catch and fail the expectation.
    EXPECT_NO_THROW(try { throw ConnectionError::notConnected(); } catch (const LinkError&){});
    EXPECT_NO_THROW(try { throw CircuitOpenError(1); } catch (const LinkError&){});
    EXPECT_NO_THROW(try { throw ReconnectError(1, 5, 0); } catch (const LinkError&){});
    // The extra parentheses keep the template's comma from splitting the macro argument.
    EXPECT_FALSE((std::is_base_of_v<LinkError, AbletonError>));
    const auto error = ConnectionError::timeout("op", 3);
    EXPECT_EQ(error.kind(), ConnectionError::Kind::timeout);
    EXPECT_EQ(error.operation(), "op");
    EXPECT_DOUBLE_EQ(error.after(), 3);
}
