#pragma once
// A mix-issue tool result as a card: header with the collision count and beat
// range, one section per shown issue (title, tracks, EQ status, a spectrum sketch,
// the legend and the advice line), and a footer counting the issues left out.

#include <utility>
#include <vector>

#include <QWidget>

#include "Analyzer/MixIssueVisualization.h"
#include "Views/Chat/ChatTextZoom.h"

namespace melko {

class MixIssueVisualizationCard : public QWidget {
    Q_OBJECT
public:
    MixIssueVisualizationCard(const MixIssueVisualization& visualization, const ChatTextZoom& zoom, int issueLimit,
                              QWidget* parent = nullptr);

    // Painted in the graph's box (exposed for the gallery and tests).
    static void paintGraph(QPainter& painter, const QRectF& box, const MixIssueVisualization::Issue& issue);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<std::pair<QWidget*, QWidget*>> m_canvases;
};

}  // namespace melko
