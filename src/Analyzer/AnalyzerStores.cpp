/*
 * Builds the spectrum buffer, time-series store and result cache together, with the first two
 * taking their sample rate and FFT size from the same constants.
 */
#include "Analyzer/AnalyzerStores.h"

#include "Analyzer/ResultCache.h"
#include "Analyzer/SpectrumBuffer.h"
#include "Analyzer/TimeSeriesStore.h"

namespace melko {

StoreConfig AnalyzerStores::storeConfig() {
    return StoreConfig{sampleRate, fftSize, binsPerFrame, maxFramesPerTrack};
}

AnalyzerStores AnalyzerStores::make() {
    return {std::make_shared<SpectrumBuffer>(sampleRate, fftSize), std::make_shared<TimeSeriesStore>(storeConfig()),
            std::make_shared<ResultCache>()};
}

}  // namespace melko
