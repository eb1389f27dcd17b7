#pragma once
// Where the chat asks the user for a file to save to: the system's save dialog,
// run modally; a test gives a chooser that answers at once.

#include <optional>

#include <QString>

#include "Platform/FileChooser.h"

namespace melko {

// The save dialog, plain text files only.
class DialogFileChooser : public FileChooser {
public:
    std::optional<QString> chooseSaveFile(const SaveRequest& request, QWidget* parent) override;
};

}  // namespace melko
