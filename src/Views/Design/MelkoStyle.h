#pragma once
// The application's widget style: Fusion, with the three push-button looks
// (primary, secondary, accessory) chosen by a property on the button, and the
// stock widgets the screens use (line edits, sliders, scroll bars, focus rings)
// drawn from the theme. No style sheets anywhere. As on the product's own
// platform, "&" in a text is never a mnemonic: every label is drawn as it stands
// and grabs no shortcut. The one exception is a label that names its field's
// mnemonic itself (a label with a buddy, as in Qt's own dialogs): its marker is
// hidden, never drawn as "&".

#include <QPalette>
#include <QProxyStyle>

class QAbstractButton;
class QApplication;

namespace melko {

enum class MelkoButtonStyle { primary, secondary, accessory };

// The property a button carries to be drawn in one of the three looks.
inline constexpr const char* kMelkoButtonStyleProperty = "melkoButtonStyle";
// A system-symbol name drawn before the button's text, in the label colour.
inline constexpr const char* kMelkoButtonSymbolProperty = "melkoButtonSymbol";

void setMelkoButtonStyle(QAbstractButton* button, MelkoButtonStyle style);
// The three named forms the screens call.
inline void compatBorderedProminentButtonStyle(QAbstractButton* button) {
    setMelkoButtonStyle(button, MelkoButtonStyle::primary);
}
inline void compatBorderedButtonStyle(QAbstractButton* button) {
    setMelkoButtonStyle(button, MelkoButtonStyle::secondary);
}
inline void compatAccessoryButtonStyle(QAbstractButton* button) {
    setMelkoButtonStyle(button, MelkoButtonStyle::accessory);
}
void setMelkoButtonSymbol(QAbstractButton* button, const QString& symbolName);
// A turning arc in place of the symbol while `busy` (still when motion is settled).
inline constexpr const char* kMelkoButtonBusyProperty = "melkoButtonBusy";
void setMelkoButtonBusy(QAbstractButton* button, bool busy);
bool melkoButtonBusy(const QAbstractButton* button);

struct ButtonLook {
    double padH;
    double padV;
    double pressedOpacity;
};
ButtonLook buttonLook(MelkoButtonStyle style);

class MelkoStyle : public QProxyStyle {
    Q_OBJECT
public:
    MelkoStyle();
    // The least side of a target the pointer must hit (a button, a menu's title or entry).
    static constexpr int leastTargetSize = 24;

    // Sets the style, the palette and the default font on the application.
    static void install(QApplication& app);
    static QPalette melkoPalette();

    void polish(QWidget* widget) override;
    void unpolish(QWidget* widget) override;
    void polish(QPalette& palette) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette, bool enabled,
                      const QString& text, QPalette::ColorRole textRole = QPalette::NoRole) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget = nullptr) const override;
    // The stock icons widgets take when they are made (a menu bar's overflow button):
    // read from their files when first drawn, so that no picture is decoded (nor the
    // image plug-ins listed) before the window first shows.
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;

private:
    void drawMelkoButton(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;

    // Set when a label with a mnemonic asks how to show it, just before it draws its text.
    mutable bool m_labelMnemonic = false;
};

}  // namespace melko
