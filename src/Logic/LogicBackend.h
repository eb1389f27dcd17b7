#pragma once
// The backend of Logic Pro: its transport, the four capabilities the control
// surface serves, and the open project found from the files Logic holds open.

#include <optional>
#include <string>

#include <QString>

#include "Platform/DAWBackend.h"
#include "Support/Clock.h"

namespace melko {

class LogicBackend : public DAWBackend {
public:
    explicit LogicBackend(std::shared_ptr<AbletonTransport> transport);

    DAW daw() const override { return DAW::logic; }
    // transport, mixing, audioAnalysis, session.
    std::set<ToolCapability> capabilities() const override;
    std::shared_ptr<AbletonTransport> transport() const override { return m_transport; }
    // `lsof -c Logic -F n`, drained while it runs and stopped after the time-out; the
    // first ".logicx" package path in its output. Unknown on any failure.
    QCoro::Task<ProjectIdentity> projectIdentity() override;

    // The path up to and including the first ".logicx" of the first line that has a
    // "/" before it; none when no line does.
    static std::optional<std::string> parseProjectPath(const std::string& lsofOutput);
    // The identity for the lister's raw output (not UTF-8 counts as empty).
    static ProjectIdentity identityFromLsof(const QByteArray& output);

    // The lister: /usr/sbin/lsof on macOS, /usr/bin/lsof on Debian.
    static QString lsofPath();
    // Replaceable for tests: the program run in place of lsof, and the time-out.
    void setLister(QString program, Clock::Duration timeout);

private:
    std::shared_ptr<AbletonTransport> m_transport;
    QString m_lister;
    Clock::Duration m_timeout;
};

}  // namespace melko
