#pragma once
// What the Live Set file family offers besides its tools (get_song_file_path,
// inspect_als, inject_melko_als, save_project_copy): running setwright, asking Live
// for the open set's file, and saving the open set with the keystroke fallback.
// The mix analysis tools run setwright's "instance-ids" through runSetwright().

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QCoroTask>

namespace melko {

class AbletonTransport;
struct ToolContext;

class ALSTools {
public:
    // A setwright run still going after this is killed and fails.
    static constexpr std::chrono::seconds setwrightTimeout{120};

    // The setwright executable (the context's locator, else beside the executable or
    // among the resources); ToolError::invalidParameter("setwright", ...) when none.
    static QString findSetwright(const ToolContext& context);
    // Runs setwright with `arguments` (sub-command first) and returns its standard
    // output and standard error together, trimmed ("" when not UTF-8). A non-zero
    // exit throws ToolError::invalidParameter("setwright", "setwright failed (exit N)
    // [\n output]"); a launch failure throws its system text.
    static QCoro::Task<std::string> runSetwright(std::shared_ptr<const ToolContext> context,
                                                 std::vector<std::string> arguments);
    // The open set's path from Live ("get_song_file_path"); throws
    // ToolError::invalidParameter("als_path", "Could not auto-detect ALS path: ...").
    static QCoro::Task<std::string> currentALSPath(std::shared_ptr<AbletonTransport> client);
    // Saves the open set ("save_song", or Cmd+S where Live cannot save through its
    // API) and returns once the set's file has changed on disk.
    static QCoro::Task<void> saveCurrentProject(std::shared_ptr<const ToolContext> context, std::string alsPath);

    // The path of setwright's first "Written:" line that names one, decoded.
    static std::optional<std::string> parseOutputPath(const std::string& output);
    // A label fit for a file name, at most 80 characters; `fallback` when nothing is left.
    static std::string sanitizedFilenameComponent(const std::optional<std::string>& text, const std::string& fallback);
    // `wanted`, or "<stem> N.<ext>" for the first free N from 2 to 999, else a UUID name.
    static QString uniqueFilePath(const QString& wanted);

    // The AppleScript that types Cmd+S into Live.
    static const char* const saveScript;
};

}  // namespace melko
