#pragma once
// Runs privileged scripts with the same bash, unprivileged, counting the prompts
// a person would have seen; can play a dismissed prompt.

#include <string>
#include <vector>

#include "Platform/PrivilegedRunner.h"
#include "Support/ProcessRunner.h"

namespace melko::test {

class FakePrivilegedRunner : public PrivilegedRunner {
public:
    int prompts = 0;
    bool dismissPrompt = false;
    std::vector<std::string> scripts;

protected:
    QCoro::Task<Outcome> execute(std::string text) override {
        ++prompts;
        scripts.push_back(text);
        Outcome outcome;
        if (dismissPrompt) {
            outcome.cancelled = true;
            co_return outcome;
        }
        const QString program = QStringLiteral("/bin/bash");
        const QStringList arguments{QStringLiteral("-c"), QString::fromStdString(text)};
        const ProcessResult result = co_await runProcess(program, arguments);
        outcome.succeeded = result.succeeded();
        outcome.output = (result.standardOutput + result.standardError).toStdString();
        co_return outcome;
    }
};

}  // namespace melko::test
