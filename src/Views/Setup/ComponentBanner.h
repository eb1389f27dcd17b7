#pragma once
// The frame the component update and restart banners share: a warning-tinted
// plate (fill 0.15, 1-point outline 0.3, radius 20) holding a row of symbol,
// message, action button and an optional trailing control, and below it the
// error line. Draws nothing and takes no space while hidden.

#include <optional>
#include <string>

#include <QColor>
#include <QWidget>

class QHBoxLayout;
class QPushButton;

namespace melko {

class MelkoText;

class ComponentBanner : public QWidget {
    Q_OBJECT
public:
    QPushButton* actionButton() const { return m_action; }
    // The error line; hidden while there is no message.
    MelkoText* errorLine() const { return m_error; }
    MelkoText* messageText() const { return m_message; }
    // Whether the action button shows its spinner (and is disabled).
    bool showsBusy() const { return m_busy; }

protected:
    ComponentBanner(const QString& symbol, const QString& message, const QString& actionTitle, const QColor& errorColor,
                    QWidget* parent);

    QHBoxLayout* row() const { return m_row; }
    // The action button's spinner in place of its title, and disabled, or not.
    void setBusy(bool busy);
    void setErrorText(const std::optional<std::string>& message);

    void paintEvent(QPaintEvent* event) override;

private:
    QString m_actionTitle;
    QHBoxLayout* m_row = nullptr;
    MelkoText* m_message = nullptr;
    QPushButton* m_action = nullptr;
    MelkoText* m_error = nullptr;
    bool m_busy = false;
};

}  // namespace melko
