#pragma once
// The analyzer's three stores, made together at the sizes the analyzer plug-in
// sends: 44.1 kHz, a 2048-point FFT reduced to 128 bins a frame, and at most
// 10,000 frames a track. The windowed application's AnalyzerState and the "--mcp"
// mode both make theirs here.

#include <memory>

namespace melko {

class ResultCache;
class SpectrumBuffer;
class TimeSeriesStore;
struct StoreConfig;

struct AnalyzerStores {
    std::shared_ptr<SpectrumBuffer> spectrumBuffer;
    std::shared_ptr<TimeSeriesStore> timeSeriesStore;
    std::shared_ptr<ResultCache> resultCache;

    static constexpr int sampleRate = 44100;
    static constexpr int fftSize = 2048;
    static constexpr int binsPerFrame = 128;
    static constexpr int maxFramesPerTrack = 10000;

    static StoreConfig storeConfig();
    // Three new, empty stores of those sizes.
    static AnalyzerStores make();
};

}  // namespace melko
