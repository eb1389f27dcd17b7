#pragma once
// The pane scaffold: header (drawn over the rest), content taking the remaining
// space, footer; spacing 8, padded 24 left and right, 12 top, 10 bottom.

#include <QVBoxLayout>
#include <QWidget>

namespace melko {

class PaneLayout : public QWidget {
    Q_OBJECT
public:
    PaneLayout(QWidget* header, QWidget* content, QWidget* footer, QWidget* parent = nullptr);

    QWidget* header() const { return m_header; }
    QWidget* content() const { return m_content; }
    QWidget* footer() const { return m_footer; }

private:
    QWidget* m_header;
    QWidget* m_content;
    QWidget* m_footer;
};

}  // namespace melko
