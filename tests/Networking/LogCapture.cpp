/*
 * Records Qt's log messages for tests to search, and still passes them to the handler installed
 * before. The lines and that handler are file-wide, so a new capture empties what an earlier one
 * gathered.
 */
#include "LogCapture.h"

#include <algorithm>

#include <QString>

namespace melko::test {

namespace {

std::mutex g_mutex;
std::vector<std::string> g_lines;
QtMessageHandler g_previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    {
        std::lock_guard lock(g_mutex);
        g_lines.push_back(message.toStdString());
    }
    if (g_previous) g_previous(type, context, message);
}

}  // namespace

LogCapture::LogCapture() {
    // Held over the install too: a message that reaches capture from another thread waits until
    // g_previous is set.
    std::lock_guard lock(g_mutex);
    g_lines.clear();
    m_previous = qInstallMessageHandler(capture);
    g_previous = m_previous;
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(m_previous);
    std::lock_guard lock(g_mutex);
    g_previous = nullptr;
}

bool LogCapture::contains(const std::string& text) const {
    return count(text) > 0;
}

// Counts messages, not occurrences: a line holding the text twice counts once.
int LogCapture::count(const std::string& text) const {
    std::lock_guard lock(g_mutex);
    return static_cast<int>(std::count_if(g_lines.begin(), g_lines.end(),
                                          [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

}  // namespace melko::test
