#pragma once
// Owns everything the spectrum analyzer needs at run time: the three stores the
// analysis tools read, and the receive side that fills them: a subscription to
// another local process's fan-out, or else the UDP port itself with a fan-out of
// its own. Retries while the port is held elsewhere, watches the holder's exit,
// and can ask another instance of the program to quit.
//
// Lives on the main thread and needs no window, so the MCP mode can own one too.
// A subscription whose source goes away resubscribes or takes the port over.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include "Analyzer/UDPSpectrumReceiver.h"

class QTimer;
class QSocketNotifier;

namespace melko {

class SpectrumBuffer;
class TimeSeriesStore;
class ResultCache;
class SpectrumDatagramProcessor;
class SpectrumInput;

class AnalyzerState : public QObject {
    Q_OBJECT

public:
    struct Options {
        std::uint16_t udpPort = 9879;
        std::uint16_t brokerPort = 9880;
        std::chrono::milliseconds retryInterval = std::chrono::seconds(5);
    };

    enum class Input { none, subscribed, owner };

    explicit AnalyzerState(QObject* parent = nullptr);
    explicit AnalyzerState(Options options, QObject* parent = nullptr);
    ~AnalyzerState() override;

    // Creates the stores once; with startReceiver also starts the receive side (the
    // start goes on after the call: changed() tells when it is over).
    void startAnalyzer(bool startReceiver);
    void stopAnalyzer();
    void stopReceiver();
    void retryAnalyzerReceiver();
    void quitConflictingMelkoAndRetryAnalyzer();

    const std::optional<std::string>& analyzerWarning() const { return m_analyzerWarning; }
    const std::optional<UDPSpectrumReceiver::PortOwner>& analyzerPortOwner() const { return m_analyzerPortOwner; }
    bool analyzerRecoveryInProgress() const { return m_analyzerRecoveryInProgress; }

    std::shared_ptr<SpectrumBuffer> spectrumBuffer() const { return m_spectrumBuffer; }
    std::shared_ptr<TimeSeriesStore> timeSeriesStore() const { return m_timeSeriesStore; }
    std::shared_ptr<ResultCache> resultCache() const { return m_resultCache; }

    Input input() const;
    bool retryPending() const;
    bool watchingOwnerExit() const;
    const Options& options() const { return m_options; }
    // The receive side's processor, for its counters; null without input.
    std::shared_ptr<SpectrumDatagramProcessor> processor() const;
    const UDPSpectrumReceiver* udpReceiver() const;

    // Escalates SIGTERM then SIGKILL until the process is gone (off the main thread).
    static QCoro::Task<bool> terminateConflictingProcess(std::int32_t pid);
    // Polls every 100 ms until the process is gone or the time-out passes.
    static bool waitForProcessExit(std::int32_t pid, std::chrono::milliseconds timeout);

Q_SIGNALS:
    void changed();

private:
    void startAnalyzerReceiverIfNeeded();
    static QCoro::Task<void> startInput(QPointer<AnalyzerState> self, SpectrumInput* input);
    void scheduleAnalyzerReceiverRetry();
    void cancelRetry();
    // Stops and drops the input and its processor.
    void dropInputs();
    // The input failed to start: keep why, watch the port's holder, retry later.
    void attemptFailed(const std::optional<std::string>& warning,
                       const std::optional<UDPSpectrumReceiver::PortOwner>& owner);
    void inputRestarted(bool receiving);
    // Clears the warning and the retry once an input receives.
    void inputStarted();
    void watchAnalyzerPortOwnerExit(const std::optional<UDPSpectrumReceiver::PortOwner>& owner);
    void cancelOwnerWatch();
    void ownerExited();
    static QCoro::Task<void> runQuit(QPointer<AnalyzerState> self, UDPSpectrumReceiver::PortOwner owner);

    Options m_options;
    std::optional<std::string> m_analyzerWarning;
    std::optional<UDPSpectrumReceiver::PortOwner> m_analyzerPortOwner;
    bool m_analyzerRecoveryInProgress = false;
    bool m_lastAttemptFailed = false;

    std::shared_ptr<SpectrumBuffer> m_spectrumBuffer;
    std::shared_ptr<TimeSeriesStore> m_timeSeriesStore;
    std::shared_ptr<ResultCache> m_resultCache;
    std::unique_ptr<SpectrumInput> m_input;

    QTimer* m_retryTimer = nullptr;
    QTimer* m_ownerPollTimer = nullptr;
    QSocketNotifier* m_ownerExitNotifier = nullptr;
    int m_ownerPidFd = -1;
    std::int32_t m_watchedPid = 0;
};

}  // namespace melko
