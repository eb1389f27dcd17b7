/*
 * Exercises the chat message type through its public functions: the JSON it writes and reads back,
 * the raw values of its roles and statuses, and the static functions that strip thinking blocks,
 * pull suggested actions out of a reply, split it into display blocks and derive a conversation
 * title. Many of the tests are tables of an input with its expected outcome, and a failure prints
 * the row's name or input so that it can be found. The two helpers at the top serve several tests:
 * one supplies a valid JSON object for rows to spoil, the other flattens suggested actions into
 * plain strings. The tests share no mutable state and need no order among themselves.
 */
#include <gtest/gtest.h>

#include "Models/Chat/ChatMessage.h"
#include "Support/CodingError.h"
#include "Support/IsoDate.h"

using namespace melko;
using Role = ChatMessage::Role;
using Status = ChatMessage::ToolCallStatus;

namespace {

// Builds a message the reader accepts, with none of the optional keys. It has to stay valid: the
// rejection test breaks one thing in a fresh copy, and would pass for the wrong reason if the base
// itself were refused.
Json messageJson(const char* role = "user") {
    return Json{{"id", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"},
                {"role", role},
                {"content", "hi"},
                {"timestamp", "2025-03-01T12:34:56Z"}};
}

// Missing actions and an empty list both come out as an empty vector here, so a comparison through
// this helper cannot tell them apart. A test that cares about the difference has to look at the
// optional as well.
std::vector<std::string> labels(const std::optional<std::vector<SuggestedAction>>& actions) {
    std::vector<std::string> out;
    if (actions)
        for (const auto& action : *actions) out.push_back(action.label);
    return out;
}

}  // namespace

// Gives every optional field a value other than its default, so that a field lost on the way shows
// up as a difference and not as a default that happens to match.
TEST(ChatMessage, RoundTripKeepsStoredFieldsAndDropsTransientOnes) {
    ChatMessage message(Role::toolResult, "result text",
                        {.fullContent = "the whole result",
                         .toolName = "get_session_info",
                         .toolCallID = "call_1",
                         .toolCallStatus = Status::failed,
                         .isStreaming = true,
                         .suggestedActions = std::vector<SuggestedAction>{{"Add reverb"}}});
    // A fixed whole second lets the written text be compared literally, and lets the time come
    // back equal, since the text form carries nothing below a second.
    message.timestamp = *parseIsoDate("2025-03-01T12:34:56Z");
    const Json json = message.toJson();
    // Both fields were set above, so a missing key means the writer leaves them out on purpose,
    // not that there was nothing to write.
    EXPECT_FALSE(json.contains("fullContent"));
    EXPECT_FALSE(json.contains("isStreaming"));
    EXPECT_EQ(json["timestamp"], "2025-03-01T12:34:56Z");
    EXPECT_EQ(json["role"], "toolResult");
    EXPECT_EQ(json["toolCallStatus"], "failed");
    // The whole array is compared, so an action must be written as its label alone; one more key
    // in the object, such as an id, would fail here.
    EXPECT_EQ(json["suggestedActions"], Json::parse(R"([{"label":"Add reverb"}])"));

    const ChatMessage back = ChatMessage::fromJson(json);
    EXPECT_EQ(back.id, message.id);
    EXPECT_EQ(back.role, Role::toolResult);
    EXPECT_EQ(back.content, "result text");
    EXPECT_EQ(back.timestamp, message.timestamp);
    EXPECT_EQ(back.toolName, "get_session_info");
    EXPECT_EQ(back.toolCallID, "call_1");
    EXPECT_EQ(back.toolCallStatus, Status::failed);
    EXPECT_EQ(labels(back.suggestedActions), std::vector<std::string>{"Add reverb"});
    // With no key to read, these fall back to their defaults: a message loaded from storage has no
    // full content and does not count as streaming, even if it was written in the middle of a
    // reply.
    EXPECT_FALSE(back.fullContent);
    EXPECT_FALSE(back.isStreaming);
}

// Follows an optional key through three states: left out when there is no value, read as no value
// when it is null, and kept as a present but empty list when the list has no entries.
TEST(ChatMessage, OptionalKeysAbsentNullAndEmpty) {
    const ChatMessage plain(Role::user, "hi");
    const Json json = plain.toJson();
    for (const char* key : {"toolName", "toolCallID", "toolCallStatus", "suggestedActions"})
        EXPECT_FALSE(json.contains(key)) << key;

    // Null is accepted for optional keys and means the same as leaving them out, so files from
    // writers that spell out null still load.
    Json withNull = messageJson();
    withNull["toolName"] = nullptr;
    withNull["suggestedActions"] = nullptr;
    const ChatMessage read = ChatMessage::fromJson(withNull);
    EXPECT_FALSE(read.toolName);
    EXPECT_FALSE(read.suggestedActions);

    // An empty list is not folded into "no list": it is written as an empty array and must come
    // back as an engaged optional.
    ChatMessage empty(Role::assistant, "ok", {.suggestedActions = std::vector<SuggestedAction>{}});
    const Json emptyJson = empty.toJson();
    EXPECT_EQ(emptyJson["suggestedActions"], Json::array());
    const ChatMessage emptyBack = ChatMessage::fromJson(emptyJson);
    // An assertion and not an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(emptyBack.suggestedActions);
    EXPECT_TRUE(emptyBack.suggestedActions->empty());
}

TEST(ChatMessage, ReadingRejectsMalformedMessages) {
    struct Case {
        const char* name;
        // Edits the object in place, and may also replace it whole, as the last row does by
        // turning it into an array.
        std::function<void(Json&)> damage;
    };
    // Each row breaks one thing. Letter case counts in a role, and an id must be the bare UUID
    // text, though braces around one are a common spelling. The times show two separate checks: a
    // fraction of a second is refused for its form, while February 30 has the right form and is
    // refused because no such day exists. Optional keys may be absent, but one that is present
    // with the wrong type is an error and is not skipped.
    const std::vector<Case> cases = {
        {"role in other case", [](Json& j) { j["role"] = "User"; }},
        {"unknown status", [](Json& j) { j["toolCallStatus"] = "done"; }},
        {"missing id", [](Json& j) { j.erase("id"); }},
        {"id not a UUID", [](Json& j) { j["id"] = "not-a-uuid"; }},
        {"id in braces", [](Json& j) { j["id"] = "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}"; }},
        {"content a number", [](Json& j) { j["content"] = 5; }},
        {"missing timestamp", [](Json& j) { j.erase("timestamp"); }},
        {"fractional seconds", [](Json& j) { j["timestamp"] = "2025-03-01T12:34:56.5Z"; }},
        {"impossible date", [](Json& j) { j["timestamp"] = "2025-02-30T12:34:56Z"; }},
        {"action without label", [](Json& j) { j["suggestedActions"] = Json::array({Json::object()}); }},
        {"actions not a list", [](Json& j) { j["suggestedActions"] = "Add reverb"; }},
        {"tool name a number", [](Json& j) { j["toolName"] = 3; }},
        {"not an object", [](Json& j) { j = Json::array(); }},
    };
    for (const Case& c : cases) {
        // A new object for each row keeps the damage from adding up, so a throw can be put down to
        // that row's change alone.
        Json json = messageJson();
        c.damage(json);
        EXPECT_THROW(ChatMessage::fromJson(json), DecodingError) << c.name;
    }
    // The counter-check: the same base object, with another valid role, reads without throwing, so
    // the rows above fail because of their damage.
    EXPECT_NO_THROW(ChatMessage::fromJson(messageJson("toolUse")));
}

// Raw values end up in stored JSON, so changing one would make earlier files unreadable. Each role
// is checked in both directions, which also catches two roles that share a string.
TEST(ChatMessage, RawValuesAreExact) {
    for (const auto& [raw, role] : std::vector<std::pair<std::string, Role>>{{"user", Role::user},
                                                                             {"assistant", Role::assistant},
                                                                             {"toolUse", Role::toolUse},
                                                                             {"toolResult", Role::toolResult}}) {
        EXPECT_EQ(ChatMessage::roleFromRawValue(raw), role);
        EXPECT_EQ(ChatMessage::rawValue(role), raw);
    }
    // Matching is by exact case, and an unknown string gives an empty optional here instead of
    // throwing; it is the JSON reader that turns a bad role or status into a DecodingError.
    EXPECT_FALSE(ChatMessage::roleFromRawValue("User"));
    EXPECT_FALSE(ChatMessage::statusFromRawValue("Running"));
    EXPECT_EQ(ChatMessage::statusFromRawValue("succeeded"), Status::succeeded);
}

// Messages and suggestions differ in what makes them the same: a message has an id of its own, so
// equal role and text still give two distinct messages, while two suggestions with the same label
// are equal and share their id.
TEST(ChatMessage, IdentityOfMessagesAndSuggestions) {
    const ChatMessage a(Role::user, "same");
    const ChatMessage b(Role::user, "same");
    EXPECT_NE(a.id, b.id);
    const SuggestedAction x{"Add reverb"}, y{"Add reverb"};
    EXPECT_EQ(x, y);
    EXPECT_EQ(x.id(), y.id());
}

TEST(ReplyText, StripsThinkingBlocks) {
    // The tags match in any letter case. An opening tag that is not closed drops the rest of the
    // text, while a closing tag on its own stays as text. Blocks do not nest: in the fourth row
    // the first closing tag, after "b", ends the block begun at the start, so "c", the second
    // closing tag and "d" remain. White space around a block is left alone, which is why two
    // spaces stand between "keep" and "spaces".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"A<THINKING>x</Thinking>B", "AB"},
        {"A<thinking>x", "A"},
        {"A</thinking>B", "A</thinking>B"},
        {"<thinking>a<thinking>b</thinking>c</thinking>d", "c</thinking>d"},
        {"  keep <thinking>x</thinking> spaces\n", "  keep  spaces\n"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(ChatMessage::stripThinkingBlocks(input), expected) << input;
    // Sanitizing strips the block and then trims the ends by Unicode white space: the line
    // separator U+2028 and the no-break space U+00A0 go too, which a trim of ASCII blanks would
    // leave behind.
    EXPECT_EQ(ChatMessage::sanitizeAssistantContent("\u2028 <thinking>plan</thinking>Hello\u00a0\n"), "Hello");
}

TEST(ReplyText, SuggestedActions) {
    struct Case {
        const char* name;
        std::string input;
        // The reply once the actions are cut out of it; equal to the input where nothing may be
        // cut.
        std::string cleaned;
        std::vector<std::string> actions;
    };
    // A tagged block is tried first and takes only lines that begin with a dash. Without usable
    // tags, a numbered list at the end is read instead: it needs two labelled items, one-digit
    // numbers and no sentence after it. A lead-in line such as "Next steps:" is cut with the list,
    // and a closing question mark is dropped from the label. If a label would lose words, as "Add
    // reverb" loses "to the vocals", the actions are still offered but the text stays whole, so
    // that nothing the reply said disappears.
    const std::vector<Case> cases = {
        {"tagged block",
         "Done.\n\n<suggested_actions>\n- Add reverb\n- Tighten the bass\n</suggested_actions>",
         "Done.",
         {"Add reverb", "Tighten the bass"}},
        {"block without dash lines stays",
         "Done.\n<suggested_actions>\n* Add reverb\n1. Add reverb\n2. More\n</suggested_actions>",
         "Done.\n<suggested_actions>\n* Add reverb\n1. Add reverb\n2. More\n</suggested_actions>",
         {}},
        {"label keeps inner spaces", "Ok\n<suggested_actions>\n-    wide\n</suggested_actions>", "Ok", {"   wide"}},
        {"thinking stripped first",
         "<thinking>hm</thinking>Ok\n<suggested_actions>\n- A\n</suggested_actions>",
         "Ok",
         {"A"}},
        {"closing tag before opening falls back",
         "x </suggested_actions> y <suggested_actions>\n1. One\n2. Two",
         "x </suggested_actions> y <suggested_actions>",
         {"One", "Two"}},
        {"tags in other case run inference",
         "Try:\n<Suggested_Actions>\n1. Add reverb\n2. Tighten the bass\n</Suggested_Actions>",
         "Try:\n<Suggested_Actions>\n1. Add reverb\n2. Tighten the bass\n</Suggested_Actions>",
         {}},
        {"numbered list with lead-in",
         "Here is the plan.\nNext steps:\n1. Add reverb\n\n2. Check the levels?",
         "Here is the plan.",
         {"Add reverb", "Check the levels"}},
        {"bold label dropping words keeps the text whole",
         "Next steps:\n1. **Add reverb** to the vocals\n\n2. Check the levels?",
         "Next steps:\n1. **Add reverb** to the vocals\n\n2. Check the levels?",
         {"Add reverb", "Check the levels"}},
        {"whole bold item is cut",
         "Pick one:\n1. **Add reverb**\n2. **Check levels.**",
         "",
         {"Add reverb", "Check levels."}},
        {"single item", "So:\n1. Add reverb", "So:\n1. Add reverb", {}},
        {"two-digit numbers end the scan", "List\n10. Ten\n11. Eleven", "List\n10. Ten\n11. Eleven", {}},
        {"decimal is not an item", "2. Raise the bass\n1.5 dB is enough.", "2. Raise the bass\n1.5 dB is enough.", {}},
        {"item without label is skipped", "Go\n1. One\n2. Two\n3. ****", "Go", {"One", "Two"}},
        {"sentence after the list", "1. One\n2. Two\nThat is all.", "1. One\n2. Two\nThat is all.", {}},
        {"empty", "", "", {}},
        // Lines a carriage return and a line feed end: no label keeps the "\r".
        {"tagged block of \\r\\n lines",
         "Done.\r\n<suggested_actions>\r\n- Add reverb\r\n- Tighten the bass\r\n</suggested_actions>",
         "Done.",
         {"Add reverb", "Tighten the bass"}},
        {"numbered list of \\r\\n lines",
         "Next steps:\r\n1. Add reverb\r\n2. Check the levels?\r\n",
         "",
         {"Add reverb", "Check the levels"}},
    };
    for (const Case& c : cases) {
        const auto result = ChatMessage::extractSuggestedActions(c.input);
        // Binds the quick look in one direction only: where extraction changes the text or finds
        // actions, it must answer false. For an unchanged text either answer is allowed, since a
        // false only costs a full extraction.
        if (c.cleaned != c.input || !c.actions.empty()) {
            EXPECT_FALSE(ChatMessage::keepsTextWithoutActions(c.input)) << c.name << ": a text it changes";
        }
        EXPECT_EQ(result.cleanedText, c.cleaned) << c.name;
        EXPECT_EQ(labels(result.actions), c.actions) << c.name;
        EXPECT_EQ(result.actions.has_value(), !c.actions.empty()) << c.name << ": actions are never an empty list";
    }
}

// The quick look that lets a reply be read without extracting: true only for texts
// the extraction gives back whole, without actions.
TEST(ReplyText, ATextKeptWithoutActionsIsToldInOnePass) {
    // True is a promise, false only a "maybe". The empty text and the one with accented letters at
    // a line start hold no actions, yet get false, because the quick look gives up early on what
    // it does not settle. A number inside a line, such as "2.0" after "Version", does not count as
    // a list item.
    const struct {
        const char* text;
        bool kept;
    } cases[] = {
        {"Cut the bass by 3 dB around 80 Hz.", true},
        {"Here is the plan:\n  * Add reverb\n  * Tighten the bass\nThat is all.", true},
        {"Version 2.0 of the set, 3 tracks.\nDone.", true},
        {"Try:\n1. Add reverb\n2. Tighten the bass", false},
        {"Try:\n\t-1. Add reverb\n+2. Tighten", false},
        {"Ok <suggested_actions>\n- A\n</suggested_actions>", false},
        {"<thinking>hm</thinking>Ok", false},
        {" leading space", false},
        {"trailing line feed\n", false},
        {"Caf\u00e9 at the start of a line is not ASCII:\n\u00e9t\u00e9", false},
        {"\u2003at the very start", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChatMessage::keepsTextWithoutActions(c.text), c.kept) << c.text;
        // A false says nothing about what extraction will find, so only the texts promised as kept
        // are run through it.
        if (!c.kept) continue;
        const auto result = ChatMessage::extractSuggestedActions(c.text);
        EXPECT_EQ(result.cleanedText, c.text);
        EXPECT_FALSE(result.actions);
    }
}

TEST(ReplyText, OnlyTheLastTwentyOneLinesAreScanned) {
    std::string text = "Intro";
    // The remainder keeps each number to one digit, as a two-digit one would end the scan: i = 8
    // gives 9 and i = 9 starts again at 1. Each item brings its own line feed at both ends, which
    // puts a blank line between neighbours.
    for (int i = 0; i < 15; ++i) text += "\n" + std::to_string(i % 9 + 1) + ". Item " + std::to_string(i) + "\n";
    const auto result = ChatMessage::extractSuggestedActions(text);
    ASSERT_TRUE(result.actions);
    // 21 lines hold the last 11 items with their blank lines between.
    EXPECT_EQ(result.actions->size(), 11u);
    EXPECT_EQ(result.actions->back().label, "Item 14");
    // The eleven items found are 4 to 14. Items 0 to 3 lie before the scanned lines and stay in
    // the text, so the cut falls exactly between "Item 3" and "Item 4".
    EXPECT_NE(result.cleanedText.find("Item 3"), std::string::npos);
    EXPECT_EQ(result.cleanedText.find("Item 4"), std::string::npos);
}

// The title comes from the first user message and keeps at most six words; without usable text
// there it is "New Chat".
TEST(ReplyText, ConversationTitles) {
    const auto user = [](std::string text) { return ChatMessage(Role::user, std::move(text)); };
    const auto assistant = [](std::string text) { return ChatMessage(Role::assistant, std::move(text)); };
    struct Case {
        const char* name;
        std::vector<ChatMessage> messages;
        std::string title;
    };
    std::vector<Case> cases;
    cases.push_back({"no messages", {}, "New Chat"});
    cases.push_back({"no user message", {assistant("Hello")}, "New Chat"});
    // The first user message decides even when it is blank: the later one is not searched for a
    // better title.
    cases.push_back({"blank first user message", {user("   "), user("Later text")}, "New Chat"});
    // Runs of spaces collapse to one and the sixth word, "it", is the last kept; the comma stays
    // with "please".
    cases.push_back({"six words", {user("  Fix   the low end please, it is muddy  ")}, "Fix the low end please, it"});
    // Only spaces part the words here, so a line feed inside the text comes back unchanged.
    cases.push_back({"line break stays inside", {user("Fix my mix\nnow")}, "Fix my mix\nnow"});
    // The accent is a separate code point after the "e", and the emoji lies beyond the 16-bit
    // range; both must come through whole.
    cases.push_back({"emoji and combining marks", {user("Cafe\u0301 \U0001F3B8 mix")}, "Cafe\u0301 \U0001F3B8 mix"});
    for (const Case& c : cases) EXPECT_EQ(ChatMessage::deriveConversationTitle(c.messages), c.title) << c.name;
}

// Shapes that a reader going back over the text would take the square of its size
// for (their speed is a benchmark's): each read gives what the text holds. Ten
// thousand numbered lines ended by "\r\n" are ten thousand items, none with the
// "\r"; thinking blocks whose closing tag is another case go, and the unclosed
// actions tags stay text; an unclosed thinking block at the end of broken UTF-8
// goes with what follows it.
TEST(ReplyText, HostileShapesStayLinear) {
    std::string list;
    for (int i = 0; i < 10000; ++i) list += std::to_string(i % 9 + 1) + ". item\r\n";
    // Extraction looks only at the last lines of the text, so this checks the labels it gives; the
    // count of all ten thousand items is taken from the display blocks below.
    const auto listActions = ChatMessage::extractSuggestedActions(list);
    ASSERT_TRUE(listActions.actions.has_value()) << "the trailing numbered lines read as actions";
    for (const SuggestedAction& action : *listActions.actions) EXPECT_EQ(action.label, "item");
    // Items are summed over the blocks because "\r\n" counts as two line breaks there, and the
    // blank line this makes splits the list into many.
    std::size_t items = 0;
    for (const auto& block : ChatMessage::displayBlocks(list)) {
        const auto* numbered = std::get_if<ChatMessage::DisplayBlock::OrderedList>(&block.kind);
        // Stops the test before a null pointer is dereferenced on the next line.
        ASSERT_NE(numbered, nullptr) << "a block that is no numbered list";
        for (const std::string& item : numbered->items) EXPECT_EQ(item, "item");
        items += numbered->items.size();
    }
    EXPECT_EQ(items, 10000u);

    std::string tags, unclosed;
    for (int i = 0; i < 10000; ++i) {
        tags += "<thinking>x</THINKING><suggested_actions>";
        unclosed += "<suggested_actions>";
    }
    const auto tagActions = ChatMessage::extractSuggestedActions(tags);
    // Each thinking block goes and leaves the opening actions tag behind it. As no closing tag
    // ever follows, those tags are plain text and must all survive.
    EXPECT_EQ(tagActions.cleanedText, unclosed);
    EXPECT_EQ(tagActions.actions, std::nullopt);
    const auto tagBlocks = ChatMessage::displayBlocks(tags);
    ASSERT_EQ(tagBlocks.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<ChatMessage::DisplayBlock::Text>(tagBlocks[0].kind));

    // The bytes ff and fe cannot occur in UTF-8, and c3 is a lead byte with nothing after it. The
    // first two must pass through untouched; the last goes with the unclosed block, and the space
    // before the tag is trimmed.
    const std::string invalid = "ok \xff\xfe <thinking>\xc3";
    const auto invalidActions = ChatMessage::extractSuggestedActions(invalid);
    EXPECT_EQ(invalidActions.cleanedText, "ok \xff\xfe");
    EXPECT_EQ(invalidActions.actions, std::nullopt);
    EXPECT_EQ(ChatMessage::displayBlocks(invalid).size(), 1u);
}
