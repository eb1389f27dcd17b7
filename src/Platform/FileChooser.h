#pragma once
// The open and save panels: the user picks one or several files of given
// extensions to open, or a file to save to. Each runs modally; a cancelled panel
// gives nothing. The windowed program supplies the dialogs; tests script the
// answers. An implementation overrides the panels it offers.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QString>

class QWidget;

namespace melko {

struct FileChooserRequest {
    std::string message;                  // what the panel asks for
    std::string prompt;                   // its confirm button
    std::vector<std::string> extensions;  // without the dot; empty: any file
    bool allowsMultipleSelection = false;
    bool choosesFolders = false;  // folders only, no files
    bool operator==(const FileChooserRequest&) const = default;
};

class FileChooser {
public:
    struct SaveRequest {
        QString title;
        QString message;
        QString suggestedName;
        QString prompt;  // the default button
    };
    virtual ~FileChooser() = default;
    // The chosen files in the panel's order.
    virtual std::vector<std::string> chooseFiles(const FileChooserRequest&) { return {}; }
    // The chosen path to save to.
    virtual std::optional<QString> chooseSaveFile(const SaveRequest&, QWidget*) { return std::nullopt; }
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
