#pragma once
// Where the chat asks the user for a file to save to: the system's save dialog,
// run modally; a test gives a chooser that answers at once.

#include <optional>

#include <QString>

class QWidget;

namespace melko {

class FileChooser {
public:
    struct SaveRequest {
        QString title;
        QString message;
        QString suggestedName;
        QString prompt;  // the default button
    };
    virtual ~FileChooser() = default;
    // The chosen path; none when the user cancels.
    virtual std::optional<QString> chooseSaveFile(const SaveRequest& request, QWidget* parent) = 0;
};

// The save dialog, plain text files only.
class DialogFileChooser : public FileChooser {
public:
    std::optional<QString> chooseSaveFile(const SaveRequest& request, QWidget* parent) override;
};

}  // namespace melko
