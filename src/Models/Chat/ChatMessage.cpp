#include "Models/Chat/ChatMessage.h"

#include <cctype>

#include <QString>

#include "Support/Clock.h"

namespace melko {

namespace {

std::string trimmed(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
}

std::size_t findNoCase(std::string_view text, std::string_view needle, std::size_t from) {
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        bool same = true;
        for (std::size_t k = 0; k < needle.size() && same; ++k)
            same = std::tolower(static_cast<unsigned char>(text[i + k])) == needle[k];
        if (same) return i;
    }
    return std::string_view::npos;
}

}  // namespace

ChatMessage::ChatMessage(Role role, std::string content) : ChatMessage(role, std::move(content), Extras()) {}

ChatMessage::ChatMessage(Role role, std::string content, Extras extras)
    : id(QUuid::createUuid()),
      role(role),
      content(std::move(content)),
      fullContent(std::move(extras.fullContent)),
      timestamp(Clock::current().wallNow()),
      toolName(std::move(extras.toolName)),
      toolCallID(std::move(extras.toolCallID)),
      toolCallStatus(extras.toolCallStatus),
      isStreaming(extras.isStreaming),
      suggestedActions(std::move(extras.suggestedActions)) {}

std::string ChatMessage::stripThinkingBlocks(std::string_view text) {
    std::string out;
    std::size_t cursor = 0;
    for (;;) {
        const std::size_t open = findNoCase(text, "<thinking>", cursor);
        if (open == std::string_view::npos) {
            out += text.substr(cursor);
            return out;
        }
        out += text.substr(cursor, open - cursor);
        const std::size_t close = findNoCase(text, "</thinking>", open + 10);
        if (close == std::string_view::npos) return out;
        cursor = close + 11;
    }
}

SuggestedActionsResult ChatMessage::extractSuggestedActions(std::string_view input) {
    const std::string text = trimmed(stripThinkingBlocks(input));
    const std::size_t open = text.find("<suggested_actions>");
    const std::size_t close = text.find("</suggested_actions>");
    if (open == std::string::npos || close == std::string::npos) return {text, std::nullopt};
    std::vector<SuggestedAction> actions;
    const std::size_t start = open + 19;
    if (close > start) {
        const QString inner = QString::fromStdString(text.substr(start, close - start));
        for (const QString& rawLine : inner.split(QLatin1Char('\n'))) {
            const QString line = rawLine.trimmed();
            if (line.startsWith(QLatin1String("- "))) actions.push_back({line.mid(2).toStdString()});
        }
    }
    if (actions.empty()) return {text, std::nullopt};
    std::string block = close + 20 > open ? text.substr(open, close + 20 - open) : std::string();
    std::string cleaned = text;
    if (!block.empty())
        for (std::size_t at = cleaned.find(block); at != std::string::npos; at = cleaned.find(block, at))
            cleaned.erase(at, block.size());
    return {trimmed(cleaned), std::move(actions)};
}

}  // namespace melko
