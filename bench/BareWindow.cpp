// The yardstick of the windowed application's cold start: a bare QApplication
// showing one empty window, which says "painted" on standard error at its first paint.

#include <cstdio>

#include <QApplication>
#include <QWidget>

namespace {

class Window : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        if (m_painted) return;
        m_painted = true;
        std::fprintf(stderr, "painted\n");
        std::fflush(stderr);
    }

private:
    bool m_painted = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Window window;
    window.resize(900, 480);
    window.show();
    return app.exec();
}
