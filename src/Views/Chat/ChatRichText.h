#pragma once
// A block of chat text drawn from a text document that holds only what we put in:
// the inline Markdown reader's runs, or plain text. Nothing is ever read as HTML,
// no resource is loaded, and a click on a link opens it only for http and https.
// Wraps to its width (or keeps its lines whole, for code); its height per width is
// kept until the text or the font changes.

#include <memory>
#include <string_view>

#include <QColor>
#include <QFont>
#include <QWidget>

class QTextDocument;

namespace melko {

class ChatRichText : public QWidget {
    Q_OBJECT
public:
    explicit ChatRichText(QWidget* parent = nullptr);
    ~ChatRichText() override;

    // Inline Markdown; shown verbatim when the reader rejects the text.
    void setMarkdown(std::string_view text, const QFont& font, const QColor& color);
    void setPlainText(const QString& text, const QFont& font, const QColor& color);
    // Off: lines break only at the text's own line breaks.
    void setWrapping(bool wrap);

    QString plainText() const;
    QColor color() const { return m_color; }
    // The link under `point`, if it may be opened (http or https).
    QString openableLinkAt(QPoint point) const;
    // Only web links open; every other scheme (file, javascript, custom) does nothing.
    static bool isOpenableLink(const QString& link);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_wrap; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void changedContent();
    void applyWrapMode(bool anywhere);
    double layoutAt(int width) const;

    std::unique_ptr<QTextDocument> m_document;
    QColor m_color;
    bool m_wrap = true;
    int m_idealWidth = 0;
    QSize m_naturalSize;
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = 0;
};

}  // namespace melko
