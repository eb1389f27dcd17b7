#include "Models/Chat/ToolCallLedger.h"

#include <algorithm>

#include "Support/Trigger.h"

namespace melko {

ToolCallLedger::Entry ToolCallLedger::leave(Out out) {
    auto entry = std::make_shared<const Out>(std::move(out));
    m_out.push_back(entry);
    return entry;
}

bool ToolCallLedger::remove(const Entry& entry) {
    const auto at = std::find(m_out.begin(), m_out.end(), entry);
    if (at == m_out.end()) return false;
    m_out.erase(at);
    return true;
}

void ToolCallLedger::back(const Entry& entry, ReplyToolResults::Shown shown, ContentBlock answer,
                          const std::string& notRunText) {
    if (!entry || !remove(entry)) return;
    ReplyToolResults results = entry->made;
    results.chatResults.push_back(std::move(shown));
    // One answer a call, in call order: those made before the one out as they came,
    // then its own, then the calls it kept from being made.
    std::vector<ContentBlock> answers;
    answers.reserve(results.callIds.size());
    for (std::size_t i = 0; i < results.callIds.size(); ++i) {
        if (i < entry->call && i < entry->made.answers.size()) answers.push_back(entry->made.answers[i]);
        else if (i == entry->call) answers.push_back(answer);
        else answers.push_back(ContentBlock::toolResult(results.callIds[i], notRunText, true));
    }
    results.answers = std::move(answers);
    if (onResults) onResults(results);
    wakeWaiters();
}

void ToolCallLedger::abandon(const Entry& entry) {
    if (entry && remove(entry)) wakeWaiters();
}

std::vector<ToolCallLedger::Entry> ToolCallLedger::outIn(const QUuid& conversationId) const {
    std::vector<Entry> out;
    for (const Entry& entry : m_out)
        if (entry->made.conversationId == conversationId) out.push_back(entry);
    return out;
}

bool ToolCallLedger::reopen(const QUuid& conversationId, ChatMessages& chat, std::vector<APIMessage>& history) const {
    bool changed = false;
    for (const Entry& out : outIn(conversationId)) {
        const QUuid said = noResultMessageId(out->callMessage);
        for (std::size_t i = chat.size(); i-- > 0;) {
            if (chat[i].id == said) {
                chat.erase(chat.begin() + std::ptrdiff_t(i));
                changed = true;
            } else if (chat[i].id == out->callMessage &&
                       chat[i].toolCallStatus != ChatMessage::ToolCallStatus::running) {
                chat.edit(i).toolCallStatus = ChatMessage::ToolCallStatus::running;
                changed = true;
            }
        }
        out->made.removeAnswers(history);
    }
    return changed;
}

std::shared_ptr<Trigger> ToolCallLedger::whenBack(const QUuid& conversationId) {
    if (outIn(conversationId).empty()) return nullptr;
    auto trigger = std::make_shared<Trigger>();
    m_waiting.emplace_back(conversationId, trigger);
    return trigger;
}

void ToolCallLedger::wakeWaiters() {
    std::vector<std::shared_ptr<Trigger>> ready;
    std::erase_if(m_waiting, [&](const auto& waiting) {
        if (!outIn(waiting.first).empty()) return false;
        ready.push_back(waiting.second);
        return true;
    });
    for (const auto& trigger : ready) trigger->fire();
}

}  // namespace melko
