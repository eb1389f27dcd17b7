/*
 * Builds the whole card once in the constructor and afterwards only repaints and resizes its
 * graphs. Each shown issue becomes a section whose texts and tones come from MixIssueGraphModel,
 * with a canvas that calls paintGraph behind a row of tick labels. The canvas is outside the
 * layout, so eventFilter copies the graph widget's size to it through the pairs in m_canvases.
 * Graph, labels and legend must agree on the display range, the track order and the limit of three
 * tracks.
 */
#include "Views/Chat/MixIssueVisualizationCard.h"

#include <cmath>

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "Views/Chat/AccessibilitySettings.h"
#include "Views/Chat/ChatViewParts.h"
#include "Views/Chat/MixIssueGraphModel.h"
#include "Views/Components/MelkoPanel.h"
#include "Views/Components/MelkoText.h"
#include "Views/Design/MelkoTheme.h"

namespace melko {

namespace G = MixIssueGraphModel;

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QColor toneColor(G::Tone tone) {
    switch (tone) {
    case G::Tone::error: return MelkoTheme::error();
    case G::Tone::teal: return MelkoTheme::teal();
    case G::Tone::warning: return MelkoTheme::warning();
    case G::Tone::success: return MelkoTheme::success();
    case G::Tone::textTertiary: return MelkoTheme::textTertiary();
    }
    return MelkoTheme::teal();
}

// The widget is made without a parent; the caller must put it in a layout, which hands it to the
// widget that layout belongs to.
MelkoText* text(const std::string& value, const QFont& font, const QColor& color) {
    return new MelkoText(qs(value), font, color);
}

// The section's rounded well with its severity outline.
class IssueSection : public QWidget {
public:
    explicit IssueSection(QColor severity) : m_severity(std::move(severity)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset centres the one-pixel outline on whole pixels and keeps it from
        // being clipped at the widget's edge.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(path, withOpacity(MelkoTheme::backgroundWell(), 0.74));
        painter.setPen(QPen(withOpacity(m_severity, 0.24), 1));
        painter.drawPath(path);
    }

private:
    QColor m_severity;
};

QWidget* legendSwatch(int index) {
    const QColor colour = toneColor(G::trackTone(index));
    // The setting is read when the card is built, so a swatch keeps its form until a new card is
    // made. The numbered form lets tracks be told apart in the legend without relying on colour.
    if (!AccessibilitySettings::differentiateWithoutColor()) {
        auto* swatch = new ColorBar(colour, 13, 7, 3);
        return swatch;
    }
    const int number = index + 1;
    // Colour and number are captured by value because painting happens after this function has
    // returned.
    auto* swatch = new PaintedBox([colour, number](QPainter& p, const QRectF& r) {
        QPainterPath path;
        path.addRoundedRect(r, 3, 3);
        p.fillPath(path, withOpacity(colour, 0.95));
        p.setPen(MelkoTheme::backgroundBase());
        p.setFont(MelkoTheme::systemFont(8, QFont::Bold));
        p.drawText(r, Qt::AlignCenter, QString::number(number));
    });
    swatch->setFixedSize(13, 13);
    return swatch;
}

}  // namespace

void MixIssueVisualizationCard::paintGraph(QPainter& painter, const QRectF& box,
                                           const MixIssueVisualization::Issue& issue) {
    const G::DisplayRange range = G::displayRange(issue.frequencyRange.lowHz, issue.frequencyRange.highHz);
    // plotRect works from a zero origin, so the result is moved to wherever the box lies. For the
    // card's graph height of 118 the plot is 88 high and ends 98 below the box's top.
    const QRectF plot = G::plotRect(box.width(), box.height()).translated(box.topLeft());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(MelkoTheme::separator(), 1));
    for (double tick : G::ticks(range)) {
        const double x = plot.left() + G::position(tick, range) * plot.width();
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
    const double xLow = plot.left() + G::position(issue.frequencyRange.lowHz, range) * plot.width();
    const double xHigh = plot.left() + G::position(issue.frequencyRange.highHz, range) * plot.width();
    QPainterPath band;
    // The edges may arrive in reverse order, hence the minimum and the absolute difference, and a
    // very narrow band still gets 2 points of width. In a box 300 wide, 200 to 400 Hz runs from x
    // of about 106 to 168.
    band.addRoundedRect(QRectF(std::min(xLow, xHigh), plot.top(), std::max(std::abs(xHigh - xLow), 2.0), plot.height()),
                        4, 4);
    painter.fillPath(band, withOpacity(MelkoTheme::warning(), 0.12));
    painter.setPen(QPen(withOpacity(MelkoTheme::warning(), 0.34), 1));
    painter.drawPath(band);
    // Three matches the number of distinct tones and curve shifts, and the legend loop below stops
    // at the same count.
    const int curves = int(std::min<std::size_t>(issue.tracks.size(), 3));
    for (int k = 0; k < curves; ++k) {
        const std::vector<QPointF> points = G::curvePoints(issue, k, plot, range);
        QPainterPath stroke(points.front());
        for (std::size_t i = 1; i < points.size(); ++i) stroke.lineTo(points[i]);
        // The filled shape needs its own path, because it runs down to the baseline at both ends.
        // Stroking that path would also outline the sides and the bottom, so the curve itself
        // stays open.
        QPainterPath fill(QPointF(points.front().x(), plot.bottom()));
        for (const QPointF& p : points) fill.lineTo(p);
        fill.lineTo(points.back().x(), plot.bottom());
        fill.closeSubpath();
        const QColor colour = toneColor(G::trackTone(k));
        painter.fillPath(fill, withOpacity(colour, 0.15));
        painter.strokePath(stroke, QPen(withOpacity(colour, 0.95), 1.5));
    }
    painter.setPen(QPen(withOpacity(MelkoTheme::textTertiary(), 0.52), 1));
    // The baseline comes last so that the translucent fills do not tint it.
    painter.drawLine(QPointF(plot.left(), plot.bottom()), QPointF(plot.right(), plot.bottom()));
    painter.restore();
}

MixIssueVisualizationCard::MixIssueVisualizationCard(const MixIssueVisualization& v, const ChatTextZoom& zoom,
                                                     int issueLimit, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("MixIssueVisualizationCard"));
    auto* outer = vbox(this, 0);
    auto* panel = new MelkoPanel(MelkoPanelStyle::display, false, 12, 8);
    outer->addWidget(panel);
    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    // The column joins the panel's layout before it is filled, so widgets and layouts added later
    // find their parent through it.
    panel->contentLayout()->addLayout(column);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(text("Spectrum / Mix Issues", zoom.font(11, QFont::Bold), MelkoTheme::textPrimary()));
    titles->addWidget(text(G::headerSubtitle(v), zoom.font(10, QFont::Normal), MelkoTheme::textTertiary()));
    header->addLayout(titles);
    header->addSpacing(12);
    header->addStretch(1);
    header->addWidget(text("MELKO / ANALYSIS", zoom.font(10, QFont::Bold), MelkoTheme::teal()), 0, Qt::AlignTop);
    column->addLayout(header);

    // The clamp must come before the cast: -1 would otherwise wrap to a huge limit and show every
    // issue. With a limit of 0 there are no sections and the footer counts all the issues.
    const std::size_t limit = std::size_t(std::max(issueLimit, 0));
    for (std::size_t i = 0; i < v.issues.size() && i < limit; ++i) {
        const MixIssueVisualization::Issue& issue = v.issues[i];
        const QColor severity = toneColor(G::severityTone(issue.severity));
        auto* section = new IssueSection(severity);
        // The graph is only painted, so this sentence is what gives a screen reader the band,
        // tracks, overlap and status.
        section->setAccessibleName(qs(G::accessibilityText(issue)));
        auto* s = vbox(section, 8, {10, 10, 10, 10});
        auto* top = new QHBoxLayout;
        top->setSpacing(8);
        auto* names = new QVBoxLayout;
        names->setSpacing(2);
        names->addWidget(text(G::sectionTitle(issue), zoom.font(12, QFont::Bold), severity));
        names->addWidget(text(issue.trackSummary(), zoom.font(11, QFont::Normal), MelkoTheme::textSecondary()));
        top->addLayout(names, 1);
        top->addSpacing(8);
        top->addWidget(
            text(G::statusLabel(issue), zoom.font(10, QFont::Bold), toneColor(G::statusTone(issue.eqStatus()))), 0,
            Qt::AlignTop);
        s->addLayout(top);

        auto* graph = new QWidget;
        graph->setFixedHeight(118);
        auto* graphLayout = vbox(graph, 0, {8, 0, 8, 0});
        // The stretch pushes the tick labels to the bottom, into the strip that plotRect leaves
        // free under the plot.
        graphLayout->addStretch(1);
        auto* labels = new QHBoxLayout;
        // The same calls as in paintGraph, so the labels match the painted lines in number and
        // order. A change to the range there has to be made here too.
        const G::DisplayRange range = G::displayRange(issue.frequencyRange.lowHz, issue.frequencyRange.highHz);
        for (double tick : G::ticks(range)) {
            auto* label = text(G::tickLabel(tick), zoom.font(9, QFont::Normal), MelkoTheme::textTertiary());
            label->setAlignment(Qt::AlignCenter);
            labels->addWidget(label, 1);
        }
        graphLayout->addLayout(labels);
        // The issue is copied into the painter function, since v is just a reference and may be
        // gone by the time the canvas paints.
        auto* canvas = new PaintedBox([issue](QPainter& p, const QRectF& r) { paintGraph(p, r, issue); }, graph);
        // The canvas fills the same area as the labels, so it has to be stacked beneath them to
        // leave them readable.
        canvas->lower();
        canvas->setAttribute(Qt::WA_TransparentForMouseEvents);
        graph->installEventFilter(this);
        canvas->setObjectName(QStringLiteral("MixIssueGraph"));
        s->addWidget(graph);
        // eventFilter finds the canvas through this pair; without it the canvas would not follow
        // the graph's size. The plain pointers rely on both widgets living inside the card.
        m_canvases.push_back({graph, canvas});

        auto* legend = new QHBoxLayout;
        legend->setSpacing(10);
        // The index picks the tone here just as it does for the curves, so the legend must keep
        // the order of issue.tracks.
        for (std::size_t t = 0; t < issue.tracks.size() && t < 3; ++t) {
            auto* item = new QHBoxLayout;
            item->setSpacing(5);
            item->addWidget(legendSwatch(int(t)), 0, Qt::AlignVCenter);
            item->addWidget(text(issue.tracks[t].name, zoom.font(10, QFont::Bold), MelkoTheme::textSecondary()));
            if (issue.tracks[t].hasEQ8)
                item->addWidget(text("EQ8", zoom.font(9, QFont::Bold), MelkoTheme::accentBright()));
            legend->addLayout(item);
        }
        legend->addStretch(1);
        s->addLayout(legend);
        if (auto advice = G::adviceLine(issue)) {
            auto* line = text(*advice, zoom.font(11, QFont::Normal), MelkoTheme::textSecondary());
            // Advice can be a full sentence, so it wraps rather than forcing the card wider.
            line->setWrap(true);
            s->addWidget(line);
        }
        column->addWidget(section);
    }
    // Takes the clamped limit, the same one the loop used, so shown and left-out issues add up to
    // the header's count. Five issues with a limit of 3 give "+ 2 more issues in the raw result".
    if (auto footer = G::footerText(v.issues.size(), limit))
        column->addWidget(text(*footer, zoom.font(11, QFont::Normal), MelkoTheme::textTertiary()));
}

bool MixIssueVisualizationCard::eventFilter(QObject* watched, QEvent* event) {
    // The graph already has its new size when this event arrives, so its rect can be copied
    // directly. The event is then passed on to the base class, leaving the graph's own resize
    // handling and layout to run as usual.
    if (event->type() == QEvent::Resize)
        for (const auto& [graph, canvas] : m_canvases)
            if (graph == watched) canvas->setGeometry(graph->rect());
    return QWidget::eventFilter(watched, event);
}

}  // namespace melko
