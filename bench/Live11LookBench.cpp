// One Live 11 look (capture, 2x scaling, text recognition, observations) against
// Tesseract alone on the same frame: the look may cost at most 1.3x. The frame is
// a Preferences page drawn with Qt; the capture is an XGetImage of the same size
// from an X display of the run's own (Xvfb; without it, no capture). Run:
// build/release/bin/live11-bench.

#include <benchmark/benchmark.h>

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include "BudgetReport.h"
#include "Platform/Automation/Live11Screen.h"
#include "SealedRun.h"

namespace {

// Drawn once, on the first call; later calls share the same pixels, so both benchmarks read an
// identical page. Drawing text needs the QGuiApplication, so the first call must come after main
// has made it.
const QImage& frame() {
    static const QImage image = [] {
        QImage out(760, 520, QImage::Format_RGB32);
        out.fill(QColor(0xe6, 0xe6, 0xe6));
        QPainter painter(&out);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(15);
        painter.setFont(font);
        painter.setPen(Qt::black);
        const char* tabs[] = {"Look", "Feel", "Audio",  "Link",    "Tempo",
                              "MIDI", "File", "Folder", "Library", "Plug-Ins"};
        for (int i = 0; i < 10; ++i) painter.drawText(20, 30 + i * 44, QString::fromLatin1(tabs[i]));
        painter.drawText(210, 40, QStringLiteral("Control Surface"));
        painter.drawText(420, 40, QStringLiteral("Input"));
        painter.drawText(540, 40, QStringLiteral("Output"));
        for (int r = 0; r < 6; ++r) {
            // Baselines run from 95 to 95 + 5 * 52 = 355, inside the 520-pixel height.
            const int y = 95 + r * 52;
            painter.drawText(180, y, QString::number(r + 1));
            painter.drawText(240, y, r == 0 ? QStringLiteral("Melko") : QStringLiteral("None"));
            painter.drawText(430, y, QStringLiteral("None"));
            painter.drawText(550, y, QStringLiteral("None"));
            painter.drawText(670, y, QStringLiteral("Dump"));
        }
        return out;
    }();
    return image;
}

// XGetImage of a frame-sized area, as a look captures the window; nothing without a display.
void capture(Display* display) {
    if (!display) return;
    // The pixels are thrown away: recognition reads the Qt frame, and this call adds only the cost
    // of a capture. The area must lie inside the root window; 760x520 fits the 1280x800 screen
    // that PrivateDisplay asks for.
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, 760, 520, AllPlanes, ZPixmap);
    if (image) XDestroyImage(image);
}

void BM_Live11Look(benchmark::State& state) {
    const QImage& image = frame();
    // A null name means the DISPLAY variable, which PrivateDisplay sets before the benchmarks run.
    Display* display = XOpenDisplay(nullptr);
    std::size_t lines = 0;
    for (auto _ : state) {
        capture(display);
        // The stride goes along because the length of a QImage row is not defined by its width
        // alone; here it is 760 * 4 = 3040 bytes.
        const auto observations = melko::recognizeText(image.constBits(), image.width(), image.height(),
                                                       static_cast<int>(image.bytesPerLine()));
        lines = observations.size();
        benchmark::DoNotOptimize(observations);
    }
    state.counters["lines"] = static_cast<double>(lines);
    // 0 marks a run whose time holds no capture, so it is not comparable with one that reports 1.
    state.counters["captured"] = display ? 1 : 0;
    if (display) XCloseDisplay(display);
}
BENCHMARK(BM_Live11Look)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_TesseractAlone(benchmark::State& state) {
    // Scaled once, outside the timed loop, to 1520x1040: the baseline pays for recognition only,
    // while the look pays for its scaling on each pass.
    const QImage scaled = frame().scaled(frame().size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    Pix* pix = pixCreate(scaled.width(), scaled.height(), 32);
    for (int y = 0; y < scaled.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(scaled.constScanLine(y));
        for (int x = 0; x < scaled.width(); ++x)
            composeRGBPixel(qRed(row[x]), qGreen(row[x]), qBlue(row[x]), pixGetData(pix) + y * pixGetWpl(pix) + x);
    }
    tesseract::TessBaseAPI api;
    api.SetVariable("debug_file", "/dev/null");
    if (api.Init(nullptr, "eng") != 0) {
        state.SkipWithError("no Tesseract \"eng\" data");
        pixDestroy(&pix);
        return;
    }
    api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    for (auto _ : state) {
        api.SetImage(pix);
        // Has to follow SetImage, since the resolution belongs to the image just set.
        api.SetSourceResolution(144);
        api.Recognize(nullptr);
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        benchmark::DoNotOptimize(it.get());
        api.Clear();
    }
    pixDestroy(&pix);
}
BENCHMARK(BM_TesseractAlone)->Unit(benchmark::kMillisecond)->MinTime(3);

// Xvfb on a display number it picks itself (-displayfd), as DISPLAY while it runs.
class PrivateDisplay {
public:
    PrivateDisplay() {
        // Xvfb writes the number it picked to descriptor 1, its standard output, which QProcess
        // pipes back here.
        m_server.start(
            QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
             QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_server.waitForStarted(5000)) return;
        QByteArray said;
        QElapsedTimer waited;
        waited.start();
        // The number may arrive in pieces, so reading goes on until the newline. One silent second
        // or about ten seconds in all ends the wait.
        while (!said.contains('\n') && waited.elapsed() < 10000 && m_server.waitForReadyRead(1000))
            said += m_server.readAllStandardOutput();
        bool number = false;
        const int n = said.trimmed().toInt(&number);
        // "5\n" becomes ":5"; empty or partial non-numeric output leaves DISPLAY as it was.
        if (number && n >= 0) qputenv("DISPLAY", ":" + QByteArray::number(n));
    }
    // Asks first and kills only after five seconds; the second wait lets QProcess collect the
    // killed server.
    ~PrivateDisplay() {
        if (m_server.state() == QProcess::NotRunning) return;
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }

private:
    QProcess m_server;
};

}  // namespace

int main(int argc, char** argv) {
    melko::bench::SealedRun sealed;
    // Read when QGuiApplication is constructed, so it must be set before; with it Qt needs no X
    // display of its own.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Lives until runBenchmarks has returned, so the server outlasts each connection the
    // benchmarks open.
    const PrivateDisplay display;
    return melko::bench::runBenchmarks(argc, argv);
}
