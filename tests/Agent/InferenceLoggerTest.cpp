// The inference log written for real under the test's HOME: entry forms, the UTC
// day change, appending after a restart, pruning and failed writes.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QUuid>

#include "Agent/InferenceLogger.h"
#include "Support/Clock.h"
#include "Support/Json.h"
#include "common/SmallDisk.h"
#include "common/TestSupport.h"

using namespace melko;
using namespace std::chrono_literals;

namespace {

// Wall time set by the test; monotonic time as usual.
class WallClock : public Clock {
public:
    // Goes through set() so that the conversion from QDateTime is in one place.
    explicit WallClock(QDateTime t) { set(t); }
    void set(const QDateTime& t) {
        std::lock_guard lock(m_mutex);
        // Counted in whole milliseconds since the epoch, so the .123 of a test's time comes back
        // unchanged in the timestamps.
        m_wall = std::chrono::system_clock::time_point(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
    }
    std::chrono::system_clock::time_point wallNow() const override {
        std::lock_guard lock(m_mutex);
        return m_wall;
    }

private:
    // Tests move the time while a logger is alive, so a read from another thread must not meet a
    // half-made change. It is mutable because wallNow() is const and still locks.
    mutable std::mutex m_mutex;
    std::chrono::system_clock::time_point m_wall;
};

QDateTime utc(const char* iso) {
    auto t = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
    // setTimeZone keeps the date and clock reading and changes only the zone they count in, so the
    // digits of the text are the UTC time.
    t.setTimeZone(QTimeZone::utc());
    return t;
}

// The tests never pass a path to the logger, so this must name the folder it finds for itself
// under the test's home.
QString logDir() {
    return test::home() + "/.config/melko/logs";
}

// A file that can't be opened gives no lines, which lets a test poll for one not made yet. Any
// content must end in a newline; splitting there leaves an empty last part, which is dropped.
std::vector<std::string> lines(const QString& name) {
    QFile file(logDir() + "/" + name);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray all = file.readAll();
    EXPECT_TRUE(all.isEmpty() || all.endsWith('\n'));
    std::vector<std::string> out;
    for (const QByteArray& line : all.split('\n'))
        if (!line.isEmpty()) out.push_back(line.toStdString());
    return out;
}

// Captures this category's messages from any thread.
struct Captured {
    // Qt takes a plain function as message handler, which can't carry an object, so the list and
    // its mutex are static and shared by all instances.
    static inline std::mutex mutex;
    static inline std::vector<std::string> messages;
    static void handler(QtMsgType, const QMessageLogContext& context, const QString& message) {
        // Messages of other categories are dropped, neither kept nor passed to the previous
        // handler, so counts in the tests cover the logger alone.
        if (QByteArray(context.category) != "app.melko.InferenceLogger") return;
        std::lock_guard lock(mutex);
        messages.push_back(message.toStdString());
    }
    QtMessageHandler previous;
    // The list outlives each instance, so it is cleared here, or a test would count the messages
    // of the one before it. The handler replaced here is put back by the destructor.
    Captured() : previous(qInstallMessageHandler(handler)) {
        std::lock_guard lock(mutex);
        messages.clear();
    }
    ~Captured() { qInstallMessageHandler(previous); }
    // Gives a copy and leaves the list as it is: a second call returns the earlier messages again,
    // followed by the new ones.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return messages;
    }
};

// Only the permission bits, so a regular file with mode 0100600 gives 0600. A path that can't be
// read gives 0, which matches none of the modes expected here.
unsigned mode(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    return info.st_mode & 0777;
}

// Written in lower case with braces, while the log is expected to hold it in upper case without
// them.
const QUuid conversation = QUuid::fromString(QStringLiteral("{0a1b2c3d-4e5f-6789-abcd-ef0123456789}"));

}  // namespace

TEST(InferenceLogger, WritesEveryEntryTypeAsOneSortedLine) {
    // The time stands still, so every entry of this test carries the same timestamp and whole
    // lines can be compared.
    ScopedClock clock(std::make_shared<WallClock>(utc("2025-03-04T17:05:09.123Z")));
    {
        InferenceLogger logger(7);
        // Without a prompt text the entry has no system_prompt key, but the length passed, 10, is
        // still written.
        logger.logRequest(conversation, "model/a", std::nullopt, 10, 1, 150, 42, 1);
        // The length is the caller's number, written as given: this prompt has 5 characters but
        // takes 6 bytes in UTF-8.
        logger.logRequest(conversation, "model/a", std::string("Sys \u00e9"), 5, 1, 150, 42, 2);
        logger.logResponse(conversation, std::string("msg_1"), std::string("model/a"), std::string("tool_use"),
                           Json::array({Json{{"type", "text"}, {"text", "Hi \xF0\x9F\x8E\xB5"}},
                                        Json{{"type", "tool_use"}, {"id", "t1"}, {"name", "get_x"}}}),
                           Json{{"input_tokens", 10}, {"output_tokens", 3}}, 250);
        // The three absent values leave their keys out altogether, while the empty array and
        // object are still written, as [] and {}.
        logger.logResponse(conversation, std::nullopt, std::nullopt, std::nullopt, Json::array(), Json::object(), 0);
        // JSON has no form for these numbers, so the entry is expected to carry the strings "nan"
        // and "-inf" in their places, also inside a nested object.
        Json input = {
            {"path", "/a/b"},
            {"list", {1, std::numeric_limits<double>::quiet_NaN(), {{"x", -std::numeric_limits<double>::infinity()}}}}};
        logger.logToolCall(conversation, "t1", "get_x", input);
        logger.logToolResult(conversation, "t1", "get_x", "{\"ok\":true}", false, 12);
        logger.logError(conversation, "rate_limited", "Rate limited.", 429);
        logger.logError(conversation, "unexpected", "odd", std::nullopt);
        logger.logTurnComplete(conversation, 100, 20, 3, 7);
        test::run(logger.flushed());
    }
    const auto got = lines("inference-2025-03-04.jsonl");
    const std::string id = R"("conversation_id":"0A1B2C3D-4E5F-6789-ABCD-EF0123456789")";
    const std::string head = "{" + id + ",";
    const std::string ts = R"("timestamp":"2025-03-04T17:05:09.123Z")";
    // Keys come in alphabetical order at every depth and a slash is written as "\/". The two
    // response lines can't begin with head, because content_blocks sorts before conversation_id.
    const std::vector<std::string> expected = {
        head + R"("estimated_tokens":42,"message_count":1,"model":"model\/a","system_prompt_length":10,)" + ts +
            R"(,"tool_count":150,"turn_number":1,"type":"request"})",
        head + R"("estimated_tokens":42,"message_count":1,"model":"model\/a","system_prompt":"Sys )" + "\u00e9" +
            R"(","system_prompt_length":5,)" + ts + R"(,"tool_count":150,"turn_number":2,"type":"request"})",
        R"({"content_blocks":[{"text":"Hi )" + std::string("\xF0\x9F\x8E\xB5") +
            R"(","type":"text"},{"id":"t1","name":"get_x","type":"tool_use"}],)" + id +
            R"(,"latency_ms":250,"model":"model\/a","response_id":"msg_1","stop_reason":"tool_use",)" + ts +
            R"(,"type":"response","usage":{"input_tokens":10,"output_tokens":3}})",
        R"({"content_blocks":[],)" + id + R"(,"latency_ms":0,)" + ts + R"(,"type":"response","usage":{}})",
        head + ts +
            R"(,"tool_input":{"list":[1,"nan",{"x":"-inf"}],"path":"\/a\/b"},"tool_name":"get_x","tool_use_id":"t1","type":"tool_call"})",
        head + R"("is_error":false,"latency_ms":12,"result":"{\"ok\":true}",)" + ts +
            R"(,"tool_name":"get_x","tool_use_id":"t1","type":"tool_result"})",
        head + R"("error_message":"Rate limited.","error_type":"rate_limited","status_code":429,)" + ts +
            R"(,"type":"error"})",
        head + R"("error_message":"odd","error_type":"unexpected",)" + ts + R"(,"type":"error"})",
        head + R"("message_count":7,)" + ts +
            R"(,"total_input_tokens":100,"total_output_tokens":20,"turn_count":3,"type":"turn_complete"})",
    };
    // Fatal on a mismatch, since the loop below indexes got by the size of expected.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << i;

    // Folder and file are open to their owner alone, as the log holds prompts and replies.
    EXPECT_EQ(mode(logDir()), 0700);
    EXPECT_EQ(mode(logDir() + "/inference-2025-03-04.jsonl"), 0600);
}

TEST(InferenceLogger, UtcMidnightStartsANewFileAndRestartsAppend) {
    // 23:59:59.900 UTC is already the next day in UTC+1; the file follows UTC.
    auto clock = std::make_shared<WallClock>(utc("2025-12-31T23:59:59.900Z"));
    ScopedClock scoped(clock);
    {
        InferenceLogger logger(7);
        logger.logError(conversation, "unexpected", "before", std::nullopt);
        // Waits until the first entry is in its file before the clock moves, so "before" can't be
        // written with the new day already showing.
        test::run(logger.flushed());
        clock->set(utc("2026-01-01T00:00:00.050Z"));
        logger.logError(conversation, "unexpected", "after", std::nullopt);
        test::run(logger.flushed());
    }
    {
        // A second logger on the same day stands for a restart. It must add to the file: starting
        // it afresh would leave one line in 2026-01-01 where two are expected.
        InferenceLogger logger(7);
        logger.logError(conversation, "unexpected", "restarted", std::nullopt);
    }  // the destructor writes what is queued
    const auto old = lines("inference-2025-12-31.jsonl");
    const auto next = lines("inference-2026-01-01.jsonl");
    ASSERT_EQ(old.size(), 1u);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_NE(old[0].find("\"before\""), std::string::npos);
    EXPECT_NE(old[0].find("\"timestamp\":\"2025-12-31T23:59:59.900Z\""), std::string::npos);
    EXPECT_NE(next[0].find("\"after\""), std::string::npos);
    EXPECT_NE(next[1].find("\"restarted\""), std::string::npos);
}

TEST(InferenceLogger, PrunesOnlyOldInferenceFiles) {
    const QDateTime now = utc("2025-06-20T12:00:00.000Z");
    ScopedClock scoped(std::make_shared<WallClock>(now));
    ASSERT_TRUE(QDir().mkpath(logDir()));
    // A file goes only if its name has both the "inference-" start and the ".jsonl" end and its
    // modification time is old enough. The last two cases are 30 days old but each lacks one part
    // of the name, so they stay.
    const struct {
        const char* name;
        int ageDays;
        bool kept;
    } cases[] = {
        {"inference-2024-01-01.jsonl", 2, true},  // the date inside the name is not read
        {"inference-2025-06-01.jsonl", 8, false}, {"inference-old.jsonl", 30, false},
        {"inference-2025-06-01.log", 30, true},   {"other-2025-06-01.jsonl", 30, true},
    };
    for (const auto& c : cases) {
        QFile file(logDir() + "/" + c.name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{}\n");
        file.flush();  // a write at close would move the time again
        ASSERT_TRUE(file.setFileTime(now.addDays(-c.ageDays), QFileDevice::FileModificationTime));
    }
    {
        // Creating the logger is enough to start the pruning; no entry is logged. With 7 passed,
        // the file 8 days old goes and the one 2 days old stays.
        InferenceLogger logger(7);
        test::run(logger.flushed());
    }
    for (const auto& c : cases) EXPECT_EQ(QFile::exists(logDir() + "/" + c.name), c.kept) << c.name;
}

TEST(InferenceLogger, FailedWritesDropTheEntryWithOneErrorLine) {
    ScopedClock scoped(std::make_shared<WallClock>(utc("2025-03-04T10:00:00.000Z")));
    // Makes only the parent folder, leaving the name "logs" free for the file that takes its
    // place.
    ASSERT_TRUE(QDir().mkpath(test::home() + "/.config/melko"));
    {
        // A file where the folder should be stops root as well, which permission bits would not.
        QFile blocker(logDir());  // "logs" is a file
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    Captured captured;
    InferenceLogger logger(7);
    logger.logError(conversation, "unexpected", "lost", std::nullopt);
    logger.logTurnComplete(conversation, 1, 1, 1, 1);
    test::run(logger.flushed());
    const auto messages = captured.take();
    // Two entries lost, two messages: this kind of failure is reported for each entry, unlike the
    // full disk further down.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].rfind("Failed to write log entry: ", 0), 0u) << messages[0];

    // The next write tries again.
    ASSERT_TRUE(QFile::remove(logDir()));
    // The same logger makes the folder by itself once the way is clear. The file then holds "kept"
    // alone, so the two lost entries were not held back for a later try.
    logger.logError(conversation, "unexpected", "kept", std::nullopt);
    test::run(logger.flushed());
    const auto got = lines("inference-2025-03-04.jsonl");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("\"kept\""), std::string::npos);
}

// Every line of the file is one whole entry: what each says ("error_message").
std::vector<std::string> wholeEntries(const QString& name) {
    std::vector<std::string> said;
    for (const std::string& line : lines(name)) {
        const auto entry = parseJson(line);
        // Not an ASSERT, which can only return from a void function. A broken line is reported and
        // left out of the result, and its text is cut to 200 characters because some entries run
        // to many kilobytes.
        EXPECT_TRUE(entry && entry->is_object()) << "a line that is no entry: " << line.substr(0, 200);
        // An entry without the key adds an empty string, so an unexpected entry still shows up
        // when the lists are compared.
        if (entry && entry->is_object()) said.push_back(entry->value("error_message", ""));
    }
    return said;
}

// On a full disk an entry larger than the room left is appended in part, then cut
// back to where it began: the failure is said once an episode (the disk full again
// after a write that took is said again), the entries after it start lines of
// their own, and every line of the file is a whole entry.
TEST(InferenceLogger, AnEntryCutShortByAFullDiskLeavesOnlyWholeLines) {
    // Declared before the logger and so destroyed after it, which keeps the disk there while the
    // logger's destructor runs.
    test::SmallDisk disk;
    if (!disk.ready()) return;
    ScopedClock scoped(std::make_shared<WallClock>(utc("2025-03-04T10:00:00.000Z")));
    Captured captured;
    InferenceLogger logger(7);
    // Put in the file while there is room, so the cut after the failed write has a whole line to
    // stop at.
    logger.logError(conversation, "unexpected", "first", std::nullopt);
    test::run(logger.flushed());
    disk.fill();
    // Many pages long: what is left of the file's last page takes only its start.
    logger.logError(conversation, "unexpected", std::string(64 * 1024, 'x'), std::nullopt);
    test::run(logger.flushed());
    // Fails as well but adds no message, because no write has succeeded since the first failure.
    logger.logError(conversation, "unexpected", std::string(20 * 1024, 'y'), std::nullopt);
    test::run(logger.flushed());
    disk.free();
    logger.logError(conversation, "unexpected", "after", std::nullopt);
    test::run(logger.flushed());
    EXPECT_EQ(wholeEntries("inference-2025-03-04.jsonl"), (std::vector<std::string>{"first", "after"}));
    auto messages = captured.take();
    ASSERT_EQ(messages.size(), 1u) << "said once";
    EXPECT_EQ(messages[0].rfind("Failed to write log entry: ", 0), 0u) << messages[0];
    // The exact reason is compared only when the disk is a real filesystem; otherwise the start of
    // the message has to do.
    if (disk.isFilesystem()) {
        EXPECT_EQ(messages[0], "Failed to write log entry: " + disk.reason().toStdString());
    }

    disk.fill();
    // The entry "after" was written, which ended the first episode, so these two failures form a
    // second one and share a single message.
    for (const char fill : {'z', 'w'}) {
        logger.logError(conversation, "unexpected", std::string(64 * 1024, fill), std::nullopt);
        test::run(logger.flushed());
    }
    disk.free();
    logger.logError(conversation, "unexpected", "again", std::nullopt);
    test::run(logger.flushed());
    EXPECT_EQ(wholeEntries("inference-2025-03-04.jsonl"), (std::vector<std::string>{"first", "after", "again"}));
    messages = captured.take();
    // The captured list was not emptied, so it holds one message from each episode, and the two
    // must read the same.
    ASSERT_EQ(messages.size(), 2u) << "the second episode said once too";
    EXPECT_EQ(messages[1], messages[0]);
}

// A day's file that ends in half a line (an earlier run cut off mid-write) is ended
// at its last whole line before the next entry, however long the half line is (the
// tail is read back a page at a time).
TEST(InferenceLogger, ATornLastLineIsCutOffBeforeTheNextEntry) {
    // The lengths lie on both sides of a 4096-byte page: 4095 fits in one, 4097 needs a second and
    // 10000 a third. Each case has a day, and so a file, of its own.
    const struct {
        const char* day;
        std::size_t tornBytes;
    } cases[] = {{"2025-03-04", 20}, {"2025-03-05", 4095}, {"2025-03-06", 4097}, {"2025-03-07", 10000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.tornBytes) + " bytes torn");
        ScopedClock scoped(std::make_shared<WallClock>(utc((std::string(c.day) + "T10:00:00.000Z").c_str())));
        {
            // The end of this scope writes the entry, so the file has one whole line before the
            // torn one is added behind it.
            InferenceLogger logger(7);
            logger.logError(conversation, "unexpected", "kept", std::nullopt);
        }
        const QString name = QStringLiteral("inference-%1.jsonl").arg(QLatin1String(c.day));
        {
            QFile file(logDir() + "/" + name);
            ASSERT_TRUE(file.open(QIODevice::Append));
            std::string torn = R"({"conversation_id":"0A1B2C3D-4E5F-6789-ABCD-EF0123456789","error_message":")";
            // Cuts the text to its first 20 bytes, which end just after the quote opening the id,
            // or pads it with 't' to the longer sizes. No newline follows in either case.
            torn.resize(c.tornBytes, 't');
            file.write(torn.data(), qint64(torn.size()));
        }
        {
            InferenceLogger logger(7);
            logger.logError(conversation, "unexpected", "next", std::nullopt);
        }
        EXPECT_EQ(wholeEntries(name), (std::vector<std::string>{"kept", "next"}));
    }
}

TEST(InferenceLogger, UnwritableFolderDropsEntries) {
    // Root writes anywhere: there the case runs again in a child as nobody.
    if (geteuid() == 0) {
        // The child runs this same test by name. Its user id is not 0, so it passes over this
        // branch and does the real checks below.
        const test::Probe probe = test::runProbe(QStringLiteral("InferenceLogger.UnwritableFolderDropsEntries"),
                                                 "MELKO_INFERENCE_LOG_PROBE", QStringLiteral("1"), true, 60s);
        if (!probe.started) GTEST_SKIP() << "setpriv is not installed";
        ASSERT_TRUE(probe.ended) << "waited 60 s for the probe\n" << probe.output;
        EXPECT_TRUE(probe.passed()) << probe.output;
        return;
    }
    ScopedClock scoped(std::make_shared<WallClock>(utc("2025-03-04T10:00:00.000Z")));
    ASSERT_TRUE(QDir().mkpath(logDir()));
    // The owner can still list and enter the folder but can't create a file in it.
    QFile::setPermissions(logDir(), QFile::ReadOwner | QFile::ExeOwner);
    Captured captured;
    {
        InferenceLogger logger(7);
        logger.logError(conversation, "unexpected", "lost", std::nullopt);
        test::run(logger.flushed());
    }
    // Write permission is given back so that files in the folder can be made and removed again.
    QFile::setPermissions(logDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(captured.take().size(), 1u);
    EXPECT_TRUE(lines("inference-2025-03-04.jsonl").empty());
}

// A log of the day's name that another user made (while the folder was open) would
// take the conversation in: nothing is written to it, and the failure is said.
TEST(InferenceLogger, ALogFileAnotherUserMadeIsNeverWrittenTo) {
    // Only root may give a file to another user, so elsewhere the case is skipped.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user's";
    ScopedClock scoped(std::make_shared<WallClock>(utc("2025-03-04T10:00:00.000Z")));
    ASSERT_TRUE(QDir().mkpath(logDir()));
    const QString theirs = logDir() + "/inference-2025-03-04.jsonl";
    // Made empty, then opened to everyone and given to uid 65534. Its mode would let anyone write,
    // so only a look at the owner can tell the logger to refuse it.
    QFile planted(theirs);
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.close();
    ::chmod(QFile::encodeName(theirs).constData(), 0666);
    ::chown(QFile::encodeName(theirs).constData(), 65534, 65534);
    Captured captured;
    {
        InferenceLogger logger(7);
        logger.logError(conversation, "unexpected", "the conversation", std::nullopt);
        test::run(logger.flushed());
    }
    EXPECT_EQ(QFileInfo(theirs).size(), 0) << "written into another user's file";
    const auto said = captured.take();
    ASSERT_EQ(said.size(), 1u);
    // The message must name both the path and the uid, which shows that the owner was the reason
    // and not some other failure to open.
    EXPECT_NE(said[0].find((theirs + " belongs to another user (uid 65534)").toStdString()), std::string::npos)
        << said[0];
}

// Every text a caller passes is written as the JSON library writes it in the wire
// form: the line equals the whole entry object serialised in one piece.
TEST(InferenceLogger, TextsAreWrittenAsTheWireFormWritesThem) {
    ScopedClock scoped(std::make_shared<WallClock>(utc("2025-03-04T17:05:09.123Z")));
    // The nul is added as a string of its own, because a literal converted to std::string would
    // end there. The last text is not valid UTF-8, and its line must still match what jsonWireText
    // makes of it.
    const std::string texts[] = {
        "",
        "plain text",
        R"({"name":"Kick","path":"/a/b","note":"say \"hi\""})",
        "back\\slash and / slash",
        std::string("tab\there, line\nfeed, return\r, bell\x07, nul") + std::string(1, '\0') + " end",
        "delete \x7F kept",
        "caf\xC3\xA9 \xF0\x9F\x8E\xB5 \xE2\x80\xA8",
        "cut \xC3 and stray \x80\xFF bytes",
    };
    {
        InferenceLogger logger(7);
        for (const auto& text : texts) {
            // The same text goes into each string argument, so id, name and result are all tested.
            // The latency of -1 must come out as passed.
            logger.logToolResult(conversation, text, text, text, true, -1);
            logger.logError(conversation, text, text, std::nullopt);
        }
        test::run(logger.flushed());
    }
    const auto got = lines("inference-2025-03-04.jsonl");
    ASSERT_EQ(got.size(), 2 * std::size(texts));
    const std::string id = InferenceLogger::conversationIdText(conversation);
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        const std::string& text = texts[i];
        // The order of the keys here has no effect, as the wire text sorts them.
        const Json result = {
            {"type", "tool_result"}, {"conversation_id", id}, {"timestamp", "2025-03-04T17:05:09.123Z"},
            {"tool_use_id", text},   {"tool_name", text},     {"result", text},
            {"is_error", true},      {"latency_ms", -1}};
        const Json error = {{"type", "error"},
                            {"conversation_id", id},
                            {"timestamp", "2025-03-04T17:05:09.123Z"},
                            {"error_type", text},
                            {"error_message", text}};
        EXPECT_EQ(got[2 * i], jsonWireText(result)) << i;
        EXPECT_EQ(got[2 * i + 1], jsonWireText(error)) << i;
    }
}

// Entries are written in batches: a lone entry must still reach the file soon,
// without a flush or the logger's end.
TEST(InferenceLogger, ALoneEntryReachesTheFileWithoutAFlush) {
    ScopedClock scoped(std::make_shared<WallClock>(utc("2025-03-04T10:00:00.000Z")));
    InferenceLogger logger(7);
    test::run(logger.flushed());  // the start's pruning done: nothing else is queued
    logger.logError(conversation, "unexpected", "alone", std::nullopt);
    // Real time, not the test's fixed wall clock. The 10 s are only an upper limit, as the loop
    // ends with the first line seen.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (lines("inference-2025-03-04.jsonl").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    // The logger is still alive here, so its destructor can't be what wrote the entry.
    const auto got = lines("inference-2025-03-04.jsonl");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("\"alone\""), std::string::npos);
}

// Callers on several threads, with entries far larger than the hand-over's chunks
// among them: every line whole and valid, each caller's entries in its order.
TEST(InferenceLogger, CallersOnSeveralThreadsKeepEveryLineWholeAndInOrder) {
    ScopedClock scoped(std::make_shared<WallClock>(utc("2025-03-04T10:00:00.000Z")));
    constexpr int threads = 4;
    // 4 threads with 3000 entries each make 12000 lines. The last of every thousand is big, so
    // each thread sends three of 600 KiB.
    constexpr int perThread = 3000;
    const std::string big(600 * 1024, 'x');
    {
        InferenceLogger logger(7);
        std::vector<std::thread> callers;
        // The thread number is captured by value, since the loop changes t while the threads
        // already started are running.
        for (int t = 0; t < threads; ++t)
            callers.emplace_back([&, t] {
                // The id field carries the thread and the name field the position, from which the
                // check below rebuilds each caller's order.
                for (int i = 0; i < perThread; ++i)
                    logger.logToolResult(conversation, std::to_string(t), std::to_string(i),
                                         i % 1000 == 999 ? big : "{\"ok\":true}", false, i);
            });
        // All callers must be done before the scope ends and the logger is destroyed.
        for (auto& caller : callers) caller.join();
    }  // the destructor writes what is queued
    const auto got = lines("inference-2025-03-04.jsonl");
    ASSERT_EQ(got.size(), static_cast<std::size_t>(threads * perThread));
    std::vector<int> next(threads, 0);
    for (const auto& line : got) {
        // A big entry is over 600 KiB, so the limit is set to 1 MiB to let it through.
        const auto entry = parseJson(line, nullptr, {.maxBytes = 1024 * 1024});
        ASSERT_TRUE(entry && entry->is_object()) << line.substr(0, 200);
        const int t = std::stoi(entry->at("tool_use_id").get<std::string>());
        const int i = std::stoi(entry->at("tool_name").get<std::string>());
        // An entry passes only when it is the next of its thread: number 5 of thread 2 needs 0 to
        // 4 before it. Together with the total of 12000 this shows that none is lost or doubled.
        ASSERT_EQ(i, next[t]) << "thread " << t;
        ++next[t];
        // 11 is the length of {"ok":true}, the small result.
        EXPECT_EQ(entry->at("result").get<std::string>().size(), i % 1000 == 999 ? big.size() : 11u);
    }
}
