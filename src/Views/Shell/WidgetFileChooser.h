#pragma once
// The open panel of the windowed program: a modal file dialog limited to the asked
// extensions, its message as the title and its prompt on the confirm button.

#include <QPointer>
#include <QWidget>

#include "Platform/FileChooser.h"

namespace melko {

class WidgetFileChooser : public FileChooser {
public:
    explicit WidgetFileChooser(QWidget* parent = nullptr) : m_parent(parent) {}
    std::vector<std::string> chooseFiles(const FileChooserRequest& request) override;

private:
    QPointer<QWidget> m_parent;
};

}  // namespace melko
