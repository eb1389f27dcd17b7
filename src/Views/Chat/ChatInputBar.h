#pragma once
// The input strip: a multi-line editor (Return without Shift asks for a send on
// the next event-loop turn when the trimmed text is not blank; Shift+Return and
// keypad Enter break the line; 36 to 100 points high with its text) beside the
// round send/stop button from ChatInputBarModel, pulsing while it is live.

#include <functional>

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QWidget>

#include "Models/Chat/ChatInputBarModel.h"
#include "Views/Chat/ChatTextZoom.h"

class QVariantAnimation;

namespace melko {

class MelkoSurfaceView;

class ChatInputEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr const char* placeholder = "Ask Melko to build, inspect, or modify the session...";
    static constexpr int minimumHeight = 36;
    static constexpr int maximumHeight = 100;

    explicit ChatInputEditor(QWidget* parent = nullptr);
    void setTextZoom(const ChatTextZoom& zoom);
    bool showsPlaceholder() const;
    // The height the text asks for, within 36 and 100: while the placeholder shows,
    // the height of its lines at the field's width.
    int wantedHeight() const;
    // The placeholder's lines all show in the field (otherwise the last one shown ends
    // in an ellipsis).
    bool placeholderFits() const;

Q_SIGNALS:
    // Return with text: runs on the next turn of the event loop.
    void sendRequested();
    // A new width wraps the placeholder on more or fewer lines.
    void wantedHeightChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

Q_SIGNALS:
    void focusChanged(bool focused);

private:
    // Where the placeholder is drawn, in the view's coordinates.
    QRect placeholderRect() const;
    int placeholderHeight(int width) const;
    int m_lastWanted = 0;
};

class ChatPrimaryButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChatPrimaryButton(QWidget* parent = nullptr);
    void setModel(const ChatInputButtonModel& model);
    const ChatInputButtonModel& model() const { return m_model; }
    double scale() const { return m_scale; }
    bool isPulsing() const;
    QSize sizeHint() const override { return {74 + 2 * 22, 74 + 2 * 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // The disc takes the click, not the glow around it.
    bool hitButton(const QPoint& pos) const override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void updatePulse();
    ChatInputButtonModel m_model;
    double m_scale = 1.0;
    double m_pressFade = 1.0;
    QVariantAnimation* m_pulse = nullptr;
};

class ChatInputBar : public QWidget {
    Q_OBJECT
public:
    ChatInputBar(std::function<void()> onSend, std::function<void()> onCancel, const ChatTextZoom& zoom,
                 QWidget* parent = nullptr);

    QString text() const;
    // Sets the editor's text (the pane owns it); the cursor goes to the end.
    void setText(const QString& text);
    void setProcessing(bool isProcessing);
    void setTextZoom(const ChatTextZoom& zoom);
    void focusEditor();

    ChatInputEditor* editor() const { return m_editor; }
    ChatPrimaryButton* button() const { return m_button; }
    ChatInputBarModel model() const;

Q_SIGNALS:
    void textChanged(const QString& text);

private:
    void refresh();
    void buttonAction();

    std::function<void()> m_onSend;
    std::function<void()> m_onCancel;
    bool m_isProcessing = false;
    ChatInputEditor* m_editor;
    MelkoSurfaceView* m_field;
    ChatPrimaryButton* m_button;
};

}  // namespace melko
