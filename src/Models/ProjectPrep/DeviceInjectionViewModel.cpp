/*
 * Leads one Live Set through choosing a file, picking a device in it, choosing tracks and showing
 * the result, with m_step naming the current stage. Each stage leaves in members what the next one
 * needs: the path for the extraction, then the template for the injection. Listing, extraction and
 * injection run as coroutines off the main thread, start at once without a queue of turns, and
 * give up after the wait if the model is gone. reset() returns to the first stage.
 */
#include "Models/ProjectPrep/DeviceInjectionViewModel.h"

#include <algorithm>

#include <QFileInfo>
#include <QUrl>

#include "Models/ProjectPrep/ALSProcessor.h"
#include "Models/ProjectPrep/ToolRun.h"
#include "Platform/FileChooser.h"
#include "Platform/Workspace.h"

namespace melko {

// Only the processor gets a default; the file chooser and the workspace may be null, and the
// methods that need them then do nothing.
DeviceInjectionViewModel::DeviceInjectionViewModel(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {
    if (!m_services.processor) m_services.processor = std::make_shared<ALSProcessor>();
}

DeviceInjectionViewModel::~DeviceInjectionViewModel() = default;

void DeviceInjectionViewModel::setInjectAllTracks(bool all) {
    m_injectAllTracks = all;
    Q_EMIT changed();
}

// The selection is stored even while all tracks are to be injected, but injectDevice reads it only
// when that choice is off.
void DeviceInjectionViewModel::setSelectedTracks(std::set<std::string> tracks) {
    m_selectedTracks = std::move(tracks);
    Q_EMIT changed();
}

void DeviceInjectionViewModel::browseForALS() {
    if (!m_services.fileChooser) return;
    const auto chosen =
        m_services.fileChooser->chooseFiles({"Select an Ableton Live Set file", "Open", {"als"}, false});
    if (!chosen.empty()) chooseALS(chosen.front());
}

// Moves to the device stage before the listing is there; m_isLoadingDevices tells a list still on
// its way from one that came back empty.
void DeviceInjectionViewModel::chooseALS(const std::string& path) {
    m_selectedFilePath = path;
    m_selectedFilename = QFileInfo(QString::fromStdString(path)).fileName().toStdString();
    m_isLoadingDevices = true;
    m_step = Step::selectDevice;
    Q_EMIT changed();
    [[maybe_unused]] auto run = runListing(this, path);
}

QCoro::Task<void> DeviceInjectionViewModel::runListing(QPointer<DeviceInjectionViewModel> self, std::string path) {
    std::shared_ptr<const ALSProcessor> processor = self->m_services.processor;
    std::function<QCoro::Task<std::vector<DeviceListEntry>>()> work = [processor, path] {
        return processor->listDevices(path);
    };
    std::vector<DeviceListEntry> devices = co_await runOffMainThread<std::vector<DeviceListEntry>>(std::move(work));
    if (!self) co_return;
    std::vector<std::string> names;
    std::set<std::string> seen;
    // Keeps each name once, in the order of its first device: Drums, Bass, Drums gives Drums,
    // Bass. The set only answers whether a name was seen, since its own order is alphabetical.
    for (const DeviceListEntry& d : devices)
        if (seen.insert(d.trackName).second) names.push_back(d.trackName);
    self->m_devices = std::move(devices);
    self->m_trackNames = std::move(names);
    self->m_isLoadingDevices = false;
    Q_EMIT self->changed();
}

// The stage stays as it is until the extraction ends, because the injection cannot start without
// the template.
void DeviceInjectionViewModel::selectDevice(const DeviceListEntry& entry) {
    m_selectedDeviceName = entry.deviceName;
    Q_EMIT changed();
    [[maybe_unused]] auto run = runExtraction(this, m_selectedFilePath, entry.trackName, entry.deviceIndex);
}

QCoro::Task<void> DeviceInjectionViewModel::runExtraction(QPointer<DeviceInjectionViewModel> self, std::string path,
                                                          std::string track, std::int64_t index) {
    std::shared_ptr<const ALSProcessor> processor = self->m_services.processor;
    std::function<QCoro::Task<std::optional<std::string>>()> work = [processor, path, track, index] {
        return processor->extractDevice(path, track, index);
    };
    std::optional<std::string> templateJSON = co_await runOffMainThread<std::optional<std::string>>(std::move(work));
    if (!self) co_return;
    self->m_templateJSON = std::move(templateJSON);
    // An empty optional is all that a failed extraction returns, so a fixed text stands in for the
    // reason and the track stage is skipped.
    if (self->m_templateJSON) {
        self->m_step = Step::selectTracksAndInject;
    } else {
        self->m_resultError = extractionFailed;
        self->m_step = Step::result;
    }
    Q_EMIT self->changed();
}

// Needs an extracted template. The track list stays empty when all tracks are meant, which is why
// an empty selection has to be turned away here and not passed on.
void DeviceInjectionViewModel::injectDevice() {
    if (!m_templateJSON) return;
    std::vector<std::string> tracks;
    if (!m_injectAllTracks) {
        // None chosen is not "all": nothing happens until a track is chosen.
        if (m_selectedTracks.empty()) return;
        // In the set's own order, as the listing gave the names.
        for (const std::string& name : m_trackNames)
            if (m_selectedTracks.count(name)) tracks.push_back(name);
        // Chosen names that the listing did not give follow in the set's sorted order. With Drums,
        // Bass listed and Bass, Drums, Vox chosen, the result is Drums, Bass, Vox.
        for (const std::string& name : m_selectedTracks)
            if (std::find(tracks.begin(), tracks.end(), name) == tracks.end()) tracks.push_back(name);
    }
    m_isInjecting = true;
    Q_EMIT changed();
    [[maybe_unused]] auto run = runInjection(this, m_selectedFilePath, *m_templateJSON, std::move(tracks));
}

// Takes the path, template and tracks by value, so later changes to the model do not reach a run
// already started.
QCoro::Task<void> DeviceInjectionViewModel::runInjection(QPointer<DeviceInjectionViewModel> self, std::string path,
                                                         std::string templateJSON, std::vector<std::string> tracks) {
    std::shared_ptr<const ALSProcessor> processor = self->m_services.processor;
    std::function<QCoro::Task<DeviceInjectOutput>()> work = [processor, path, templateJSON, tracks] {
        // The last argument is allowMultiple.
        return processor->injectDevice(path, templateJSON, tracks, false);
    };
    const DeviceInjectOutput output = co_await runOffMainThread<DeviceInjectOutput>(std::move(work));
    if (!self) co_return;
    self->m_isInjecting = false;
    // All four result members are overwritten, so an error from an earlier attempt does not stay
    // beside a new success.
    self->m_resultInjected = output.injectedCount;
    self->m_resultSkipped = output.skippedCount;
    self->m_resultOutputPath = output.outputPath;
    self->m_resultError = output.error;
    self->m_step = Step::result;
    Q_EMIT self->changed();
}

// Does nothing when the injection gave no output path.
void DeviceInjectionViewModel::openResult() {
    if (!m_resultOutputPath || !m_services.workspace) return;
    m_services.workspace->open(QUrl::fromLocalFile(QString::fromStdString(*m_resultOutputPath)));
}

// Puts every choice and result back to its starting value, with all tracks chosen again; the
// services are kept.
void DeviceInjectionViewModel::reset() {
    m_step = Step::selectFile;
    m_selectedFilePath.clear();
    m_selectedFilename.clear();
    m_devices.clear();
    m_isLoadingDevices = false;
    m_selectedDeviceName.clear();
    m_templateJSON.reset();
    m_trackNames.clear();
    m_injectAllTracks = true;
    m_selectedTracks.clear();
    m_isInjecting = false;
    m_resultError.reset();
    m_resultInjected = 0;
    m_resultSkipped = 0;
    m_resultOutputPath.reset();
    Q_EMIT changed();
}

}  // namespace melko
