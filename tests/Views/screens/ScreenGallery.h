#pragma once
// The screen gallery: every registered screen in each of its states, rendered
// offscreen with motion settled into <screen>-<state>.png. A screen registers
// itself from its own file in tests/Views/screens/:
//
//   static const bool registered = melko::screens::registerScreen("sidebar-hints", {
//       {"chat", {280, 220}, [] { return new SomeWidget(...); }},
//   });

#include <functional>
#include <string>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QSize>
#include <QString>
#include <QWidget>

#include "Platform/Install/InstallerRecords.h"

namespace melko::fakelive {
struct LiveSet;
}

namespace melko::screens {

// Names as a producer's set has them, long enough to test the rows that show them:
// the tracks, returns and devices of fake-live's demo set renamed.
void useRealisticNames(fakelive::LiveSet& set);

struct ScreenState {
    QString state;
    QSize size;  // empty: the size the widget was given, else its own size hint
    std::function<QWidget*()> make;
};

struct Screen {
    QString name;
    std::vector<ScreenState> states;
};

// The width the banner pictures are drawn at.
constexpr int bannerWidth = 860;

// A found copy of Live, as the installation rows and pickers show it.
AbletonInstallation installation(std::string name, std::string path, std::vector<int> pids);

bool registerScreen(const QString& name, std::vector<ScreenState> states);
const std::vector<Screen>& registeredScreens();

// Renders one state; a null image and `error` set when it failed. `cut`, when
// given, says what the picture shows cut (empty when nothing).
QImage render(const ScreenState& state, QString* error, QString* cut = nullptr);
// True when every pixel has the same colour.
bool isOneColour(const QImage& image);

// Turns the event loop until `done` holds or `ms` pass: a picture waits for its
// state, and one whose state never comes is still drawn, as it is.
void settle(const std::function<bool()>& done, int ms = 3000);

// A widget drawn by a function, for pictures of painter-level parts.
class PaintedWidget : public QWidget {
public:
    explicit PaintedWidget(std::function<void(QPainter&, QSize)> paint, QSize hint = {});
    QSize sizeHint() const override { return m_hint.isEmpty() ? QWidget::sizeHint() : m_hint; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::function<void(QPainter&, QSize)> m_paint;
    QSize m_hint;
};

}  // namespace melko::screens
