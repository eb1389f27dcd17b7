/*
 * Turns requested sets into rows and runs setwright for each of them. A request first places all
 * its rows, emits changed() once, then starts one coroutine per row; each coroutine gets a turn
 * through runInTurn, works off the main thread, and on return finds its row again by position and
 * id. An inspection that shows a track without the analyzer leads on to an injection, which ends
 * with an inspection of what it wrote. The coroutines hold the model only through a QPointer, so
 * each checks it after every wait before touching a member.
 */
#include "Models/ProjectPrep/ALSViewModel.h"

#include <algorithm>

#include <QFileInfo>

#include "Agent/Analytics.h"
#include "Models/ProjectPrep/ALSProcessor.h"
#include "Models/ProjectPrep/SetwrightTurns.h"
#include "Models/ProjectPrep/ToolRun.h"
#include "Platform/FileChooser.h"
#include "Platform/Workspace.h"
#include "Support/UuidText.h"

namespace melko {

namespace {

// Shown when an injection succeeds but gives neither an output path nor a message.
constexpr const char* nothingToDo = "No changes needed \u2014 all tracks already have Melko";

std::string fileName(const std::string& path) {
    return QFileInfo(QString::fromStdString(path)).fileName().toStdString();
}

// Each request gets a fresh id even for a path already listed; that difference is how an older run
// learns that its row was replaced.
std::string newRowId() {
    return uuidText(QUuid::createUuid());
}

// False for an empty list, so a set reported without tracks starts no injection.
bool lacksAnalyzer(const std::vector<ALSTrackInfo>& tracks) {
    return std::any_of(tracks.begin(), tracks.end(), [](const ALSTrackInfo& t) { return !t.hasMelko; });
}

// Puts the row where one with the same path stands, or at the end, and returns its index. With
// a.als and b.als listed, b.als again overwrites index 1 and returns 1, while c.als is appended
// and returns 2. Rows are never erased or reordered, so an index handed to a run keeps pointing at
// the same path.
template <class Row>
std::size_t placeRow(std::vector<Row>& rows, Row row) {
    auto found = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.path == row.path; });
    if (found != rows.end()) {
        *found = std::move(row);
        return static_cast<std::size_t>(found - rows.begin());
    }
    rows.push_back(std::move(row));
    return rows.size() - 1;
}

FileChooserRequest liveSetRequest(const std::string& message, const std::string& prompt) {
    return {message, prompt, {"als"}, true};
}

// Runs `work` off the main thread once a turn is free; while it waits, mark(true)
// says so on its row, and mark(false) once it starts. None when the model or the
// row went meanwhile (mark says whether the row is still there): nothing ran then.
template <class T>
QCoro::Task<std::optional<T>> runInTurn(QPointer<ALSViewModel> self, std::shared_ptr<SetwrightTurns> turns,
                                        std::function<bool(bool)> mark, std::function<QCoro::Task<T>()> work) {
    std::optional<T> result;
    // Asked before take() so that only a row that has to wait is shown as waiting.
    if (!turns->hasRoom()) {
        // The row is already gone and no turn was taken, so there is nothing to release.
        if (!mark(true)) co_return result;
        co_await turns->take();
        const bool rowLeft = !self || !mark(false);
        if (rowLeft) {
            // take() has returned by now, so leaving without this release would keep a turn from
            // the runs behind.
            turns->release();
            co_return result;
        }
    } else {
        co_await turns->take();
    }
    // The shared pointer to the turns lives in this coroutine, so the release below works even if
    // the model is destroyed during the run. Work that threw would skip that release, so it has to
    // report failure inside its result, as ALSProcessor does.
    T done = co_await runOffMainThread<T>(std::move(work));
    // Given back before the caller applies the result; a follow-up run for the same row has to
    // take a turn of its own.
    turns->release();
    result = std::move(done);
    co_return result;
}

// Marks a row of `rows` at `position` while it is `id`'s as waiting or not; false when it is no longer.
template <class Row>
bool markWaiting(ALSViewModel* self, std::vector<Row>& rows, std::size_t position, const std::string& id,
                 bool waiting) {
    // The id is compared as well as the position because a repeated request refills the same slot
    // under a new id.
    if (position >= rows.size() || rows[position].id != id) return false;
    // Emits only when the flag really changes.
    if (rows[position].isWaiting != waiting) {
        rows[position].isWaiting = waiting;
        Q_EMIT self->changed();
    }
    return true;
}

}  // namespace

// Fills in the processor and the outcome reporter when they are missing, so the coroutines call
// both without a null check. The workspace and the file chooser may stay null and are tested where
// they are used.
ALSViewModel::ALSViewModel(Services services, QObject* parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_turns(std::make_shared<SetwrightTurns>()),
      m_model(ProjectPrepPaneModel::macOS().renderPlan) {
    if (!m_services.processor) m_services.processor = std::make_shared<ALSProcessor>();
    if (!m_services.reportOutcome)
        m_services.reportOutcome = [](ProductAnalyticsOutcome outcome) {
            Analytics::shared().track(ProductAnalyticsEvent::projectPrepCompleted(outcome));
        };
}

ALSViewModel::~ALSViewModel() {
    // Runs still waiting for a turn find the model gone and start nothing.
    m_turns->close();
}

void ALSViewModel::setDropTargeted(bool targeted) {
    if (m_isDropTargeted == targeted) return;
    m_isDropTargeted = targeted;
    Q_EMIT changed();
}

// Tests the last suffix without regard to case: "Song.ALS" passes, "Song.als.bak" does not, and
// neither does a folder named "Old.als". Duplicates are kept.
std::vector<std::string> ALSViewModel::liveSetPaths(const QList<QUrl>& urls) {
    std::vector<std::string> paths;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        const QFileInfo info(url.toLocalFile());
        if (info.suffix().toLower() != QStringLiteral("als") || info.isDir()) continue;
        paths.push_back(info.absoluteFilePath().toStdString());
    }
    return paths;
}

void ALSViewModel::handleDrop(const QList<QUrl>& urls) {
    const std::vector<std::string> paths = liveSetPaths(urls);
    if (!paths.empty()) processFiles(paths);
}

void ALSViewModel::browseForFiles() {
    if (!m_services.fileChooser) return;
    const auto chosen = m_services.fileChooser->chooseFiles(
        liveSetRequest(m_model.dropZone.filePickerMessage, m_model.dropZone.filePickerPrompt));
    if (!chosen.empty()) processFiles(chosen);
}

void ALSViewModel::browseForRemoval() {
    if (!m_services.fileChooser) return;
    const auto chosen = m_services.fileChooser->chooseFiles(
        liveSetRequest(m_model.removal.filePickerMessage, m_model.removal.filePickerPrompt));
    if (!chosen.empty()) processRemoval(chosen);
}

// The pointer is good only until the list grows or the slot is refilled, so callers fetch it again
// after each co_await instead of keeping it.
ALSFileResult* ALSViewModel::liveRow(std::size_t position, const std::string& id) {
    if (position >= m_fileResults.size() || m_fileResults[position].id != id) return nullptr;
    return &m_fileResults[position];
}

ALSRemoveResult* ALSViewModel::liveRemoveRow(std::size_t position, const std::string& id) {
    if (position >= m_removeResults.size() || m_removeResults[position].id != id) return nullptr;
    return &m_removeResults[position];
}

// Balances the increment made just before a coroutine starts. Each coroutine calls it once on
// whichever way it ends, except when the model is gone and there is no counter left.
void ALSViewModel::runFinished() {
    --m_runsInFlight;
}

// A path given twice in one call lands in the same slot twice: both runs start with the same
// position, but only the second id is still there, so the first run's result is dropped.
void ALSViewModel::processFiles(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    struct Started {
        std::size_t position;
        std::string id;
        std::string path;
    };
    std::vector<Started> started;
    for (const std::string& path : paths) {
        ALSFileResult row;
        row.id = newRowId();
        row.path = path;
        row.filename = fileName(path);
        // Copied now because the row is moved into the list in the next statement.
        const std::string id = row.id;
        started.push_back({placeRow(m_fileResults, std::move(row)), id, path});
    }
    Q_EMIT changed();
    // Every row exists before any run starts.
    for (auto& s : started) {
        // Counted before the call, since the coroutine runs at once up to its first suspension.
        // Dropping the returned task does not cancel it.
        ++m_runsInFlight;
        [[maybe_unused]] auto run = runInspection(this, s.position, std::move(s.id), std::move(s.path));
    }
}

// Applies one inspection to its row and decides whether an injection follows.
QCoro::Task<void> ALSViewModel::runInspection(QPointer<ALSViewModel> self, std::size_t position, std::string id,
                                              std::string path) {
    // A shared copy, so the processor stays alive for the run even if the model does not.
    std::shared_ptr<const ALSProcessor> processor = self->m_services.processor;
    std::function<QCoro::Task<ALSInspectOutput>()> work = [processor, path] { return processor->inspect(path); };
    std::function<bool(bool)> mark = [self, position, id](bool waiting) {
        return self && markWaiting(self.data(), self->m_fileResults, position, id, waiting);
    };
    const std::optional<ALSInspectOutput> ran =
        co_await runInTurn<ALSInspectOutput>(self, self->m_turns, std::move(mark), std::move(work));
    if (!self) co_return;
    // Comes before the row check, so a run whose row was replaced is still counted as finished.
    self->runFinished();
    ALSFileResult* row = self->liveRow(position, id);
    // Asked for again meanwhile: the newer run owns the row.
    if (!row || !ran) co_return;
    const ALSInspectOutput& output = *ran;
    row->isProcessing = false;
    row->version = output.version;
    row->tracks = output.tracks;
    row->error = output.error;
    Q_EMIT self->changed();
    // A failed inspection stops here with its error on the row. A set whose tracks all have the
    // analyzer stops too, with no injectResult and no outcome reported.
    if (!output.error && lacksAnalyzer(output.tracks)) self->inject(*row);
}

// Looks the row up by id, so a caller may pass a copy; one whose row has since been replaced does
// nothing. The row keeps its id, its tracks and its version while the injection runs.
void ALSViewModel::inject(const ALSFileResult& given) {
    auto found = std::find_if(m_fileResults.begin(), m_fileResults.end(),
                              [&](const ALSFileResult& r) { return r.id == given.id; });
    if (found == m_fileResults.end()) return;
    found->isProcessing = true;
    found->error.reset();
    Q_EMIT changed();
    ++m_runsInFlight;
    [[maybe_unused]] auto run =
        runInjection(this, static_cast<std::size_t>(found - m_fileResults.begin()), found->id, found->path);
}

// Makes two setwright runs, the injection and then an inspection, under a single count in
// m_runsInFlight. The count drops on the early exits or after the second run, never between the
// two.
QCoro::Task<void> ALSViewModel::runInjection(QPointer<ALSViewModel> self, std::size_t position, std::string id,
                                             std::string path) {
    std::shared_ptr<const ALSProcessor> processor = self->m_services.processor;
    std::shared_ptr<SetwrightTurns> turns = self->m_turns;
    std::function<QCoro::Task<ALSInjectOutput>()> work = [processor, path] { return processor->inject(path); };
    std::function<bool(bool)> mark = [self, position, id](bool waiting) {
        return self && markWaiting(self.data(), self->m_fileResults, position, id, waiting);
    };
    // mark is copied here, not moved, because the second run below needs it too.
    const std::optional<ALSInjectOutput> ran = co_await runInTurn<ALSInjectOutput>(self, turns, mark, std::move(work));
    if (!self) co_return;
    ALSFileResult* row = self->liveRow(position, id);
    if (!row || !ran) {
        self->runFinished();
        co_return;
    }
    const ALSInjectOutput& output = *ran;
    row->isProcessing = false;
    if (output.error) {
        row->error = output.error;
        self->runFinished();
        Q_EMIT self->changed();
        self->m_services.reportOutcome(ProductAnalyticsOutcome::failed);
        co_return;
    }
    // Without a written copy, the set itself is inspected again.
    std::string inspected = path;
    if (output.outputPath) {
        row->injected = true;
        row->injectResult = output.message;
        row->outputPath = output.outputPath;
        inspected = *output.outputPath;
    } else {
        row->injectResult = output.message.value_or(nothingToDo);
    }
    // Shows the injection's result at once; the track list still holds the earlier inspection
    // until the second run ends.
    Q_EMIT self->changed();
    std::function<QCoro::Task<ALSInspectOutput>()> follow = [processor, inspected] {
        return processor->inspect(inspected);
    };
    // Takes a new turn, so runs of other rows may go in between and this row may show as waiting
    // again.
    const std::optional<ALSInspectOutput> copy =
        co_await runInTurn<ALSInspectOutput>(self, turns, std::move(mark), std::move(follow));
    if (!self) co_return;
    self->runFinished();
    // Fetched again because the row may have been replaced, or the list may have grown, during the
    // wait.
    row = self->liveRow(position, id);
    if (!row || !copy) co_return;
    row->tracks = copy->tracks;
    Q_EMIT self->changed();
    // Reached for a set that needed no changes as well as for a written copy. A row replaced
    // before this point reports nothing.
    self->m_services.reportOutcome(ProductAnalyticsOutcome::succeeded);
}

// Works like processFiles but on its own list, so one path can have a preparation row and a
// removal row at the same time.
void ALSViewModel::processRemoval(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    struct Started {
        std::size_t position;
        std::string id;
        std::string path;
    };
    std::vector<Started> started;
    for (const std::string& path : paths) {
        ALSRemoveResult row;
        row.id = newRowId();
        row.path = path;
        row.filename = fileName(path);
        const std::string id = row.id;
        started.push_back({placeRow(m_removeResults, std::move(row)), id, path});
    }
    Q_EMIT changed();
    for (auto& s : started) {
        ++m_runsInFlight;
        [[maybe_unused]] auto run = runRemoval(this, s.position, std::move(s.id), std::move(s.path));
    }
}

// One run and no follow-up: the counts, message, path and error are copied over whether it
// succeeded or not, and no outcome is reported.
QCoro::Task<void> ALSViewModel::runRemoval(QPointer<ALSViewModel> self, std::size_t position, std::string id,
                                           std::string path) {
    std::shared_ptr<const ALSProcessor> processor = self->m_services.processor;
    std::function<QCoro::Task<ALSRemoveOutput>()> work = [processor, path] { return processor->remove(path); };
    std::function<bool(bool)> mark = [self, position, id](bool waiting) {
        return self && markWaiting(self.data(), self->m_removeResults, position, id, waiting);
    };
    const std::optional<ALSRemoveOutput> ran =
        co_await runInTurn<ALSRemoveOutput>(self, self->m_turns, std::move(mark), std::move(work));
    if (!self) co_return;
    self->runFinished();
    ALSRemoveResult* row = self->liveRemoveRow(position, id);
    if (!row || !ran) co_return;
    const ALSRemoveOutput& output = *ran;
    row->isProcessing = false;
    row->devicesFound = output.devicesFound;
    row->devicesRemoved = output.devicesRemoved;
    row->message = output.message;
    row->outputPath = output.outputPath;
    row->error = output.error;
    Q_EMIT self->changed();
}

// None means there is no failure to show, which is also the answer without a workspace.
std::optional<std::string> ALSViewModel::open(const std::string& path) {
    if (!m_services.workspace) return std::nullopt;
    return m_services.workspace->openFile(path);
}

// The outcome replaces the listed row's openError, so a successful attempt clears an earlier
// failure. Only the id of the given row is used to find the listed one, and an unchanged text
// emits nothing.
void ALSViewModel::openFile(const ALSFileResult& row) {
    auto error = open(row.outputPath.value_or(row.path));
    for (ALSFileResult& listed : m_fileResults) {
        if (listed.id != row.id) continue;
        if (listed.openError == error) return;
        listed.openError = std::move(error);
        Q_EMIT changed();
        return;
    }
}

// Opens only a written copy; without one the original set is not opened in its place.
void ALSViewModel::openRemovedFile(const ALSRemoveResult& row) {
    if (!row.outputPath) return;
    auto error = open(*row.outputPath);
    for (ALSRemoveResult& listed : m_removeResults) {
        if (listed.id != row.id) continue;
        if (listed.openError == error) return;
        listed.openError = std::move(error);
        Q_EMIT changed();
        return;
    }
}

}  // namespace melko
