/*
 * Checks two things that need no network: how the body of a failed provider reply is turned into a
 * short text for the user, and how a project's identity is turned into request headers. Bodies
 * pass through ProviderErrorBody::message, which looks for a JSON message, then for an HTML page,
 * and otherwise shows the text itself; the error classes are then checked for the sentences they
 * build. The header tests read the list directly where order matters and use a map where only
 * names and values do.
 */
#include <gtest/gtest.h>

#include "Agent/ChatAPIClient.h"
#include "Agent/ProviderErrorBody.h"
#include "Agent/ProviderErrors.h"
// The agent loop sees the DAW's project identity and the clients' beside each
// other: the two types must not share a name.
#include "Platform/ProjectIdentity.h"

namespace melko {
namespace {

// Summarises a body as part of a 500 reply without headers, so only the body and its content type
// vary between cases.
std::string summary(const std::string& body, std::optional<std::string> contentType = std::nullopt) {
    return ProviderErrorBody::message(QByteArray::fromStdString(body), HttpResponseHead{500, contentType, {}});
}

TEST(ProviderErrorBodyTest, SummarisesBodies) {
    struct Case {
        std::string body;
        std::optional<std::string> contentType;
        std::string expected;
    };
    // Runs of white space shrink to one blank. A JSON message that is present but empty stays
    // empty, while JSON without a message is shown as it is. HTML is recognised by its markup or,
    // as with the bare paragraph, by the content type. The page's title is quoted, or else its
    // first heading without inner tags. Entities are decoded once only, so "&amp;lt;" ends as
    // "&lt;".
    const std::vector<Case> cases = {
        {"", {}, "No response details."},
        {"  \n\r\n ", {}, "No response details."},
        {R"({"error":{"message":"Invalid  key\n"}})", {}, "Invalid key"},
        {R"({"error":"quota"})", {}, "quota"},
        {R"({"message":"top"})", {}, "top"},
        {R"({"error":{"message":""}})", {}, ""},
        {R"({"error":{"code":5}})", {}, R"({"error":{"code":5}})"},
        {"<!DOCTYPE HTML><html><title>502 Bad Gateway</title></html>",
         {},
         "The AI service returned an HTML error page (502 Bad Gateway). Try again shortly."},
        {"<p>nothing</p>", "text/html; charset=utf-8",
         "The AI service returned an HTML error page. Try again shortly."},
        {"<html><body><H1 class='x'>Down\n for <b>now</b></h1></body></html>",
         {},
         "The AI service returned an HTML error page (Down for now). Try again shortly."},
        {"<html><title>A &amp; B</title>",
         {},
         "The AI service returned an HTML error page (A & B). Try again shortly."},
        {"<html><title>x &amp;lt; y</title>",
         {},
         "The AI service returned an HTML error page (x &lt; y). Try again shortly."},
        {"plain \t text", {}, "plain text"},
        {"\xff\xfe broken", {}, "No response details."},
    };
    for (const auto& c : cases) EXPECT_EQ(summary(c.body, c.contentType), c.expected) << c.body;
}

TEST(ProviderErrorBodyTest, LongTextIsCutAtFiveHundredVisibleCharacters) {
    // The dots come on top of the 500 characters, and a text of exactly 500 is left whole.
    const std::string plain = summary(std::string(600, 'a'));
    EXPECT_EQ(plain, std::string(500, 'a') + "...");
    EXPECT_EQ(summary(std::string(500, 'b')), std::string(500, 'b'));
    // "e" plus a combining accent is one character as the user sees it.
    std::string accented;
    for (int i = 0; i < 501; ++i) accented += "e\xCC\x81";
    const std::string cut = summary(accented);
    // Each accented letter takes 3 bytes, so 500 of them and the three dots make 1503. Counting
    // bytes or code points would cut much earlier.
    EXPECT_EQ(cut.size(), 500u * 3 + 3);
}

TEST(ProviderErrorBodyTest, ErrorDescriptions) {
    EXPECT_STREQ(OpenRouterError::httpError(500, "<html><title>Internal Server Error</title></html>").what(),
                 "HTTP 500: The AI service returned an HTML error page (Internal Server Error). Try again shortly.");
    EXPECT_STREQ(OpenRouterError::rateLimited(12.0).what(), "Rate limited. Retry after 12 seconds.");
    EXPECT_STREQ(OpenRouterError::rateLimited(2.9).what(), "Rate limited. Retry after 2 seconds.");
    EXPECT_STREQ(OpenRouterError::rateLimited(std::nullopt).what(), "Rate limited.");
    // This many seconds can't be shown as a whole number, so the time is left out as if none had
    // been given.
    EXPECT_STREQ(OpenRouterError::rateLimited(1e300).what(), "Rate limited.");
    // The text passed in does not appear in the description, which is fixed for this kind of
    // error.
    EXPECT_STREQ(OpenRouterError::unauthorized("x").what(), "Session expired or invalid.");
    EXPECT_STREQ(OpenRouterError::insufficientCredits("x").what(), "Insufficient credits.");
    EXPECT_STREQ(OpenRouterError::overloaded().what(), "The hosted service is overloaded. Please try again.");
    EXPECT_STREQ(OpenAIChatError::invalidResponse("Not an HTTP response").what(),
                 "Invalid response: Not an HTTP response");
    EXPECT_STREQ(OpenAIChatError::httpError(401, "nope").what(), "HTTP 401: nope");
}

// Puts the headers in a map for look-up by name. Reading a missing name with [] gives empty text
// and adds the entry, so absence has to be tested with contains.
std::map<std::string, std::string> headerMap(const ProviderProjectIdentity& identity) {
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : identity.headers()) out[name.toStdString()] = value.toStdString();
    return out;
}

TEST(ProjectIdentityTest, HeadersFollowTheIdentity) {
    EXPECT_TRUE(ProviderProjectIdentity{}.headers().empty());
    EXPECT_FALSE(ProjectIdentity::unknown.name);

    ProviderProjectIdentity full{{"A", "B"}, "fp", "My Song & Co", 187.5};
    const auto names = full.headers();
    // The size is asserted before fixed positions are read. Both id headers, the fingerprint, the
    // name and the duration make five.
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0].first, "X-Melko-Project-UUIDs");
    EXPECT_EQ(names[4].first, "X-Melko-Project-Duration-Seconds");
    auto h = headerMap(full);
    EXPECT_EQ(h["X-Melko-Project-UUIDs"], "A,B");
    EXPECT_EQ(h["X-Melko-Project-UUID"], "A");
    EXPECT_EQ(h["X-Melko-Project-Fingerprint"], "fp");
    EXPECT_EQ(h["X-Melko-Project-Name"], "My%20Song%20&%20Co");
    EXPECT_EQ(h["X-Melko-Project-Duration-Seconds"], "187.50");

    // The name is encoded byte by byte as UTF-8, so the accented letter becomes two escapes.
    EXPECT_EQ(headerMap({{}, {}, "D\xC3\xA9mo", 3.14159})["X-Melko-Project-Name"], "D%C3%A9mo");
    EXPECT_EQ(headerMap({{}, {}, {}, 3.14159})["X-Melko-Project-Duration-Seconds"], "3.14");
    // A duration is sent only when it is a positive number; otherwise its header is missing, not
    // zero.
    for (double bad : {0.0, -1.0, std::nan("")})
        EXPECT_FALSE(headerMap({{}, {}, {}, bad}).contains("X-Melko-Project-Duration-Seconds")) << bad;
}

// Ids and the fingerprint are left out when they hold a line break, while the name is kept,
// because percent encoding turns its line break into plain characters. The id with a comma goes
// too: in a comma-separated list it would read as two ids.
TEST(ProjectIdentityTest, ValuesThatCouldInjectAHeaderAreNotSent) {
    ProviderProjectIdentity hostile{
        {"ok-1", "bad\r\nX-Evil: 1", "has,comma"}, "fp\nX-Evil: 2", "Name\r\nX-Evil: 3", {}};
    auto h = headerMap(hostile);
    EXPECT_EQ(h["X-Melko-Project-UUIDs"], "ok-1");
    EXPECT_FALSE(h.contains("X-Melko-Project-Fingerprint"));
    EXPECT_EQ(h["X-Melko-Project-Name"], "Name%0D%0AX-Evil:%203");
}

}  // namespace
}  // namespace melko
