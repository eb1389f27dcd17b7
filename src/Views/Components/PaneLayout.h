#pragma once
// The pane scaffold: header (drawn over the rest), content taking the remaining
// space, footer; spacing 8, padded 24 left and right, 12 top, 10 bottom. The
// content asks only for its least height, so what it would like beyond that never
// squeezes the header or the footer. A pane too short for all three at their
// least heights keeps them whole: the header and the content scroll above the
// footer, which stays in view (the chat's input, the session's status and refresh).

#include <QVBoxLayout>
#include <QWidget>

class QScrollArea;

namespace melko {

class PaneLayout : public QWidget {
    Q_OBJECT
public:
    PaneLayout(QWidget* header, QWidget* content, QWidget* footer, QWidget* parent = nullptr);

    QWidget* header() const { return m_header; }
    QWidget* content() const { return m_content; }
    QWidget* footer() const { return m_footer; }
    // What scrolls when the pane is too short: the header and the content.
    QScrollArea* scrollArea() const { return m_scroll; }

private:
    QWidget* m_header;
    QWidget* m_content;
    QWidget* m_footer;
    QScrollArea* m_scroll;
    QWidget* m_page;
};

}  // namespace melko
