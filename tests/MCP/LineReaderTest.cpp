// Standard input's lines, read on a thread of their own.

#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/TestSupport.h"
#include "MCP/LineReader.h"

using namespace melko;

namespace {

// Feeds LineReader through a pipe and awaits its lines until next returns no value, which marks
// the end of input. One test pushes thousands of lines through a queue of four; the other destroys
// the reader while the pipe is still open. writeAll loops because write may accept fewer bytes
// than it was given.
void writeAll(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

QCoro::Task<std::vector<LineReader::Line>> readAllLines(LineReader& reader) {
    std::vector<LineReader::Line> lines;
    for (;;) {
        std::optional<LineReader::Line> line = co_await reader.next();
        if (!line) break;
        lines.push_back(std::move(*line));
    }
    co_return lines;
}

}  // namespace

TEST(LineReader, ManyLinesThroughASmallQueueArriveWholeAndInOrder) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A pipe holds a limited number of bytes, so writing this much before reading starts would
    // block; hence a second thread.
    std::thread writer([fd = fds[1]] {
        std::string input;
        for (int i = 0; i < 5000; ++i) input += "line " + std::to_string(i) + (i % 7 == 0 ? "\r\n" : "\n");
        input += std::string(100, 'y') + "\n";  // over the limit below
        input += "after";
        writeAll(fd, input);
        ::close(fd);
    });
    LineReader reader(fds[0], 64, 4);
    reader.start();
    const auto lines = test::run(readAllLines(reader));
    writer.join();
    ::close(fds[0]);
    // 5000 numbered lines, the over-long one and the unterminated last one.
    ASSERT_EQ(lines.size(), 5002u);
    for (int i = 0; i < 5000; ++i) {
        ASSERT_FALSE(lines[i].overLong);
        ASSERT_EQ(lines[i].text, "line " + std::to_string(i));
    }
    // The over-long line keeps its place in the order but arrives without its text.
    EXPECT_TRUE(lines[5000].overLong);
    EXPECT_TRUE(lines[5000].text.empty());
    EXPECT_EQ(lines[5001].text, "after");
}

TEST(LineReader, StopsWhileInputIsStillOpen) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        LineReader reader(fds[0], 1024);
        reader.start();
        writeAll(fds[1], "one\n");
        test::run([](LineReader& r) -> QCoro::Task<void> {
            auto line = co_await r.next();
            EXPECT_EQ(line->text, "one");
        }(reader));
    }  // the reader waits for more input; its destructor must not hang
    ::close(fds[0]);
    ::close(fds[1]);
}
