// Lines handed to a writer of their own thread: never a wait for whoever hands them
// over, however full the reader's pipe, and every line whole and in order.

#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>

#include "common/TestSupport.h"
#include "Support/QueuedWriter.h"

using namespace melko;

namespace {

// A pipe of one page, its write end blocking or not.
struct SmallPipe {
    int ends[2] = {-1, -1};
    explicit SmallPipe(bool nonBlocking) {
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        EXPECT_GT(::fcntl(ends[1], F_SETPIPE_SZ, 4096), 0);
        if (nonBlocking) ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
        ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    }
    ~SmallPipe() {
        for (int end : ends) ::close(end);
    }
    // Everything the pipe holds now.
    std::string take() {
        std::string out;
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0) out.append(buffer, std::size_t(n));
        return out;
    }
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    EXPECT_EQ(at, text.size()) << "half a line at the end";
    return lines;
}

std::string line(int i) {
    return "line " + std::to_string(i) + " " + std::string(100, 'x');
}

}  // namespace

// The log's writer: a reader that takes nothing holds no writer; past the room the
// lines are dropped, and their count written where room came back, before the
// lines that came after.
TEST(QueuedWriter, ALogDropsWhatFindsNoRoomAndSaysHowMuch) {
    for (const bool nonBlocking : {false, true}) {
        SCOPED_TRACE(nonBlocking);
        SmallPipe pipe(nonBlocking);
        QueuedWriter writer(pipe.ends[1],
                            {.roomBytes = 16 * 1024, .dropWhenFull = true, .droppedLine = [](std::uint64_t n) {
                                 return "dropped " + std::to_string(n);
                             }});
        for (int i = 0; i < 2000; ++i) writer.writeLine(line(i));  // 200 KB: never waited for
        const std::uint64_t dropped = writer.droppedLines();
        EXPECT_GT(dropped, 1000u);
        std::string read;
        EXPECT_TRUE(test::waitUntil([&] {
            read += pipe.take();
            return writer.queuedBytes() == 0;
        })) << "the writer never wrote what it kept";
        EXPECT_TRUE(writer.writeLine("after"));
        EXPECT_TRUE(writer.flush(std::chrono::seconds(30)));
        read += pipe.take();
        // The lines kept, in order, each drop's count where it happened, then the last line.
        const std::vector<std::string> lines = linesOf(read);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "after");
        std::uint64_t counted = 0;
        int next = 0;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            if (lines[i].starts_with("dropped ")) {
                const std::uint64_t n = std::stoull(lines[i].substr(8));
                counted += n;
                next += int(n);
                continue;
            }
            ASSERT_EQ(lines[i], line(next)) << i;
            ++next;
        }
        EXPECT_EQ(next, 2000);
        EXPECT_EQ(counted, dropped);
        EXPECT_TRUE(lines[lines.size() - 2].starts_with("dropped ")) << "the last drop is told";
    }
}

// The protocol's writer keeps every line: its owner waits for room, in its event
// loop, until the reader takes enough.
TEST(QueuedWriter, TheProtocolKeepsEveryLineAndItsOwnerWaitsForRoom) {
    for (const bool nonBlocking : {false, true}) {
        SCOPED_TRACE(nonBlocking);
        SmallPipe pipe(nonBlocking);
        auto writer = std::make_shared<QueuedWriter>(pipe.ends[1], QueuedWriter::Options{.roomBytes = 16 * 1024});
        for (int i = 0; i < 500; ++i) EXPECT_TRUE(writer->writeLine(line(i)));
        EXPECT_GT(writer->queuedBytes(), 16u * 1024);
        bool roomCame = false;
        auto waiting = [](std::shared_ptr<QueuedWriter> w, bool* came) -> QCoro::Task<void> {
            co_await w->room();
            *came = true;
        }(writer, &roomCame);
        test::spin(std::chrono::milliseconds(20));
        EXPECT_FALSE(roomCame) << "room with nothing read";
        std::string read;
        EXPECT_TRUE(test::waitUntil([&] {
            read += pipe.take();
            return roomCame;
        }));
        EXPECT_TRUE(test::waitUntil([&] {
            read += pipe.take();
            return writer->queuedBytes() == 0;
        }));
        test::run(writer->drained());
        read += pipe.take();
        const std::vector<std::string> lines = linesOf(read);
        ASSERT_EQ(lines.size(), 500u);
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], line(int(i)));
        test::run(std::move(waiting));
    }
}

// A reader that has gone: the failure is told once, what is queued is dropped, and
// nobody waits for room any more.
TEST(QueuedWriter, AReaderThatHasGoneEndsTheWaits) {
    SmallPipe pipe(false);
    int failures = 0;
    int error = 0;
    QueuedWriter writer(pipe.ends[1], {.roomBytes = 1024, .onFailure = [&](int e) {
                                           ++failures;
                                           error = e;
                                       }});
    ::close(pipe.ends[0]);
    pipe.ends[0] = -1;
    for (int i = 0; i < 100; ++i) writer.writeLine(line(i));
    test::run(writer.room());
    test::run(writer.drained());
    EXPECT_TRUE(test::waitUntil([&] { return failures == 1; }));
    EXPECT_EQ(error, EPIPE);
    EXPECT_FALSE(writer.writeLine("later"));
}
