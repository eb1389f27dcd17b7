#pragma once
// Live Sets on disk: gzip'd bytes inflated a piece at a time, with a ceiling on
// what they inflate to that is checked as the pieces come (so a file that inflates
// without end is refused at the ceiling, holding no more than a piece), and new
// files deflated a piece at a time into a hidden file beside their target, synced,
// and published in one step, never over an existing file. The hidden file is locked
// while its run lives and removed when the run is ended (SIGTERM, SIGINT, SIGHUP);
// one that a killed run left is removed by the next run that writes beside it.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace setwright {

inline constexpr std::size_t maxInflatedBytes = std::size_t(1) << 30;  // 1 GiB

// The bytes of the file at `path`, as they are (compressed); SetwrightError for a
// missing file, a folder, another kind of file, or one larger than `maxBytes`.
std::string readFileBytes(const std::string& path, std::size_t maxBytes = maxInflatedBytes);

// Inflates gzip `bytes`, every member of them in turn (`label` names them in
// messages); bytes after the last member that are no member refuse the whole.
class GzipInflater {
public:
    GzipInflater(std::string_view bytes, std::string label, std::size_t maxInflated = maxInflatedBytes);
    ~GzipInflater();
    GzipInflater(const GzipInflater&) = delete;
    GzipInflater& operator=(const GzipInflater&) = delete;

    // The next piece of the inflated text, valid until the next call; empty at the
    // end. SetwrightError for an empty, foreign, truncated, damaged or oversized file.
    std::string_view next();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Inflates `bytes` through to their end without keeping the text: how much they
// inflate to, or SetwrightError as GzipInflater gives it.
std::size_t checkGzip(std::string_view bytes, const std::string& label, std::size_t maxInflated = maxInflatedBytes);
// The whole inflated text (small sets and tests).
std::string inflateGzip(std::string_view bytes, const std::string& label, std::size_t maxInflated = maxInflatedBytes);
std::string readGzipFile(const std::string& path, std::size_t maxInflated = maxInflatedBytes);
std::string deflateGzip(std::string_view data);

// A new gzip'd file, written a piece at a time into a hidden temporary file in
// `folder`, then published under the first free name. Dropped unpublished, it
// leaves nothing behind.
class GzipFileWriter {
public:
    // `name` is the file the text is meant for (it names the temporary file).
    // Removes the temporary files that ended runs left in the folder first.
    GzipFileWriter(const std::string& folder, const std::string& name);
    ~GzipFileWriter();
    GzipFileWriter(const GzipFileWriter&) = delete;
    GzipFileWriter& operator=(const GzipFileWriter&) = delete;

    void write(std::string_view text);
    // Finishes the file and puts it at the first name of `nameFor(0, 1, ...)` under
    // which nothing is (nameFor gives none when there are no more to try); that name.
    // TargetExists when none was free, SetwrightError on any other failure.
    std::string publish(const std::function<std::optional<std::string>(int attempt)>& nameFor);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Writes `data` gzip'd to a new file at `target`; TargetExists when the name is
// taken, SetwrightError on any other failure; either way no file is left behind.
void writeGzipNewFile(const std::string& target, std::string_view data);

// Removes the temporary files of this naming in `folder` that no living run holds
// and that belong to this user.
void removeLeftovers(const std::string& folder);

// SIGTERM, SIGINT and SIGHUP remove the temporary file being written, then end the
// program by the same signal.
void removeTemporaryFileOnSignals();

}  // namespace setwright
