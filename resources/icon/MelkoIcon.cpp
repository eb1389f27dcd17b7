#include "MelkoIcon.h"

#include <algorithm>
#include <iterator>
#include <map>

#include <QIconEngine>
#include <QPainter>

namespace melko {

namespace {

constexpr int kSizes[] = {16, 24, 32, 48, 64, 128, 256, 512};

// The rendered sizes, each read only when a size near it is asked for: a QIcon
// given the files reads and decodes every one of them at once (the 512-pixel one
// alone takes milliseconds), before the window that shows one is even made.
class RenderedSizesEngine : public QIconEngine {
public:
    QIconEngine* clone() const override { return new RenderedSizesEngine(*this); }
    QString key() const override { return QStringLiteral("MelkoRenderedSizes"); }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int size : kSizes) sizes << QSize(size, size);
        return sizes;
    }

    // As large as asked at most, never larger than the largest rendered size.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = nearest(size);
        QSize actual(side, side);
        if (actual.width() > size.width() || actual.height() > size.height()) actual.scale(size, Qt::KeepAspectRatio);
        return actual;
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return file(nearest(size)).pixmap(size, mode, state);
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QSize pixels = rect.size() * scale;
        painter->drawPixmap(rect, pixmap(pixels, mode, state));
    }

private:
    // The smallest rendered size at least as large as asked, else the largest.
    static int nearest(const QSize& size) {
        const int wanted = std::max(size.width(), size.height());
        for (int side : kSizes)
            if (side >= wanted) return side;
        return kSizes[std::size(kSizes) - 1];
    }

    // One size's file as an icon of its own, which keeps its decoded pixmaps.
    QIcon& file(int side) {
        auto it = m_files.find(side);
        if (it == m_files.end())
            it = m_files.emplace(side, QIcon(QStringLiteral(":/melko/icon/%1.png").arg(side))).first;
        return it->second;
    }

    std::map<int, QIcon> m_files;
};

}  // namespace

QIcon melkoAppIcon() {
    return QIcon(new RenderedSizesEngine);
}

}  // namespace melko
