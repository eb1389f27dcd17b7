/*
 * Builds three label and value columns side by side and refills the values from a track list. The
 * labels, the accent colours and the value texts are matched by index alone, so a change of order
 * must be made in all of them and in the setter.
 */
#include "Views/Session/SessionSummaryRail.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Models/Session/SessionDisplay.h"
#include "Views/Components/MelkoText.h"
#include "Views/Design/MelkoTheme.h"

namespace melko {

namespace {
constexpr const char* labels[3] = {"Tracks", "Armed", "Solo"};
}

SessionSummaryRail::SessionSummaryRail(QWidget* parent) : MelkoPanel(MelkoPanelStyle::display, false, 0, 20, parent) {
    contentLayout()->setContentsMargins(12, 8, 12, 8);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    const QColor accents[3] = {MelkoTheme::info(), MelkoTheme::error(), MelkoTheme::warning()};
    for (int i = 0; i < 3; ++i) {
        auto* module = new QVBoxLayout;
        module->setSpacing(2);
        auto* label = new MelkoText(QString::fromLatin1(labels[i]), MelkoTheme::font(TextStyle::caption2, QFont::Bold),
                                    MelkoTheme::textTertiary());
        label->setUppercase(true);
        // Shows zero until the first call of setTracks.
        m_values[i] = new MelkoText(QStringLiteral("0"),
                                    MelkoTheme::systemFont(12, QFont::DemiBold, FontDesign::monospaced), accents[i]);
        module->addWidget(label);
        module->addWidget(m_values[i]);
        row->addLayout(module);
    }
    contentLayout()->addLayout(row);
}

// Counting is left to SessionDisplay; the values are only replaced, so it can be called on each
// refresh.
void SessionSummaryRail::setTracks(const std::vector<TrackInfo>& tracks) {
    const SessionSummaryCounts c = SessionDisplay::summaryCounts(tracks);
    m_values[0]->setText(QString::number(c.tracks));
    m_values[1]->setText(QString::number(c.armed));
    m_values[2]->setText(QString::number(c.soloed));
}

// Upper-cases the labels itself, since the array holds them in mixed case.
QStringList SessionSummaryRail::texts() const {
    QStringList out;
    for (int i = 0; i < 3; ++i)
        out << QString::fromLatin1(labels[i]).toUpper() + QLatin1Char(' ') + m_values[i]->text();
    return out;
}

}  // namespace melko
