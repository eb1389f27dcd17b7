// get_spectrum, analyze_frequency_collision, get_spectral_diff, check_all_backends:
// the latest spectrum of a DAW read directly. Band edges and bin frequencies use the
// sample rate the snapshot was measured at.

#include <algorithm>
#include <chrono>

#include "Analyzer/BandAnalysis.h"
#include "Analyzer/AnalyzerStores.h"
#include "Analyzer/BarkFilterbank.h"
#include "Analyzer/ConstantQFilterbank.h"
#include "Analyzer/SpectrumBuffer.h"
#include "Analyzer/TimeSeriesStore.h"
#include "Tools/AnalyzerChecks/AnalyzerChecks.h"
#include "Tools/Audio/AudioHandlers.h"
#include "Tools/ToolContext.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

// Turns the newest spectrum snapshot of a DAW into JSON: band energies, levels, raw bins,
// collision issues, or the change since the previous frame. The three spectrum tools first ask
// whether the analyzer is ready, then fetch a snapshot, and answer with a refusal text if either
// is lacking. Calculations run on that local snapshot with its own sample rate and the shared FFT
// size. checkAllBackends instead reports the state of the stores and accepts that they may be
// absent.
constexpr float cqtMinFrequency = 32.703197f;
// Shared by getSpectrum and checkAllBackends, so both call the same data stale.
constexpr double staleAge = 5.0;

// The usual shape of 128 bins at 44100 Hz goes to analyzeBarkBands. Another bin count or rate
// needs a filterbank built for it, since the frequency a bin stands for depends on both.
std::vector<BarkBandInfo> barkBandsAt(const std::vector<float>& bins, int sampleRate) {
    if (sampleRate == 44100 && bins.size() == 128) return analyzeBarkBands(bins, sampleRate, AnalyzerStores::fftSize);
    const BarkFilterbank bank =
        BarkFilterbank::build(static_cast<std::int64_t>(bins.size()), sampleRate, AnalyzerStores::fftSize);
    const std::vector<float> energies = bank.apply(bins);
    std::vector<BarkBandInfo> out;
    for (const BarkBand& band : barkBands()) {
        // Energies are looked up by the band's own index, not by its place in the loop. A band
        // with no matching energy is reported at -120 dB, so the list keeps its full length.
        const auto k = static_cast<std::size_t>(band.index);
        out.push_back({band.name, band.index, band.lowHz, band.highHz, band.centerHz,
                       k < energies.size() ? energies[k] : -120.0f});
    }
    return out;
}

Json bandsJson(const std::vector<BandInfo>& bands) {
    Json out = Json::array();
    for (const BandInfo& b : bands)
        out.push_back({{"name", b.name},
                       {"freq_low", b.freqLow},
                       {"freq_high", b.freqHigh},
                       {"energy_db", static_cast<double>(b.energyDB)},
                       {"peak_freq", static_cast<double>(b.peakFreq)},
                       {"peak_mag", static_cast<double>(b.peakMag)}});
    return out;
}

Json floats(const std::vector<float>& values) {
    Json out = Json::array();
    for (float v : values) out.push_back(static_cast<double>(v));
    return out;
}

}  // namespace

// Only the exact string "logic" selects Logic. A missing value, a non-string or "Logic" with a
// capital gives Ableton, without an error.
DAW audioToolDAW(const Json& args) {
    const Json* daw = ToolRegistry::arg(args, "daw");
    return daw && daw->is_string() && daw->get<std::string>() == "logic" ? DAW::logic : DAW::ableton;
}

QCoro::Task<std::string> getSpectrum(std::shared_ptr<const ToolContext> context, Json args) {
    // This check must come first, because the buffer pointer is used below without a null test.
    if (auto notReady = AnalyzerChecks::analyzerNotReadyMessage(*context)) co_return *notReady;
    const std::shared_ptr<SpectrumBuffer> buffer = context->analyzer.spectrumBuffer;
    const DAW daw = audioToolDAW(args);
    const std::optional<SpectrumBuffer::Snapshot> snapshot = buffer->get(daw);
    if (!snapshot) {
        const std::string message = daw == DAW::logic ? "No spectrum data from Logic. Insert the Melko Analyzer "
                                                        "(Audio Units > Melko) on a Logic track and play audio."
                                                      : "No spectrum data. Run setup_melko first.";
        co_return AnalyzerChecks::analysisRefusal(message);
    }
    const Json* resolutionArg = ToolRegistry::arg(args, "resolution");
    const std::string resolution =
        resolutionArg && resolutionArg->is_string() ? resolutionArg->get<std::string>() : std::string("bands");
    // Runs after the snapshot test, so a wrong resolution is reported as an error only when there
    // is data; without data the caller gets the refusal. The final else below relies on this list,
    // as it treats whatever is left as "raw".
    if (resolution != "raw" && resolution != "levels" && resolution != "bark" && resolution != "cqt" &&
        resolution != "bands")
        throw ToolError::invalidParameter("resolution", "must be 'levels', 'bands', 'bark', 'cqt', or 'raw'");
    // Smoothing is on unless the argument is the boolean false; the string "false" or the number 0
    // leaves it on.
    const bool smoothed = !(args.is_object() && args.contains("use_smoothed") && args["use_smoothed"].is_boolean() &&
                            !args["use_smoothed"].get<bool>());
    // Refers into the local snapshot, which lives until the coroutine ends. Only "bark" and "cqt"
    // use this choice and report it as "smoothed"; "bands" and "raw" read the unsmoothed bins.
    const std::vector<float>& chosen = smoothed ? snapshot->smoothedBins : snapshot->bins;
    const int rate = snapshot->sampleRate;

    Json result = {{"resolution", resolution}};
    if (resolution == "bands") {
        result["bands"] = bandsJson(analyzeBands(snapshot->bins, rate, AnalyzerStores::fftSize));
    } else if (resolution == "levels") {
        // Summary figures without bins, and the one resolution that says whether the data is
        // stale. Loudness is added only when the snapshot has it, so readers must allow for a
        // missing field.
        result["rms_db"] = static_cast<double>(snapshot->rmsDB);
        result["peak_freq"] = static_cast<double>(snapshot->peakFreq);
        result["peak_mag"] = static_cast<double>(snapshot->peakMag);
        result["stale"] = buffer->isStale(daw, staleAge);
        if (snapshot->loudness) result["loudness"] = snapshot->loudness->dictionary();
    } else if (resolution == "bark") {
        Json bands = Json::array();
        for (const BarkBandInfo& b : barkBandsAt(chosen, rate))
            bands.push_back({{"name", b.name},
                             {"band_index", b.bandIndex},
                             {"freq_low", static_cast<double>(b.lowHz)},
                             {"freq_high", static_cast<double>(b.highHz)},
                             {"center_freq", static_cast<double>(b.centerHz)},
                             {"energy_db", static_cast<double>(b.energyDB)}});
        // The count has to be read before the array is moved into the result on the next line.
        result["band_count"] = bands.size();
        result["bands"] = std::move(bands);
        result["smoothed"] = smoothed;
        result["note"] =
            "Bark bands model human auditory masking. Collisions in the same band mean perceptual masking.";
    } else if (resolution == "cqt") {
        // The bank is built for the bin count of the chosen vector and must be applied to that
        // same vector, as its weights are laid out for that length. The last argument, 12, has to
        // agree with the "bins_per_octave" value written below, which is a separate literal.
        const ConstantQFilterbank bank = ConstantQFilterbank::build(static_cast<std::int64_t>(chosen.size()), rate,
                                                                    AnalyzerStores::fftSize, cqtMinFrequency, 84, 12);
        const std::vector<float> energies =
            applyWeightedFilterbank(bank.weights, bank.bandCount, static_cast<std::int64_t>(chosen.size()), chosen);
        Json bins = Json::array();
        for (std::size_t k = 0; k < bank.bands.size(); ++k) {
            const ConstantQBand& band = bank.bands[k];
            bins.push_back({{"note", band.noteName},
                            {"bin_index", band.index},
                            {"midi_note", band.midiNote},
                            {"freq_low", static_cast<double>(band.lowHz)},
                            {"freq_high", static_cast<double>(band.highHz)},
                            {"center_freq", static_cast<double>(band.centerHz)},
                            {"energy_db", static_cast<double>(k < energies.size() ? energies[k] : -120.0f)}});
        }
        result["bin_count"] = bins.size();
        result["bins"] = std::move(bins);
        result["bins_per_octave"] = 12;
        result["min_frequency"] = static_cast<double>(cqtMinFrequency);
        result["smoothed"] = smoothed;
        result["source"] = "derived_from_stft_bins";
        result["note"] = "CQT bins are log-spaced by musical pitch and derived from the existing Melko FFT snapshot.";
    } else {
        // Always the unsmoothed bins, whatever use_smoothed says. Rate and bin count go with them
        // so that a reader can work out frequencies.
        result["bins"] = floats(snapshot->bins);
        result["peak_freq"] = static_cast<double>(snapshot->peakFreq);
        result["peak_mag"] = static_cast<double>(snapshot->peakMag);
        result["rms_db"] = static_cast<double>(snapshot->rmsDB);
        result["sample_rate"] = snapshot->sampleRate;
        result["bin_count"] = snapshot->binCount;
        // Milliseconds since the epoch of the snapshot's clock, cut to a whole number.
        result["timestamp"] = static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(snapshot->timestamp.time_since_epoch()).count());
        if (snapshot->loudness) result["loudness"] = snapshot->loudness->dictionary();
    }
    co_return ToolRegistry::toJSON(result);
}

QCoro::Task<std::string> analyzeFrequencyCollision(std::shared_ptr<const ToolContext> context, Json args) {
    const DAW daw = audioToolDAW(args);
    if (auto notReady = AnalyzerChecks::analyzerNotReadyMessage(*context)) co_return *notReady;
    const std::optional<SpectrumBuffer::Snapshot> snapshot = context->analyzer.spectrumBuffer->get(daw);
    if (!snapshot) {
        const std::string message =
            "No spectrum data for " + dawRawValue(daw) + ". Play audio through a track that has the Melko plug-in.";
        co_return AnalyzerChecks::analysisRefusal(message);
    }
    // Used when the caller gives no threshold. The value that was really applied is returned as
    // "threshold_db", so a fallback is visible to the caller.
    float threshold = -80.0f;
    if (auto value = ToolRegistry::optionalDouble(args, "threshold_db")) threshold = static_cast<float>(*value);
    // NaN makes ordinary comparisons false and an infinity puts all finite levels on one side, so
    // neither can serve as a threshold; both revert to -80.
    if (!std::isfinite(threshold)) threshold = -80.0f;
    const CollisionCheck check =
        analyzeCollision(snapshot->bins, threshold, snapshot->sampleRate, AnalyzerStores::fftSize);
    Json issues = Json::array();
    for (const CollisionIssue& issue : check.issues)
        issues.push_back({{"band", issue.band},
                          {"freq_low", issue.freqRange.first},
                          {"freq_high", issue.freqRange.second},
                          {"energy_db", static_cast<double>(issue.energyDB)},
                          {"severity", issue.severity},
                          {"suggestion", issue.suggestion}});
    Json result = {{"issues", issues}, {"summary", check.summary}, {"threshold_db", static_cast<double>(threshold)}};
    co_return ToolRegistry::toJSON(result);
}

// Takes no arguments into account and reads Ableton's data only.
QCoro::Task<std::string> getSpectralDiff(std::shared_ptr<const ToolContext> context, Json) {
    if (auto notReady = AnalyzerChecks::analyzerNotReadyMessage(*context)) co_return *notReady;
    const auto latest = context->analyzer.spectrumBuffer->getLatestWithTrackPrevious(DAW::ableton);
    if (!latest) co_return AnalyzerChecks::analysisRefusal("No spectrum data. Run setup_melko first.");
    // A snapshot may exist without an earlier frame to compare it with. That case gets its own
    // refusal with a hint, since playing more audio cures it while running the setup would not.
    if (!latest->previousBins) {
        const Json hint = {
            {"hint", "Play audio and try again \u2014 the analyzer needs consecutive frames to detect changes."}};
        co_return AnalyzerChecks::analysisRefusal(
            "Need at least 2 frames for differential analysis. Wait for more audio data.", hint);
    }
    const std::vector<float>& current = latest->latest.bins;
    const std::vector<float>& previous = *latest->previousBins;
    const DifferentialSpectrum diff = computeDifferentialSpectrum(current, previous);

    std::vector<std::pair<std::size_t, float>> rising;
    // Keeps rises only; bins that fell or stayed level cannot be onsets.
    for (std::size_t i = 0; i < diff.diff.size(); ++i)
        if (diff.diff[i] > 0) rising.emplace_back(i, diff.diff[i]);
    // Largest rise first. The sort is stable, so bins with equal rises stay in order of frequency,
    // and the cut to five then favours the lower ones.
    std::stable_sort(rising.begin(), rising.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (rising.size() > 5) rising.resize(5);
    const auto n = static_cast<std::int64_t>(diff.diff.size());
    // How many FFT bins one stored bin stands for. With an FFT size of 2048, for example, 128
    // stored bins give 2048 / 256 = 8, and 1024 give 1. The checks avoid division by zero for an
    // empty diff and keep the factor at 1 or more when the integer division yields 0.
    const float factor = static_cast<float>(std::max<std::int64_t>(1, n > 0 ? AnalyzerStores::fftSize / (2 * n) : 1));
    const auto rate = static_cast<float>(latest->latest.sampleRate);
    Json onsets = Json::array();
    for (const auto& [i, change] : rising) {
        // Start frequency of the bin: its index times the factor gives an FFT bin, and each FFT
        // bin is rate / fftSize wide. With a factor of 8, bin 10 at 44100 Hz and an FFT size of
        // 2048 is 80 * 44100 / 2048, about 1723 Hz.
        const float hz = factor * static_cast<float>(i) * rate * (1.0f / static_cast<float>(AnalyzerStores::fftSize));
        onsets.push_back(
            {{"bin", i}, {"freq_hz", static_cast<double>(hz)}, {"change_db", static_cast<double>(change)}});
    }
    // Both frames are analysed at the latest frame's rate, so that entry k covers the same band in
    // both lists and can be subtracted.
    const std::vector<BarkBandInfo> now = barkBandsAt(current, latest->latest.sampleRate);
    const std::vector<BarkBandInfo> before = barkBandsAt(previous, latest->latest.sampleRate);
    Json barkChanges = Json::array();
    for (std::size_t k = 0; k < std::min(now.size(), before.size()); ++k) {
        const float change = now[k].energyDB - before[k].energyDB;
        // Reports rises of more than 1 dB: a band going from -32.5 to -30 is listed with 2.5,
        // while one that rises by exactly 1 or falls is left out. The list stays in band order and
        // is not ranked by size.
        if (change > 1.0f)
            barkChanges.push_back({{"name", now[k].name},
                                   {"change_db", static_cast<double>(change)},
                                   {"energy_db", static_cast<double>(now[k].energyDB)}});
    }
    // The wording follows isOnset alone, so the lists above may hold rises even when the note says
    // there is no significant onset.
    const std::string note = diff.isOnset
                                 ? "Significant new energy detected \u2014 likely a transient (kick, snare, chord hit)"
                                 : "No significant onset \u2014 audio is steady-state or decaying";
    Json result = {{"is_onset", diff.isOnset},
                   {"onset_energy", static_cast<double>(diff.onsetEnergy)},
                   {"top_onset_frequencies", onsets},
                   {"bark_band_changes", barkChanges},
                   {"note", note}};
    co_return ToolRegistry::toJSON(result);
}

// Does not refuse when the analyzer is down, because reporting that state is its purpose. Each
// store pointer is tested before use.
QCoro::Task<std::string> checkAllBackends(std::shared_ptr<const ToolContext> context, Json) {
    const std::shared_ptr<SpectrumBuffer> buffer = context->analyzer.spectrumBuffer;
    const std::shared_ptr<TimeSeriesStore> store = context->analyzer.timeSeriesStore;
    // The stores outlive an input that failed to start: the input itself answers.
    const bool running = buffer != nullptr && (!context->analyzerInputRunning || context->analyzerInputRunning());
    const bool hasData = buffer ? buffer->hasData() : false;
    // Without a buffer the data counts as stale, so the defaults all point to "not healthy".
    // Staleness and the track count are asked for Ableton, whereas hasData and frameCount take no
    // DAW.
    const bool stale = buffer ? buffer->isStale(DAW::ableton, staleAge) : true;
    const std::size_t tracks = store ? store->listTracks(DAW::ableton).size() : 0;
    const std::int64_t frames = store ? store->frameCount() : 0;
    Json result = {{"analyzer_running", running},
                   {"analyzer_type", "in-process (Melko UDP spectrum receiver)"},
                   {"has_spectrum_data", hasData},
                   {"data_stale", stale},
                   {"tracked_tracks", tracks},
                   {"total_frames", frames},
                   {"healthy", running && hasData && !stale}};
    co_return ToolRegistry::toJSON(result);
}

}  // namespace melko
