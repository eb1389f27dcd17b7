// A reply's text as the model streams it (the first byte picks the size of the
// steps, at least a 40th of the reply, an 8th past 4 KiB, whether they are the stream's deltas or
// the row's own steps through the visible text, and whether the view catches up
// between them), through what the chat does with it: the visible text of each
// step into the streaming view, the suggested actions taken off the finished
// reply, its display blocks and their inline Markdown. The streamed view ends
// drawn as the whole reply read at once (the same paragraphs, each character in
// the same format); UTF-8 in gives UTF-8 blocks; a block's text reads the same
// in the chat's view and as inline Markdown (where the view cuts a long line
// into paragraphs, they join into it, and a text past what a chat text shows
// ends where the view's cut does); no view holds a frame the text did not ask for.
// max_len: 210000 (past the view's 16 K and 2,000-span paragraph cuts and the
// 200,000 characters a chat text shows)

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>

#include "Models/Chat/ChatMessage.h"
#include "Support/Utf8.h"
#include "Views/Chat/ChatRichText.h"
#include "Views/Chat/InlineMarkdown.h"
#include "common/FuzzSupport.h"

namespace {

using namespace melko;

// Every paragraph, and every character of it with its format.
struct Drawn {
    std::vector<QString> paragraphs;
    std::vector<QTextCharFormat> formats;
    bool operator==(const Drawn&) const = default;
};

Drawn drawn(const QTextDocument& document) {
    Drawn out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QString text;
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            text += fragment.text();
            out.formats.insert(out.formats.end(), std::size_t(fragment.text().size()), fragment.charFormat());
        }
        out.paragraphs.push_back(std::move(text));
    }
    return out;
}

void settle(ChatRichText& view) {
    for (int turn = 0; !view.isComplete(); ++turn) {
        if (turn == 10000) fuzz::fail("a text view that never ends putting its text in");
        QCoreApplication::processEvents();
    }
}

void checkNoFrame(const QTextDocument& document) {
    fuzz::check(document.rootFrame()->childFrames().isEmpty(), "no frame the text did not ask for");
}

// The view's text and the inline Markdown's, the same but where the view cut a long
// line into paragraphs (as it does past a share of characters or of spans): each
// line of `whole` is one paragraph of `view`, or several that join into it.
bool sameButForCuts(const QString& view, const QString& whole) {
    const QStringList paragraphs = view.split(QLatin1Char('\n'));
    const QStringList lines = whole.split(QLatin1Char('\n'));
    const qsizetype shortestCut = std::min<qsizetype>(ChatRichText::kShareCharacters, ChatRichText::kShareRuns);
    qsizetype next = 0;
    for (const QString& line : lines) {
        if (next >= paragraphs.size()) return false;
        QString joined = paragraphs[next++];
        while (line.size() > shortestCut && joined.size() < line.size() && line.startsWith(joined) &&
               next < paragraphs.size())
            joined += paragraphs[next++];
        if (joined != line) return false;
    }
    return next == paragraphs.size();
}

void checkBlockText(const std::string& text, bool utf8) {
    if (!utf8) return;
    fuzz::check(isValidUtf8(text), "UTF-8 in gives UTF-8 blocks");
    ChatRichText view;
    view.resize(600, 400);
    view.setMarkdown(text, QFont(), Qt::white);
    settle(view);
    checkNoFrame(view.document());
    // A text past what a chat text shows is shown to its cut and a line that says so.
    std::string shown = text;
    if (text.size() > chatShownCharacterLimit) {
        const std::size_t cut = chatShownCut(text);
        shown = text.substr(0, cut) + notShownLine(characterCount(std::string_view(text).substr(cut))).toStdString();
    }
    const auto inline_ = inlineMarkdownAttributedString(shown);
    fuzz::check(inline_.has_value(), "UTF-8 reads as inline Markdown");
    fuzz::check(sameButForCuts(view.plainText(), inline_->toPlainText()),
                "a block reads the same in the view and as inline Markdown, but for the view's cuts of a long line");
}

void checkBlocks(const std::vector<ChatMessage::DisplayBlock>& blocks, bool utf8) {
    for (const auto& block : blocks) {
        if (const auto* b = block.as<ChatMessage::DisplayBlock::Text>()) checkBlockText(b->text, utf8);
        if (const auto* b = block.as<ChatMessage::DisplayBlock::Heading>()) checkBlockText(b->text, utf8);
        if (const auto* b = block.as<ChatMessage::DisplayBlock::Blockquote>()) checkBlockText(b->text, utf8);
        if (const auto* b = block.as<ChatMessage::DisplayBlock::UnorderedList>())
            for (const auto& item : b->items) checkBlockText(item, utf8);
        if (const auto* b = block.as<ChatMessage::DisplayBlock::OrderedList>())
            for (const auto& item : b->items) checkBlockText(item, utf8);
        if (const auto* b = block.as<ChatMessage::DisplayBlock::CodeBlock>()) {
            if (utf8) fuzz::check(isValidUtf8(b->code), "UTF-8 in gives UTF-8 code");
        }
        if (const auto* b = block.as<ChatMessage::DisplayBlock::Table>()) {
            for (const auto& header : b->table.headers) checkBlockText(header, utf8);
            for (const auto& row : b->table.rows)
                for (const auto& cell : row) checkBlockText(cell, utf8);
        }
    }
}

}  // namespace

// Fontconfig, which the offscreen platform loads the faces through, keeps caches
// it never frees: not ours to mend.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::application<QApplication>();
    if (size == 0) return 0;
    // At most 40 steps, and 8 past 4 KiB: a reply past the view's cuts streamed a
    // byte at a time would take a run's whole time, each step reading its long line
    // again (a long reply's own steps still fall between the view's cuts).
    const std::size_t steps = size > 4096 ? 8 : 40;
    const std::size_t step = std::max<std::size_t>(1 + data[0] % 97, size / steps + 1);
    const bool catchUp = data[0] & 0x80;
    const bool rowSteps = data[0] & 0x40;
    const std::string_view reply(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool utf8 = isValidUtf8(reply);
    const std::string visible = ChatMessage::sanitizeAssistantContent(reply);

    // Streamed, cut between characters: the visible text of each delta's reply so
    // far, or the row's steps through the visible text (which may end after a space).
    ChatRichText streamed;
    streamed.resize(600, 400);
    const std::string_view stream = rowSteps ? std::string_view(visible) : reply;
    std::size_t shown = 0;
    for (int n = 0; shown < stream.size(); ++n) {
        std::size_t next = std::min(stream.size(), shown + step);
        if (utf8) {
            next = utf8CharacterStart(stream, next);
            // A step shorter than the character there takes the whole character.
            if (next <= shown) next = utf8CharacterStart(stream, shown + 4 + 1);
            if (next <= shown) next = stream.size();
        }
        shown = next;
        const std::string_view part = stream.substr(0, shown);
        streamed.setMarkdown(rowSteps ? std::string(part) : ChatMessage::sanitizeAssistantContent(part), QFont(),
                             Qt::white);
        if (catchUp || n % 3 == 0) settle(streamed);
    }
    streamed.setMarkdown(visible, QFont(), Qt::white);
    settle(streamed);

    ChatRichText whole;
    whole.resize(600, 400);
    whole.setMarkdown(visible, QFont(), Qt::white);
    settle(whole);
    checkNoFrame(whole.document());
    const Drawn streamedDrawn = drawn(streamed.document());
    const Drawn wholeDrawn = drawn(whole.document());
    if (!(streamedDrawn == wholeDrawn)) {
        for (const auto& [name, d] : {std::pair("streamed", &streamedDrawn), std::pair("whole", &wholeDrawn)}) {
            std::fprintf(stderr, "%s:\n", name);
            for (const QString& paragraph : d->paragraphs)
                std::fprintf(stderr, "  [%s]\n", paragraph.toUtf8().toPercentEncoding(" ").constData());
        }
        fuzz::fail("the streamed reply ends drawn as the whole one");
    }

    // Finished: the suggested actions off, the rest as blocks.
    const SuggestedActionsResult extracted = ChatMessage::extractSuggestedActions(reply);
    if (utf8) {
        fuzz::check(isValidUtf8(extracted.cleanedText), "UTF-8 in gives UTF-8 text");
        if (extracted.actions)
            for (const auto& action : *extracted.actions) fuzz::check(isValidUtf8(action.label), "UTF-8 labels");
    }
    checkBlocks(ChatMessage::displayBlocks(extracted.cleanedText), utf8);
    return 0;
}
