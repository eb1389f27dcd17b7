#pragma once
// The Project Prep tab's state and work: one row per Live Set to prepare (inspect,
// then write a copy with the analyzer on every track when one lacks it, then
// inspect the copy) and one per set to strip. setwright runs off the main thread;
// every change of a row happens here, on the main thread, and emits changed().
// A run's result reaches only the row it started for: when the set was asked for
// again meanwhile, the older result is dropped. At most two setwright runs go at
// once (a large set takes much memory); the others wait in turn, their rows saying
// so. Rows live in memory only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QCoroTask>

#include "Agent/ProductAnalyticsEvent.h"
#include "Models/ProjectPrep/ALSRecords.h"
#include "Models/ProjectPrep/ProjectPrepPaneModel.h"

namespace melko {

class ALSProcessor;
class FileChooser;
class SetwrightTurns;
class Workspace;

struct ALSFileResult {
    std::string id;
    std::string path;
    std::string filename;
    std::optional<std::string> version;
    std::vector<ALSTrackInfo> tracks;
    std::optional<std::string> error;
    bool isProcessing = true;
    // Its run waits for the runs before it: setwright runs a few sets at a time.
    bool isWaiting = false;
    bool injected = false;
    std::optional<std::string> injectResult;
    std::optional<std::string> outputPath;
    // Why the last "Open in Ableton" of this row opened nothing.
    std::optional<std::string> openError;
    bool operator==(const ALSFileResult& other) const { return id == other.id; }
};

struct ALSRemoveResult {
    std::string id;
    std::string path;
    std::string filename;
    std::int64_t devicesFound = 0;
    std::int64_t devicesRemoved = 0;
    std::optional<std::string> outputPath;
    std::optional<std::string> error;
    std::optional<std::string> message;
    bool isProcessing = true;
    bool isWaiting = false;  // as for a preparation row
    std::optional<std::string> openError;
    bool operator==(const ALSRemoveResult& other) const { return id == other.id; }
};

class ALSViewModel : public QObject {
    Q_OBJECT
public:
    struct Services {
        std::shared_ptr<const ALSProcessor> processor;  // one that finds setwright when null
        std::shared_ptr<Workspace> workspace;           // opens sets; nothing is opened without one
        std::shared_ptr<FileChooser> fileChooser;       // the open panels; browsing does nothing without one
        // Where usage events go (Analytics::shared() by default).
        std::function<void(ProductAnalyticsOutcome)> reportOutcome;
    };

    explicit ALSViewModel(Services services = {}, QObject* parent = nullptr);
    ~ALSViewModel() override;

    const std::vector<ALSFileResult>& fileResults() const { return m_fileResults; }
    const std::vector<ALSRemoveResult>& removeResults() const { return m_removeResults; }
    bool isDropTargeted() const { return m_isDropTargeted; }
    void setDropTargeted(bool targeted);
    const ProjectPrepPaneModel::RenderPlan& model() const { return m_model; }
    // Runs not yet applied (tests wait for none).
    int runsInFlight() const { return m_runsInFlight; }

    // The Live Sets among dropped URLs (local files named *.als, folders excluded).
    void handleDrop(const QList<QUrl>& urls);
    void browseForFiles();
    void browseForRemoval();
    void processFiles(const std::vector<std::string>& paths);
    void inject(const ALSFileResult& row);
    // Opens the row's prepared copy, else its set; a failure to start the opener
    // stays on the row as its openError until the next attempt.
    void openFile(const ALSFileResult& row);
    void processRemoval(const std::vector<std::string>& paths);
    void openRemovedFile(const ALSRemoveResult& row);

    // The Live-Set paths among dropped URLs, in order.
    static std::vector<std::string> liveSetPaths(const QList<QUrl>& urls);

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> runInspection(QPointer<ALSViewModel> self, std::size_t position, std::string id,
                                           std::string path);
    static QCoro::Task<void> runInjection(QPointer<ALSViewModel> self, std::size_t position, std::string id,
                                          std::string path);
    static QCoro::Task<void> runRemoval(QPointer<ALSViewModel> self, std::size_t position, std::string id,
                                        std::string path);
    // The row at `position` while it is still the one `id` names.
    ALSFileResult* liveRow(std::size_t position, const std::string& id);
    ALSRemoveResult* liveRemoveRow(std::size_t position, const std::string& id);
    // Opens the set in the default application for Live Sets; why it could not, or none.
    std::optional<std::string> open(const std::string& path);
    void runFinished();

    Services m_services;
    std::shared_ptr<SetwrightTurns> m_turns;
    ProjectPrepPaneModel::RenderPlan m_model;
    std::vector<ALSFileResult> m_fileResults;
    std::vector<ALSRemoveResult> m_removeResults;
    bool m_isDropTargeted = false;
    int m_runsInFlight = 0;
};

}  // namespace melko
