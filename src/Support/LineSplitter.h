#pragma once
// Cuts a byte stream that arrives in chunks of any size into lines: the one line
// splitter of every line protocol in the program. Each caller picks its rules:
//
// - which bytes end a line: "\n" alone (a "\r" stays in the line), "\n" or "\r\n",
//   or any of "\n", "\r" and "\r\n" (a "\r\n" split across two chunks is one break);
// - what a line longer than `maxLineBytes` (counted without its break, "\r\n"
//   included) does:
//   dropBuffered: only the unfinished rest at the end of a chunk counts; when it
//     is longer it is dropped, and the rest of that line, once its break arrives,
//     comes out as a line of its own;
//   refuse: the splitter takes no more input;
//   skipLine: its bytes are dropped up to its break, and it is reported once as
//     over-long (never held in memory);
//   reportAndSkipLine: as skipLine, but reported the moment it passes the limit,
//     with its first `maxLineBytes` bytes (for a reader that must answer for the
//     line before it ends: a reply whose caller waits).
//
// Each byte is scanned once, so a long line arriving in many chunks costs time
// linear in its size. Not thread-safe: one reader feeds it.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace melko {

class LineSplitter {
public:
    enum class LineEnds { lineFeed, lineFeedOrCrLf, anyOfCrLf };
    enum class OverLong { dropBuffered, refuse, skipLine, reportAndSkipLine };

    struct Rules {
        std::size_t maxLineBytes = 8 * 1024 * 1024;
        LineEnds ends = LineEnds::lineFeed;
        OverLong overLong = OverLong::dropBuffered;
    };

    explicit LineSplitter(Rules rules) : m_rules(rules) {}

    // Calls `onLine` for every line that `chunk` completes, without its break.
    // onLine(std::string_view line) may return bool: false stops at once (the rest
    // of the chunk is dropped). Under skipLine an over-long line is reported as
    // onLine({}, true) when onLine also takes a bool, and silently dropped when it
    // does not; under reportAndSkipLine as onLine(its first bytes, true). Returns
    // false when stopped, or when the splitter refuses input.
    template <typename OnLine>
    bool feed(std::string_view chunk, OnLine&& onLine);

    // The end of the stream: the text after the last break, when there is any, as
    // a last line (or an over-long line being skipped, as one more report).
    template <typename OnLine>
    bool finish(OnLine&& onLine);

    // Whether an over-long line was met; under refuse it stays set.
    bool overflowed() const { return m_overflowed; }
    // The same, cleared by asking: "did that chunk drop anything?".
    bool takeOverflow() { return std::exchange(m_overflowed, m_refusing); }
    // The bytes of the unfinished line held so far.
    std::size_t buffered() const { return m_pending.size(); }
    std::size_t maxLineBytes() const { return m_rules.maxLineBytes; }
    // Forgets the unfinished line (a new connection starts clean). Called from
    // onLine, it also drops the rest of the chunk being fed.
    void clear();

private:
    template <typename OnLine>
    static bool deliver(OnLine& onLine, std::string_view line, bool overLong);
    // The index of the next break at or after `from`, or npos.
    std::size_t nextBreak(std::string_view chunk, std::size_t from) const;
    // Adds the piece of an unfinished line; false when that refuses input.
    bool hold(std::string_view piece);
    // Whether a line of `bytes` whose last byte is `last` passes the limit: a "\r"
    // there may be the start of its break, which does not count.
    bool tooLong(std::size_t bytes, char last) const {
        if (m_rules.ends == LineEnds::lineFeedOrCrLf && bytes > 0 && last == '\r') --bytes;
        return bytes > m_rules.maxLineBytes;
    }
    // The last byte of the held text followed by `piece`.
    char lastByte(std::string_view piece) const {
        return !piece.empty() ? piece.back() : m_pending.empty() ? '\0' : m_pending.back();
    }
    template <typename OnLine>
    bool complete(std::string_view piece, OnLine& onLine);
    // reportAndSkipLine: the held text and `piece` pass the limit; their first bytes
    // are reported and the rest of the line is skipped.
    template <typename OnLine>
    bool reportHead(std::string_view piece, OnLine& onLine);

    Rules m_rules;
    std::string m_pending;
    bool m_skipLineFeed = false;  // a "\r" ended the last chunk: a leading "\n" belongs to it
    bool m_skipping = false;      // inside an over-long line (skipLine)
    bool m_refusing = false;      // an over-long line was met (refuse)
    bool m_overflowed = false;
    std::size_t m_clears = 0;
};

template <typename OnLine>
bool LineSplitter::deliver(OnLine& onLine, std::string_view line, bool overLong) {
    if constexpr (std::is_invocable_v<OnLine&, std::string_view, bool>) {
        if constexpr (std::is_void_v<std::invoke_result_t<OnLine&, std::string_view, bool>>) {
            onLine(line, overLong);
            return true;
        } else {
            return static_cast<bool>(onLine(line, overLong));
        }
    } else {
        if (overLong) return true;
        if constexpr (std::is_void_v<std::invoke_result_t<OnLine&, std::string_view>>) {
            onLine(line);
            return true;
        } else {
            return static_cast<bool>(onLine(line));
        }
    }
}

template <typename OnLine>
bool LineSplitter::reportHead(std::string_view piece, OnLine& onLine) {
    std::string head = std::move(m_pending);
    std::string().swap(m_pending);
    if (head.size() < m_rules.maxLineBytes)
        head.append(piece.substr(0, std::min(piece.size(), m_rules.maxLineBytes - head.size())));
    m_skipping = true;
    m_overflowed = true;
    return deliver(onLine, head, true);
}

template <typename OnLine>
bool LineSplitter::complete(std::string_view piece, OnLine& onLine) {
    if (m_rules.overLong == OverLong::reportAndSkipLine) {
        if (m_skipping) {  // reported when it passed the limit
            m_skipping = false;
            std::string().swap(m_pending);
            return true;
        }
        if (tooLong(m_pending.size() + piece.size(), lastByte(piece))) {
            const bool go = reportHead(piece, onLine);
            m_skipping = false;
            return go;
        }
    } else if (m_rules.overLong == OverLong::skipLine) {
        const bool overLong = m_skipping || tooLong(m_pending.size() + piece.size(), lastByte(piece));
        m_skipping = false;
        if (overLong) {
            m_overflowed = true;
            std::string().swap(m_pending);
            return deliver(onLine, {}, true);
        }
    } else if (m_rules.overLong == OverLong::refuse && tooLong(m_pending.size() + piece.size(), lastByte(piece))) {
        m_refusing = m_overflowed = true;
        m_pending.clear();
        return false;
    }
    std::string_view line = piece;
    if (!m_pending.empty()) {
        m_pending.append(piece);
        line = m_pending;
    }
    if (m_rules.ends == LineEnds::lineFeedOrCrLf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const bool go = deliver(onLine, line, false);
    m_pending.clear();
    return go;
}

template <typename OnLine>
bool LineSplitter::feed(std::string_view chunk, OnLine&& onLine) {
    if (m_refusing) return false;
    const std::size_t clears = m_clears;
    std::size_t i = 0;
    if (m_skipLineFeed && !chunk.empty()) {
        m_skipLineFeed = false;
        if (chunk[0] == '\n') i = 1;
    }
    while (i < chunk.size()) {
        std::size_t end = nextBreak(chunk, i);
        if (end == std::string_view::npos) {
            const std::string_view rest = chunk.substr(i);
            if (m_rules.overLong == OverLong::reportAndSkipLine && !m_skipping &&
                tooLong(m_pending.size() + rest.size(), lastByte(rest)))
                return reportHead(rest, onLine);
            if (!hold(rest)) return false;
            break;
        }
        const bool go = complete(chunk.substr(i, end - i), onLine);
        if (m_refusing) return false;
        if (m_clears != clears) return true;
        if (chunk[end] == '\r') {
            if (end + 1 < chunk.size()) {
                if (chunk[end + 1] == '\n') ++end;
            } else {
                m_skipLineFeed = true;
            }
        }
        i = end + 1;
        if (!go) return false;
    }
    if (m_rules.overLong == OverLong::dropBuffered && tooLong(m_pending.size(), lastByte({}))) {
        m_pending.clear();
        m_overflowed = true;
    }
    return true;
}

template <typename OnLine>
bool LineSplitter::finish(OnLine&& onLine) {
    if (m_refusing) return false;
    if (!m_skipping && m_pending.empty()) return true;
    return complete({}, onLine);
}

}  // namespace melko
