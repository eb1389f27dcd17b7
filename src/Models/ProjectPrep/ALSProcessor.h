#pragma once
// The one place the Project Prep screens run setwright: each operation builds one
// sub-command's argument list, runs it as a child process (both pipes read while it
// runs, killed after 120 seconds), and turns its exit status and output into a
// result record. Nothing throws: failures come back inside the results.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <QStringList>
#include <QCoroTask>

#include "Models/ProjectPrep/ALSRecords.h"
#include "Tools/ALS/SetwrightLocator.h"

namespace melko {

class ALSProcessor {
public:
    static constexpr std::chrono::seconds timeout{120};
    static constexpr const char* notFound = SetwrightLocator::missingMessage;

    // Finds setwright once, beside the executable or among the resources.
    ALSProcessor();
    // With a given executable, or none.
    explicit ALSProcessor(std::optional<QString> setwrightPath);

    const std::optional<QString>& setwrightPath() const { return m_setwrightPath; }

    QCoro::Task<ALSInspectOutput> inspect(std::string alsPath) const;
    QCoro::Task<ALSInjectOutput> inject(std::string alsPath) const;
    QCoro::Task<ALSRemoveOutput> remove(std::string alsPath) const;
    QCoro::Task<std::vector<PluginInfo>> listPlugins(std::optional<std::string> type,
                                                     std::optional<std::string> source) const;
    QCoro::Task<std::vector<DeviceListEntry>> listDevices(std::string alsPath) const;
    QCoro::Task<std::optional<std::string>> extractDevice(std::string alsPath, std::string trackName,
                                                          std::int64_t deviceIndex) const;
    QCoro::Task<DeviceInjectOutput> injectDevice(std::string alsPath, std::string templateJSON,
                                                 std::vector<std::string> tracks, bool allowMultiple) const;
    QCoro::Task<DeviceInjectOutput> injectPlugin(std::string alsPath, std::string pluginName, std::string pluginType,
                                                 std::vector<std::string> tracks, bool allowMultiple,
                                                 bool dryRun) const;

    struct RunResult {
        std::optional<std::string> standardOutput;  // none when not UTF-8 or not started
        std::optional<std::string> standardError;   // none when not UTF-8; the reason when not started
        int exitCode = -1;                          // -1 when not started or killed
    };
    static QCoro::Task<RunResult> runProcess(QString program, QStringList arguments);

    // Track names joined for --tracks, with "\," and "\\" for commas and backslashes.
    static std::string joinTrackList(const std::vector<std::string>& names);

private:
    // Why an operation on the set cannot run: no setwright, or a path that is not absolute.
    std::optional<std::string> refusal(const std::string& alsPath) const;
    // A run whose report is parsed when it succeeds and whose error is carried when not.
    template <class Output>
    QCoro::Task<Output> runReport(const char* verb, std::string alsPath, Output (*parse)(std::string_view)) const;
    std::optional<QString> m_setwrightPath;
};

}  // namespace melko
