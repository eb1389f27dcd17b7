/*
 * Checks how a reply is split into blocks for display: text, headings, lists, code, quotes, tables
 * and rules. Small builders turn plain values into expected blocks, so a table row can state a
 * whole result and compare it with what the splitter returns, in order and in full. A second test
 * feeds long runs that look like the start of a structure but mostly do not become one. The rows
 * also pin what happens to lines that nearly fit a rule: they stay as text and are not lost.
 */
#include <gtest/gtest.h>

#include "Models/Chat/ChatMessage.h"

using namespace melko;
using Block = ChatMessage::DisplayBlock;

namespace {

Block text(std::string t) {
    return {Block::Text{std::move(t)}};
}
Block heading(int level, std::string t) {
    return {Block::Heading{level, std::move(t)}};
}
Block bullets(std::vector<std::string> items) {
    return {Block::UnorderedList{std::move(items)}};
}
Block numbers(std::vector<std::string> items) {
    return {Block::OrderedList{std::move(items)}};
}
// No language is different from an empty one: a bare fence gives an empty optional.
Block code(std::optional<std::string> language, std::string body) {
    return {Block::CodeBlock{std::move(language), std::move(body)}};
}
Block quote(std::string t) {
    return {Block::Blockquote{std::move(t)}};
}
// The extra pair of braces builds the table value that the block wraps.
Block table(std::vector<std::string> headers, std::vector<std::vector<std::string>> rows) {
    return {Block::Table{{std::move(headers), std::move(rows)}}};
}
Block rule() {
    return {Block::HorizontalRule{}};
}

struct Case {
    const char* name;
    std::string input;
    std::vector<Block> blocks;
};

}  // namespace

// A pipe table needs a header, a separator with at least three dashes in each column, and a body
// row; otherwise its lines stay text. The header sets the width: with two columns, a third cell is
// cut and a blank one is kept as an empty string, while a row with one cell ends the table and
// becomes text. A code block closes only on its own kind of fence, so backticks inside a tilde
// block are content, and an unclosed block runs to the end.
TEST(DisplayBlocks, LineGrammar) {
    const std::string fence = "```";
    // Order matters where rules overlap: "- - -" is a bullet holding "- -", while "---" and "_ _
    // _" are rules. Ordered items take any decimal digits, so U+0663, the Arabic-Indic three,
    // counts, but a space must follow the point. "\r\n" reads as two line breaks, so it leaves a
    // blank line that splits lists and tables.
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"whitespace only", " \n\t\u2029 ", {}},
        {"thinking only", "<thinking>plan</thinking>", {}},
        {"blank line stays inside text", "Intro\n\nMore", {text("Intro\n\nMore")}},
        {"fenced code with language", fence + "json\n{}\n" + fence, {code("json", "{}")}},
        {"fence alone at the end", "Look:\n" + fence, {text("Look:"), code(std::nullopt, "")}},
        {"tilde block not closed by backticks",
         "~~~\na\n" + fence + "\nb",
         {code(std::nullopt, "a\n" + fence + "\nb")}},
        {"unclosed block takes the rest", fence + "py\nx = 1\n\ny = 2", {code("py", "x = 1\n\ny = 2")}},
        {"pipe table", "| A | B |\n|---|---|\n| 1 | 2 |", {table({"A", "B"}, {{"1", "2"}})}},
        {"colons accepted", "A | B\n:---|---:\n1 | 2", {table({"A", "B"}, {{"1", "2"}})}},
        {"short separator is no table", "| A | B |\n|:--|--:|\n| 1 | 2 |", {text("| A | B |\n|:--|--:|\n| 1 | 2 |")}},
        {"no body row is no table", "| A | B |\n|---|---|", {text("| A | B |\n|---|---|")}},
        {"rows cut and filled",
         "| A | B |\n|---|---|\n| 1 | 2 | 3 |\n| 1 | |\n| 1 |",
         {table({"A", "B"}, {{"1", "2"}, {"1", ""}}), text("| 1 |")}},
        {"bordered table", "+---+---+\n| A | B |\n+---+---+\n| 1 | 2 |\n+---+---+", {table({"A", "B"}, {{"1", "2"}})}},
        {"bordered header only", "+---+---+\n| A | B |\n+---+---+", {text("+---+---+\n| A | B |\n+---+---+")}},
        {"equals border ends the table",
         "+---+---+\n| A | B |\n+===+===+\n| 1 | 2 |",
         {text("+---+---+\n| A | B |\n+===+===+\n| 1 | 2 |")}},
        {"headings",
         "#Title\n####### Seven\n#\n## Title ##",
         {text("#Title\n####### Seven\n#"), heading(2, "Title ##")}},
        {"tab after hashes is text", "#\tTitle", {text("#\tTitle")}},
        {"numbered lists split by a blank line",
         "1. One\n2. Two\n\n3. Three",
         {numbers({"One", "Two"}), numbers({"Three"})}},
        {"any digits and other scripts", "10. Ten\n\u0663. Three", {numbers({"Ten", "Three"})}},
        {"not numbered items", "1) One\n1.One", {text("1) One\n1.One")}},
        {"bullets and rules",
         "-item\n\n- - -\n\n---\n\n***\n\n_ _ _\n\n-- -",
         {text("-item"), bullets({"- -"}), rule(), rule(), rule(), rule()}},
        {"nested items join one list", "- a\n  - b\n* c", {bullets({"a", "b", "c"})}},
        {"quote with blank line", "> a\n>\n> b", {quote("a\n\nb")}},
        {"empty quote is text", ">", {text(">")}},
        {"second marker stays", ">> deep", {quote("> deep")}},
        {"CR LF is two breaks", "a\r\nb", {text("a\n\nb")}},
        {"CR LF splits a table", "| A | B |\r\n|---|---|\r\n| 1 | 2 |", {text("| A | B |\n\n|---|---|\n\n| 1 | 2 |")}},
        {"CR LF splits a list", "- a\r\n- b", {bullets({"a"}), bullets({"b"})}},
        {"inline markup kept", "Use **bold** and `code`", {text("Use **bold** and `code`")}},
        {"mixed reply",
         "# Plan\nFirst\n- x\n> note\n---\nDone",
         {heading(1, "Plan"), text("First"), bullets({"x"}), quote("note"), rule(), text("Done")}},
    };
    for (const Case& c : cases) EXPECT_EQ(ChatMessage::displayBlocks(c.input), c.blocks) << c.name;
}

TEST(DisplayBlocks, LongHostileRunsStayLinear) {
    // Runs that each rule reads ahead over and then refuses.
    std::string borders, quotes, pipes, list;
    // In the first three runs the line needed to complete a table or a quote never comes, so a
    // splitter that read ahead to the end again from each line would do work growing with the
    // square of the length.
    for (int i = 0; i < 20000; ++i) {
        borders += "+---+\n";
        quotes += ">\n";
        pipes += "| a | b |\n";
        list += "- item\r\n";
    }
    // Everything refused has to gather in one text block, not in one block per line.
    EXPECT_EQ(ChatMessage::displayBlocks(borders).size(), 1u);
    EXPECT_EQ(ChatMessage::displayBlocks(quotes).size(), 1u);
    EXPECT_EQ(ChatMessage::displayBlocks(pipes).size(), 1u);
    // The blank line that "\r\n" leaves after each item ends its list, so every item becomes a
    // list of its own.
    EXPECT_EQ(ChatMessage::displayBlocks(list).size(), 20000u);
}
