// Renders the application icon at build time: render-icon <svg> <output folder>.
// Writes the freedesktop icon theme's sizes (hicolor/<n>x<n>/apps/melko.png and the
// scalable source), AppIcon.png for the program's own windows, and AppIcon.icns,
// the bundles' icon (PNG entries under their size codes).

#include <cstdio>

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>

namespace {

// Draws the whole drawing scaled into a square of the given side, so a source that is not square
// would be stretched.
QImage render(QSvgRenderer& svg, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels; without this fill, the parts the drawing leaves
    // open would show leftover memory.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    svg.render(&painter, QRectF(0, 0, size, size));
    // Ends painting first, so no active painter still refers to the image when it is returned.
    painter.end();
    return image;
}

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// True when the file could be opened and took the full byte count; an existing file is replaced.
bool write(const QString& path, const QByteArray& bytes) {
    // QFile does not create folders, so the missing ones on the path are made first.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Icon lengths are stored high byte first: 264 becomes 00 00 01 08.
void appendBigEndian(QByteArray& out, quint32 value) {
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: render-icon <svg> <output folder>\n");
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    QSvgRenderer svg(source);
    if (!svg.isValid()) {
        std::fprintf(stderr, "render-icon: %s is not a drawable SVG\n", argv[1]);
        return 1;
    }
    // Gathers every result with &=, which still evaluates its right side, so one failed file does
    // not stop the later ones.
    bool ok = true;
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512})
        ok &= write(QStringLiteral("%1/hicolor/%2x%2/apps/melko.png").arg(out).arg(size), png(render(svg, size)));
    QFile original(source);
    ok &= original.open(QIODevice::ReadOnly) &&
          write(out + QStringLiteral("/hicolor/scalable/apps/melko.svg"), original.readAll());
    ok &= write(out + QStringLiteral("/AppIcon.png"), png(render(svg, 256)));

    struct Entry {
        const char* type;
        int size;
    };
    const Entry entries[] = {{"icp4", 16},  {"icp5", 32},  {"icp6", 64},  {"ic07", 128},
                             {"ic08", 256}, {"ic09", 512}, {"ic10", 1024}};
    QByteArray body;
    for (const Entry& entry : entries) {
        const QByteArray image = png(render(svg, entry.size));
        body.append(entry.type, 4);
        // The length counts the four type bytes and itself, so a PNG of 100 bytes is stored with
        // 108.
        appendBigEndian(body, quint32(image.size() + 8));
        body.append(image);
    }
    QByteArray icns("icns");
    // The outer length covers this 8-byte header too, so the body has to be complete first.
    appendBigEndian(icns, quint32(body.size() + 8));
    icns.append(body);
    ok &= write(out + QStringLiteral("/AppIcon.icns"), icns);
    if (!ok) std::fprintf(stderr, "render-icon: could not write into %s\n", argv[2]);
    return ok ? 0 : 1;
}
