// The real executable picks its mode from the command line; modes this build
// lacks say so on stderr, print nothing on stdout and exit 1.

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "Support/ProcessRunner.h"

using namespace melko;

TEST(MelkoExecutable, UnavailableModesSaySoAndExitOne) {
    struct Case {
        QStringList args;
        const char* message;
    };
    const Case cases[] = {
        {{}, "The windowed application is not available in this build"},
        {{"--eject-installer-volume", "/Volumes/Melko"}, "The windowed application is not available in this build"},
    };
    for (const auto& c : cases) {
        const auto result = test::run(runProcess(test::binary("Melko"), c.args));
        ASSERT_TRUE(result.started) << result.errorText.toStdString();
        EXPECT_EQ(result.exitCode, 1) << c.message;
        EXPECT_TRUE(result.standardOutput.isEmpty()) << c.message;
        EXPECT_TRUE(result.standardError.contains(c.message)) << result.standardError.toStdString();
    }
}
