#pragma once
// Collects the log lines written while it lives (test helper).

#include <mutex>
#include <string>
#include <vector>

#include <QtGlobal>

namespace melko::test {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool contains(const std::string& text) const;
    int count(const std::string& text) const;
    // Every line holding `text`, in order.
    std::vector<std::string> lines(const std::string& text) const;
    // A line holding `text` written at exactly this level.
    bool containsAt(QtMsgType type, const std::string& text) const;

private:
    QtMessageHandler m_previous;
};

}  // namespace melko::test
