#pragma once
// A program run as the user nobody, the machine's second user, where the tests run
// as root (who becomes nobody through setpriv); its output gathered. Tests that need
// another user's program skip where this cannot be.

#include <chrono>
#include <optional>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace melko::test {

constexpr unsigned nobodyUser = 65534;

class AsNobody {
public:
    // Whether this machine lets the tests run a program as nobody.
    static bool possible();

    AsNobody(const QString& program, const QStringList& arguments);
    ~AsNobody();
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;

    bool started() const { return m_started; }
    // What follows `text` in its output up to the end of that line, once it has said
    // it (waiting at most `within`); none when it ended or the time passed first.
    std::optional<QByteArray> awaitLine(const char* text, std::chrono::milliseconds within = std::chrono::seconds(60));
    // A port it says it listens on: the digits right after `text`.
    std::optional<int> awaitPort(const char* text, std::chrono::milliseconds within = std::chrono::seconds(60));
    // Everything it has said so far.
    const QByteArray& output();

private:
    QProcess m_process;
    QByteArray m_output;
    bool m_started = false;
};

}  // namespace melko::test
