#include "Views/Design/SurfacePainter.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include <QPainter>

namespace melko {

namespace {

constexpr int kShadowCacheLimit = 256;

struct ShadowKey {
    int width;
    int height;
    int radiusTenths;
    int blurTenths;
    QRgb color;
    bool operator==(const ShadowKey&) const = default;
};

struct ShadowKeyHash {
    std::size_t operator()(const ShadowKey& k) const {
        std::size_t h = std::hash<int>()(k.width);
        for (std::size_t v :
             {std::size_t(k.height), std::size_t(k.radiusTenths), std::size_t(k.blurTenths), std::size_t(k.color)})
            h = h * 1000003u ^ v;
        return h;
    }
};

struct ShadowCache {
    std::mutex mutex;
    std::unordered_map<ShadowKey, std::pair<QImage, int>, ShadowKeyHash> images;
    int blurs = 0;
};

ShadowCache& cache() {
    static ShadowCache instance;
    return instance;
}

// One pass of a running box sum over a line of alpha values.
void boxLine(const uchar* in, uchar* out, int length, int stride, int radius) {
    const int window = 2 * radius + 1;
    int sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += in[std::clamp(i, 0, length - 1) * stride];
    for (int i = 0; i < length; ++i) {
        out[i * stride] = uchar(sum / window);
        const int add = std::min(i + radius + 1, length - 1);
        const int drop = std::max(i - radius, 0);
        sum += in[add * stride] - in[drop * stride];
    }
}

// The radius of each of the three box passes that stand for a Gaussian of `sigma`.
int boxRadius(double sigma) {
    return std::max(1, int(std::lround(std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0) / 2.0)));
}

// Three box passes each way approximate a Gaussian of sigma `sigma`.
void blurAlphaImage(QImage& image, double sigma) {
    if (sigma <= 0.1) return;
    const int radius = boxRadius(sigma);
    const int w = image.width();
    const int h = image.height();
    const int bpl = int(image.bytesPerLine());
    std::vector<uchar> line(static_cast<std::size_t>(std::max(w, h)));
    std::vector<uchar> column(static_cast<std::size_t>(h));
    uchar* bits = image.bits();
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            uchar* row = bits + std::ptrdiff_t(y) * bpl;
            boxLine(row, line.data(), w, 1, radius);
            std::copy(line.begin(), line.begin() + w, row);
        }
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y) column[std::size_t(y)] = bits[std::ptrdiff_t(y) * bpl + x];
            boxLine(column.data(), line.data(), h, 1, radius);
            for (int y = 0; y < h; ++y) bits[std::ptrdiff_t(y) * bpl + x] = line[std::size_t(y)];
        }
    }
}

// The band between the outline inset by `from` and by `from + width`.
QPainterPath ring(const QRectF& rect, double cornerRadius, double from, double width) {
    QPainterPath path =
        SurfacePainter::outline(rect.adjusted(from, from, -from, -from), std::max(0.0, cornerRadius - from));
    const double to = from + width;
    if (rect.width() > 2 * to && rect.height() > 2 * to)
        path.addPath(SurfacePainter::outline(rect.adjusted(to, to, -to, -to), std::max(0.0, cornerRadius - to)));
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

int blurExtent(double blur) {
    return int(std::ceil(blur)) + 2;
}

// The part of a thin horizontal bar inside a rounded rectangle (empty when none).
QRectF cutToRounded(const QRectF& shape, double cornerRadius, const QRectF& bar) {
    if (bar.top() < shape.top() || bar.bottom() > shape.bottom()) {
        const QRectF kept = bar.intersected(shape);
        if (kept.height() <= 0) return {};
        return cutToRounded(shape, cornerRadius, kept);
    }
    const double r = std::clamp(cornerRadius, 0.0, std::min(shape.width(), shape.height()) / 2.0);
    // The bar's edge nearest the outside decides how far the corner pushes in.
    const double d = std::min(bar.top() - shape.top(), shape.bottom() - bar.bottom());
    double inset = 0;
    if (d < r) {
        const double dy = r - d;
        inset = r - std::sqrt(std::max(0.0, r * r - dy * dy));
    }
    const double left = std::max(bar.left(), shape.left() + inset);
    const double right = std::min(bar.right(), shape.right() - inset);
    if (right <= left) return {};
    return QRectF(left, bar.top(), right - left, bar.height());
}

void fillLineInside(QPainter& painter, const QRectF& shape, double cornerRadius, const QRectF& bar,
                    const QColor& color) {
    const QRectF kept = cutToRounded(shape, cornerRadius, bar);
    if (!kept.isEmpty()) painter.fillRect(kept, color);
}

}  // namespace

QPainterPath SurfacePainter::outline(const QRectF& rect, double cornerRadius) {
    QPainterPath path;
    const double r = std::clamp(cornerRadius, 0.0, std::min(rect.width(), rect.height()) / 2.0);
    if (r <= 0) path.addRect(rect);
    else path.addRoundedRect(rect, r, r);
    return path;
}

void SurfacePainter::paintFocusRing(QPainter& painter, const QRectF& box, double cornerRadius) {
    painter.save();
    painter.setOpacity(1);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    const double line = focusRingWidth / 2;
    const std::pair<double, const QColor*> lines[] = {{line / 2, &MelkoTheme::focusRing()},
                                                      {line * 1.5, &MelkoTheme::focusRingShade()}};
    for (const auto& [inset, color] : lines) {
        painter.setPen(QPen(*color, line));
        painter.drawPath(outline(box.adjusted(inset, inset, -inset, -inset), std::max(cornerRadius - inset, 0.0)));
    }
    painter.restore();
}

QMargins SurfacePainter::shadowMargins(const ShadowStyle& shadow) {
    const int extent = blurExtent(shadow.radius);
    const int y = int(std::ceil(shadow.y));
    return QMargins(extent, std::max(0, extent - y), extent, extent + std::max(0, y));
}

namespace {

// Where a large plate's shadow is the same from row to row (column to column): a
// plate side longer than `core` holds a stretch where neither a corner nor the blur's
// reach from it shows, from `margin + reach` on.
struct StraightStretch {
    int reach = 0;
    int core = 0;
};

StraightStretch straightStretch(QSize size, double cornerRadius, double blur) {
    const double corner = std::clamp(cornerRadius, 0.0, std::min(size.width(), size.height()) / 2.0);
    const double sigma = blur / 2.0;
    const int blurReach = sigma <= 0.1 ? 0 : 3 * boxRadius(sigma);
    const int reach = int(std::ceil(corner)) + blurReach + 2;
    return {reach, 2 * reach + 1};
}

// Column (row) `at` of a side `length` long taken from a side `shortLength` long
// whose middle, from `from` on, is one repeated column.
int stretchedSource(int at, int length, int shortLength, int from) {
    if (length == shortLength || at < from) return at;
    const int tail = shortLength - from - 1;
    return at >= length - tail ? at - (length - shortLength) : from;
}

// The shadow of a plate of `size`, `m` margin, from that of a shorter plate whose
// straight middle repeats.
QImage stretched(const QImage& small, QSize size, int m, int from) {
    QImage image(size.width() + 2 * m, size.height() + 2 * m, QImage::Format_ARGB32_Premultiplied);
    const int width = image.width();
    const int smallWidth = small.width();
    const int tail = smallWidth - from - 1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(
            small.constScanLine(stretchedSource(y, image.height(), small.height(), from)));
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        if (width == smallWidth) {
            std::copy(in, in + width, out);
            continue;
        }
        std::copy(in, in + from, out);
        std::fill(out + from, out + width - tail, in[from]);
        std::copy(in + smallWidth - tail, in + smallWidth, out + width - tail);
    }
    return image;
}

}  // namespace

QImage SurfacePainter::shadowImage(QSize size, double cornerRadius, double blur, const QColor& color, int* margin) {
    const int m = blurExtent(blur);
    if (margin) *margin = m;
    if (size.isEmpty() || !color.isValid() || color.alpha() == 0) return {};
    ShadowCache& c = cache();
    const ShadowKey key{size.width(), size.height(), int(std::lround(cornerRadius * 10)), int(std::lround(blur * 10)),
                        color.rgba()};
    {
        std::lock_guard lock(c.mutex);
        auto found = c.images.find(key);
        if (found != c.images.end()) return found->second.first;
    }
    // A window-sized plate took some 25 ms to blur whole, again at every size a
    // resize passes through; its straight middle is the same row after row.
    const StraightStretch straight = straightStretch(size, cornerRadius, blur);
    const QSize core(std::min(size.width(), straight.core), std::min(size.height(), straight.core));
    if (core != size) {
        const QImage image = stretched(shadowImage(core, cornerRadius, blur, color), size, m, m + straight.reach);
        std::lock_guard lock(c.mutex);
        if (c.images.size() >= kShadowCacheLimit) c.images.clear();
        c.images.emplace(key, std::make_pair(image, m));
        return image;
    }
    return blurredShadow(size, cornerRadius, blur, color);
}

QImage SurfacePainter::blurredShadow(QSize size, double cornerRadius, double blur, const QColor& color) {
    const int m = blurExtent(blur);
    if (size.isEmpty() || !color.isValid() || color.alpha() == 0) return {};
    ShadowCache& c = cache();
    const ShadowKey key{size.width(), size.height(), int(std::lround(cornerRadius * 10)), int(std::lround(blur * 10)),
                        color.rgba()};
    QImage mask(size.width() + 2 * m, size.height() + 2 * m, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawPath(outline(QRectF(m, m, size.width(), size.height()), cornerRadius));
    }
    // A shadow "radius" is read as twice the Gaussian's sigma.
    blurAlphaImage(mask, blur / 2.0);
    QImage image(mask.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    {
        QPainter p(&image);
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, mask);
    }
    std::lock_guard lock(c.mutex);
    ++c.blurs;
    if (c.images.size() >= kShadowCacheLimit) c.images.clear();
    c.images.emplace(key, std::make_pair(image, m));
    return image;
}

int SurfacePainter::shadowBlurCount() {
    std::lock_guard lock(cache().mutex);
    return cache().blurs;
}

void SurfacePainter::clearShadowCache() {
    std::lock_guard lock(cache().mutex);
    cache().images.clear();
}

void SurfacePainter::paintShadow(QPainter& painter, const QRectF& rect, double cornerRadius,
                                 const ShadowStyle& shadow) {
    if (!shadow.color.isValid() || shadow.color.alpha() == 0 || rect.isEmpty()) return;
    int m = 0;
    const QSize size(int(std::lround(rect.width())), int(std::lround(rect.height())));
    const QImage image = shadowImage(size, cornerRadius, shadow.radius, shadow.color, &m);
    if (image.isNull()) return;
    painter.drawImage(QPointF(rect.left() - m, rect.top() - m + shadow.y), image);
}

namespace {

// Every layer of a surface, drawn with vector paths (the slow part, cached below).
void drawLayers(QPainter& painter, const QRectF& rect, double cornerRadius, const SurfaceSpec& spec) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = SurfacePainter::outline(rect, cornerRadius);
    painter.setPen(Qt::NoPen);
    painter.setBrush(spec.fill.over(rect));
    painter.drawPath(shape);

    // Strokes are filled rings between two outlines: much cheaper than stroking.
    // A panel shows only the inner half of its border; a control shows it whole.
    const double bw = spec.borderWidth;
    painter.setBrush(spec.border);
    painter.drawPath(ring(rect, cornerRadius, spec.clipsToOutline ? 0.0 : -bw / 2, spec.clipsToOutline ? bw / 2 : bw));
    if (spec.innerSeam) {
        painter.setBrush(*spec.innerSeam);
        painter.drawPath(ring(rect, cornerRadius, 3.6, 0.8));
    }

    // Rails and scan lines are cut to the outline by arithmetic: a clip path
    // would cost many times the whole panel.
    painter.setPen(Qt::NoPen);
    if (spec.rails) {
        const QRectF area = rect.adjusted(6, 5, -6, -5);
        if (area.height() >= 2) {
            fillLineInside(painter, rect, cornerRadius, QRectF(area.left(), area.top(), area.width(), 1),
                           spec.rails->top);
            fillLineInside(painter, rect, cornerRadius, QRectF(area.left(), area.bottom() - 1, area.width(), 1),
                           spec.rails->bottom);
        }
    }
    if (spec.scanLines) {
        const QRectF block(rect.left(), rect.center().y() - 33, rect.width(), 66);
        const QColor line = withOpacity(Qt::white, 0.015);
        for (int i = 0; i < 10; ++i) {
            const QRectF bar(block.left() + 8, block.top() + 10 + i * 5, block.width() - 16, 1);
            // Inside both the panel and the block's own rounded shape.
            const QRectF inBlock = cutToRounded(block, cornerRadius, bar);
            if (!inBlock.isEmpty()) fillLineInside(painter, rect, cornerRadius, inBlock, line);
        }
    }

    // The edge highlight fades from the top-leading corner to nothing at the
    // diagonal through the other two corners, and stays inside the outline.
    if (spec.highlightOpacity > 0) {
        const double w = rect.width();
        const double h = rect.height();
        const double t = w * h / (w * w + h * h);
        QLinearGradient mask(rect.topLeft(), rect.topLeft() + QPointF(h * t, w * t));
        mask.setColorAt(0, withOpacity(Qt::white, spec.highlightOpacity));
        mask.setColorAt(1, withOpacity(Qt::white, 0));
        painter.setBrush(mask);
        painter.drawPath(ring(rect, cornerRadius, 0.0, 0.5 + spec.highlightBlur));
    }
    painter.restore();
}

// Antialiased strokes cost many times a fill, so a drawn surface is kept as an
// image per size, corner radius, pixel ratio and spec, and reused.
constexpr int kPlatePad = 2;
constexpr int kPlateCacheLimit = 192;
constexpr qsizetype kPlateCacheBytes = 64 * 1024 * 1024;
// A surface this tall (a long reply's bubble, growing with each frame of its
// stream) is drawn directly, only where it is repainted: an image of it would be
// drawn whole at every new height and held in the cache.
constexpr double kTallestCachedPlate = 1600;

QByteArray plateKey(QSizeF size, double radius, double ratio, const SurfaceSpec& spec) {
    QByteArray key;
    auto add = [&](double v) { key += QByteArray::number(std::lround(v * 100)) + ','; };
    auto addColor = [&](const QColor& c) { key += QByteArray::number(qulonglong(c.rgba64())) + ','; };
    add(size.width());
    add(size.height());
    add(radius);
    add(ratio);
    for (const QColor& c : spec.fill.colors) addColor(c);
    add(spec.fill.startPoint.x());
    add(spec.fill.startPoint.y());
    add(spec.fill.endPoint.x());
    add(spec.fill.endPoint.y());
    addColor(spec.border);
    add(spec.borderWidth);
    addColor(spec.innerSeam.value_or(Qt::transparent));
    add(spec.innerSeam ? 1 : 0);
    addColor(spec.rails ? spec.rails->top : QColor(Qt::transparent));
    addColor(spec.rails ? spec.rails->bottom : QColor(Qt::transparent));
    add(spec.rails ? 1 : 0);
    add(spec.highlightOpacity);
    add(spec.highlightBlur);
    add(spec.scanLines ? 1 : 0);
    add(spec.clipsToOutline ? 1 : 0);
    return key;
}

QImage plateImage(QSizeF size, double radius, double ratio, const SurfaceSpec& spec) {
    static std::mutex mutex;
    static std::unordered_map<QByteArray, QImage> plates;
    static qsizetype bytes = 0;
    const QByteArray key = plateKey(size, radius, ratio, spec);
    {
        std::lock_guard lock(mutex);
        const auto found = plates.find(key);
        if (found != plates.end()) return found->second;
    }
    QImage image(int(std::ceil((size.width() + 2 * kPlatePad) * ratio)),
                 int(std::ceil((size.height() + 2 * kPlatePad) * ratio)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        drawLayers(painter, QRectF(kPlatePad, kPlatePad, size.width(), size.height()), radius, spec);
    }
    std::lock_guard lock(mutex);
    if (plates.size() >= kPlateCacheLimit || bytes + image.sizeInBytes() > kPlateCacheBytes) {
        plates.clear();
        bytes = 0;
    }
    if (plates.emplace(key, image).second) bytes += image.sizeInBytes();
    return image;
}

}  // namespace

void SurfacePainter::paint(QPainter& painter, const QRectF& rect, double cornerRadius, const SurfaceSpec& spec,
                           bool withShadow) {
    if (rect.width() <= 0 || rect.height() <= 0) return;
    if (withShadow) paintShadow(painter, rect, cornerRadius, spec.shadow);
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const double scale = std::max(std::abs(painter.worldTransform().m11()), std::abs(painter.worldTransform().m22()));
    // Scaled or rotated painters draw the layers directly.
    if (!painter.worldTransform().isAffine() || painter.worldTransform().isRotating() || std::abs(scale - 1.0) > 1e-6 ||
        rect.height() > kTallestCachedPlate || rect.width() * rect.height() > 2000.0 * kTallestCachedPlate) {
        drawLayers(painter, rect, cornerRadius, spec);
        return;
    }
    const QImage plate = plateImage(rect.size(), cornerRadius, ratio, spec);
    painter.drawImage(rect.topLeft() - QPointF(kPlatePad, kPlatePad), plate);
}

void SurfacePainter::paintSkinnedButtonPlate(QPainter& painter, const QRectF& rect, MelkoPanelStyle style,
                                             bool isPressed, bool withShadow) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(painter.opacity() * (isPressed ? 0.9 : 1.0));
    paint(painter, rect, 14, panelSpec(style, true, MelkoTheme::accent()), withShadow);
    painter.setOpacity(painter.opacity() / (isPressed ? 0.9 : 1.0));
    if (style != MelkoPanelStyle::accent) {
        painter.setPen(QPen(withOpacity(Qt::white, 0.08), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(outline(rect.adjusted(4.5, 4.5, -4.5, -4.5), 10));
        const QRectF lines = rect.adjusted(6, 5, -6, -5);
        fillLineInside(painter, rect, 14, QRectF(lines.left(), lines.top(), lines.width(), 1),
                       withOpacity(Qt::white, isPressed ? 0.04 : 0.10));
        fillLineInside(painter, rect, 14, QRectF(lines.left(), lines.bottom() - 1, lines.width(), 1),
                       withOpacity(Qt::black, isPressed ? 0.24 : 0.34));
    }
    painter.restore();
}

}  // namespace melko
