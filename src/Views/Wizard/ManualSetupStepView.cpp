/*
 * Paints one instruction card and turns its light markup into rich text. The constructor lays out
 * a number disc beside the instruction label and, when a screenshot is given, loads the picture
 * from its resource path and puts it below. The picture gets its height from its width through the
 * layout, so the card grows with the column.
 */
#include "Views/Wizard/ManualSetupStepView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "Views/Design/MelkoTheme.h"

namespace melko {

namespace {

class NumberDisc : public QWidget {
public:
    explicit NumberDisc(int number) : m_text(QString::number(number)) {
        setFixedSize(20, 20);
        setAccessibleName(m_text);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(MelkoTheme::accent());
        painter.drawEllipse(QRectF(rect()));
        painter.setFont(MelkoTheme::font(TextStyle::caption, QFont::Bold));
        painter.setPen(MelkoTheme::backgroundBase());
        painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, m_text);
    }

private:
    QString m_text;
};

// The picture scaled to the card's width, aspect kept, rounded 14 with a 1-point rim.
class Screenshot : public QWidget {
public:
    Screenshot(QPixmap pixmap, const QString& description) : m_pixmap(std::move(pixmap)) {
        setAccessibleName(description);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    // Keeps the picture's aspect: an 800 by 600 pixmap at width 460 asks for 460 * 600 / 800 =
    // 345. A picture that failed to load has no size to go by, so its box is half as high as wide,
    // 230 at 460.
    int heightForWidth(int width) const override {
        if (m_pixmap.isNull() || m_pixmap.width() == 0) return width / 2;
        return int(std::round(double(width) * m_pixmap.height() / m_pixmap.width()));
    }
    QSize sizeHint() const override { return {460, heightForWidth(460)}; }
    QSize minimumSizeHint() const override { return {60, 30}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(box, 14, 14);
        // The rounded clip holds only for the fill or the picture. It is dropped before the rim is
        // stroked, or the outer half of the pen would be cut away.
        painter.save();
        painter.setClipPath(shape);
        if (m_pixmap.isNull()) painter.fillRect(box, MelkoTheme::backgroundRaised());
        else painter.drawPixmap(box, m_pixmap, QRectF(m_pixmap.rect()));
        painter.restore();
        painter.setPen(QPen(MelkoTheme::textTertiary(), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    }

private:
    QPixmap m_pixmap;
};

}  // namespace

ManualSetupStepView::ManualSetupStepView(int number, const QString& instruction,
                                         std::optional<GuideScreenshot> screenshot, QWidget* parent)
    : QWidget(parent), m_instruction(new QLabel) {
    auto* card = new QVBoxLayout(this);
    card->setContentsMargins(16, 16, 16, 16);
    card->setSpacing(12);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    // Top alignment keeps the disc beside the first line when the instruction wraps.
    row->addWidget(new NumberDisc(number), 0, Qt::AlignTop);
    m_instruction->setTextFormat(Qt::RichText);
    m_instruction->setText(boldRunsHtml(instruction));
    m_instruction->setWordWrap(true);
    m_instruction->setTextInteractionFlags(Qt::NoTextInteraction);
    m_instruction->setFont(MelkoTheme::font(TextStyle::callout));
    QPalette palette = m_instruction->palette();
    palette.setColor(QPalette::WindowText, MelkoTheme::textSecondary());
    m_instruction->setPalette(palette);
    row->addWidget(m_instruction, 1);
    // Until now the row belonged to no widget; joining the card's layout is what makes this view
    // the parent of the disc and the label.
    card->addLayout(row);
    if (screenshot) {
        m_screenshot = new Screenshot(QPixmap(screenshotPath(screenshot->name)), screenshot->description);
        card->addWidget(m_screenshot);
    }
}

QString ManualSetupStepView::screenshotPath(const QString& name) {
    return QStringLiteral(":/melko/guide/%1.png").arg(name);
}

// Splitting at the markers puts the text between a pair at the odd indexes: "Open **Live** now"
// gives "Open ", "Live" and " now", and only piece 1 becomes bold. In "a **b" the odd piece is
// also the last, so it comes out as "**b".
QString ManualSetupStepView::boldRunsHtml(const QString& instruction) {
    const QStringList pieces = instruction.split(QStringLiteral("**"));
    QString html;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        // Escaped before any tag is added, so markup characters in the instruction show as
        // themselves and only the bold tags added here take effect.
        const QString text = pieces[i].toHtmlEscaped();
        const bool bold = i % 2 == 1;
        // A last opening marker with no partner: what follows is plain, the marker kept.
        if (bold && i == pieces.size() - 1) {
            html += QStringLiteral("**") + text;
            break;
        }
        html += bold ? QStringLiteral("<b>") + text + QStringLiteral("</b>") : text;
    }
    return html;
}

void ManualSetupStepView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(MelkoTheme::backgroundSurface());
    painter.drawRoundedRect(QRectF(rect()), 20, 20);
}

}  // namespace melko
