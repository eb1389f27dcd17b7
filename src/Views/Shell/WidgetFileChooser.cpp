/*
 * Builds a modal Qt file dialog from the request, runs it, and returns the accepted paths as
 * strings, or an empty list when the user cancels.
 */
#include "Views/Shell/WidgetFileChooser.h"

#include <QFileDialog>

namespace melko {

std::vector<std::string> WidgetFileChooser::chooseFiles(const FileChooserRequest& request) {
    QFileDialog dialog(m_parent, QString::fromStdString(request.message));
    if (request.choosesFolders) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog.setFileMode(request.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // An empty prompt leaves the dialog's own button label in place.
    if (!request.prompt.empty()) dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
    if (!request.extensions.empty()) {
        QStringList patterns;
        for (const std::string& ext : request.extensions)
            patterns << QStringLiteral("*.") + QString::fromStdString(ext);
        // All patterns go into one filter, so "wav" and "aif" give "*.wav *.aif" and both kinds
        // are listed together.
        dialog.setNameFilter(patterns.join(QLatin1Char(' ')));
    }
    std::vector<std::string> chosen;
    if (dialog.exec() != QDialog::Accepted) return chosen;
    for (const QString& file : dialog.selectedFiles()) chosen.push_back(file.toStdString());
    return chosen;
}

}  // namespace melko
