/*
 * Runs a modal save dialog that starts in the home folder and returns the chosen path, or nullopt
 * if the user cancels.
 */
#include "Views/Chat/FileChooser.h"

#include <QDir>
#include <QFileDialog>

namespace melko {

std::optional<QString> DialogFileChooser::chooseSaveFile(const SaveRequest& request, QWidget* parent) {
    QFileDialog dialog(parent, request.title, QDir::homePath() + QLatin1Char('/') + request.suggestedName);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("Plain text (*.txt)"));
    // Added only to a name without a suffix: "notes" becomes "notes.txt".
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.setLabelText(QFileDialog::Accept, request.prompt);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setToolTip(request.message);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    // Checked before use, since first() needs a non-empty list.
    if (files.isEmpty() || files.first().isEmpty()) return std::nullopt;
    return files.first();
}

}  // namespace melko
