#pragma once
// The open panel: the user picks one or several files of given extensions. Runs
// modally and gives the chosen paths in the panel's order, none when cancelled.
// The windowed program supplies the dialog; tests script the answers.

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace melko {

struct FileChooserRequest {
    std::string message;                  // what the panel asks for
    std::string prompt;                   // its confirm button
    std::vector<std::string> extensions;  // without the dot; empty: any file
    bool allowsMultipleSelection = false;
    bool operator==(const FileChooserRequest&) const = default;
};

class FileChooser {
public:
    virtual ~FileChooser() = default;
    virtual std::vector<std::string> chooseFiles(const FileChooserRequest& request) = 0;
};

// Tests: answers with the queued selections in turn (cancelled when none is left)
// and records the requests.
class ScriptedFileChooser : public FileChooser {
public:
    void enqueue(std::vector<std::string> selection);
    std::vector<std::string> chooseFiles(const FileChooserRequest& request) override;
    std::vector<FileChooserRequest> requests() const;

private:
    mutable std::mutex m_lock;
    std::deque<std::vector<std::string>> m_answers;
    std::vector<FileChooserRequest> m_requests;
};

}  // namespace melko
