/*
 * Answers file requests from a queue filled beforehand, oldest first, and records each request;
 * one mutex guards both lists.
 */
#include "Platform/FileChooser.h"

namespace melko {

void ScriptedFileChooser::enqueue(std::vector<std::string> selection) {
    std::lock_guard lock(m_lock);
    m_answers.push_back(std::move(selection));
}

std::vector<std::string> ScriptedFileChooser::chooseFiles(const FileChooserRequest& request) {
    std::lock_guard lock(m_lock);
    m_requests.push_back(request);
    // The request is already recorded, so a call without a queued answer still shows in
    // requests().
    if (m_answers.empty()) return {};
    std::vector<std::string> answer = std::move(m_answers.front());
    m_answers.pop_front();
    return answer;
}

std::vector<FileChooserRequest> ScriptedFileChooser::requests() const {
    std::lock_guard lock(m_lock);
    return m_requests;
}

}  // namespace melko
