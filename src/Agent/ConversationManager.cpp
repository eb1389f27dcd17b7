#include "Agent/ConversationManager.h"

#include <cmath>
#include <set>

#include "Support/Graphemes.h"
#include "Support/JsonStrict.h"

namespace melko {

namespace {

// The input's wire text counted; 0 when it cannot be written as JSON.
std::size_t inputChars(const Json& input) {
    const auto text = jsonStrictWireText(input);
    return text ? graphemeCount(*text) : 0;
}

struct BlockChars {
    std::size_t operator()(const ContentBlock::Text& b) const { return graphemeCount(b.text); }
    std::size_t operator()(const ContentBlock::Thinking& b) const { return graphemeCount(b.thinking); }
    std::size_t operator()(const ContentBlock::ToolUse& b) const {
        return graphemeCount(b.id) + graphemeCount(b.name) + inputChars(b.input) + 50;
    }
    std::size_t operator()(const ContentBlock::ToolResult& b) const {
        return graphemeCount(b.toolUseId) + graphemeCount(b.content) + 30;
    }
};

}  // namespace

std::size_t ConversationManager::estimateChars(const ContentBlock& block) {
    return std::visit(BlockChars{}, block.kind);
}

void ConversationManager::appendUserMessage(const std::string& text) {
    m_messages.push_back({"user", {ContentBlock::text(text)}});
}

void ConversationManager::appendAssistantMessage(std::vector<ContentBlock> blocks) {
    m_messages.push_back({"assistant", std::move(blocks)});
}

void ConversationManager::appendToolResults(std::vector<ContentBlock> blocks) {
    m_messages.push_back({"user", std::move(blocks)});
}

void ConversationManager::removeLastMessage() {
    if (!m_messages.empty()) m_messages.pop_back();
}

std::int64_t ConversationManager::estimatedTokenCount() const {
    std::size_t chars = 0;
    for (const auto& message : m_messages)
        for (const auto& block : message.content) chars += estimateChars(block);
    return static_cast<std::int64_t>(std::trunc(static_cast<double>(chars) * tokensPerChar));
}

bool ConversationManager::startsWithToolResult(std::size_t index) const {
    if (index >= m_messages.size()) return false;
    for (const auto& block : m_messages[index].content)
        if (block.as<ContentBlock::ToolResult>()) return true;
    return false;
}

bool ConversationManager::canPairToolResultWithPreviousAssistant(std::size_t index) const {
    if (index == 0 || !startsWithToolResult(index)) return false;
    std::set<std::string> callIds;
    for (const auto& block : m_messages[index - 1].content)
        if (const auto* use = block.as<ContentBlock::ToolUse>()) callIds.insert(use->id);
    for (const auto& block : m_messages[index].content)
        if (const auto* result = block.as<ContentBlock::ToolResult>())
            if (!callIds.contains(result->toolUseId)) return false;
    return true;
}

bool ConversationManager::trimIfNeeded() {
    if (estimatedTokenCount() <= trimThreshold) return false;
    const std::size_t n = m_messages.size();
    if (n < 5) return false;
    std::size_t start = n >= 11 ? n - 10 : 1;
    if (startsWithToolResult(start)) {
        if (n >= 12 && canPairToolResultWithPreviousAssistant(start)) {
            --start;
        } else {
            while (start < n && startsWithToolResult(start)) ++start;
        }
    }
    const std::size_t dropped = start - 1;
    // Inserting a note about nothing dropped would only grow the history.
    if (dropped == 0) return false;
    std::vector<APIMessage> trimmed;
    trimmed.reserve(n - start + 2);
    trimmed.push_back(std::move(m_messages.front()));
    trimmed.push_back({"user",
                       {ContentBlock::text("[Earlier conversation with " + std::to_string(dropped) +
                                           " messages was trimmed to fit context window]")}});
    for (std::size_t i = start; i < n; ++i) trimmed.push_back(std::move(m_messages[i]));
    m_messages = std::move(trimmed);
    return true;
}

}  // namespace melko
