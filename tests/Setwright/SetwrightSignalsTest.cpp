// setwright ended while it writes its copy: by SIGTERM, SIGINT or SIGHUP it takes its
// hidden temporary file with it; killed outright, it leaves one, which the next run
// writing in that folder removes, unless a living run holds it.

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QProcess>

#include "SetwrightTestSupport.h"
#include "common/TestSupport.h"

namespace setwright::test {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> temporaryFiles(const SetFolder& folder) {
    std::vector<std::string> found;
    for (const std::string& name : folder.files())
        if (name.find(".setwright-") != std::string::npos) found.push_back(name);
    return found;
}

// Starts an inject of `set` and stops it while its temporary file is there and its
// copy is not yet published; false when every try ended before it could be caught.
bool stopMidWrite(const SetFolder& folder, const std::string& set, QProcess& process) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        process.start(melko::test::binary("setwright"), {"inject", QString::fromStdString(set)});
        if (!process.waitForStarted(30000)) return false;
        const bool writing = melko::test::waitUntil(
            [&] { return !temporaryFiles(folder).empty() || process.state() == QProcess::NotRunning; }, 120s);
        if (writing && process.state() == QProcess::Running) {
            ::kill(static_cast<pid_t>(process.processId()), SIGSTOP);
            if (!temporaryFiles(folder).empty() && !folder.files().count("Big - with melko.als")) return true;
            ::kill(static_cast<pid_t>(process.processId()), SIGCONT);
        }
        // It got past the write first (a loaded machine): clear up and try again.
        process.waitForFinished(120000);
        std::remove(folder.path("Big - with melko.als").c_str());
    }
    return false;
}

TEST(SetwrightSignals, AnEndedRunTakesItsTemporaryFileWithIt) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        SetFolder folder;
        const std::string set = folder.write("Big.als", melko::liveset::largeSet(40, 12 << 20));
        const auto before = folder.files();
        QProcess process;
        ASSERT_TRUE(stopMidWrite(folder, set, process)) << "no run was caught while it wrote";
        ::kill(static_cast<pid_t>(process.processId()), signal);
        ::kill(static_cast<pid_t>(process.processId()), SIGCONT);
        ASSERT_TRUE(process.waitForFinished(60000)) << "waited for the ended run to exit";
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit) << "it ends by the signal";
        EXPECT_EQ(process.exitCode(), signal);
        EXPECT_EQ(folder.files(), before) << "no temporary file and no copy";
    }
}

TEST(SetwrightSignals, WhatAKilledRunLeftGoesWithTheNextRunButNotWhatALivingRunHolds) {
    SetFolder folder;
    const std::string set = folder.write("Big.als", melko::liveset::largeSet(40, 12 << 20));
    QProcess process;
    ASSERT_TRUE(stopMidWrite(folder, set, process)) << "no run was caught while it wrote";
    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    ASSERT_TRUE(process.waitForFinished(60000)) << "waited for the killed run to exit";
    const std::vector<std::string> left = temporaryFiles(folder);
    ASSERT_EQ(left.size(), 1u) << "a killed run cannot clear up";

    // A living run's file, locked, and files of other names stay.
    const std::string held = folder.writeBytes(".Other.als.setwright-Ab12Cd", "a living run's file");
    const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    folder.writeBytes(".notes.setwright-v2.txt", "not of this naming");
    folder.writeBytes("Big.als.setwright-Xy34Zw", "not hidden");

    const CommandRun next =
        run({"inject", "--output", folder.path("Small.als"), folder.write("Seed.als", melko::liveset::sampleSet())});
    ASSERT_EQ(next.exit, 0) << next.error;
    ::close(fd);
    const auto files = folder.files();
    EXPECT_FALSE(files.count(left.front())) << "the killed run's file is gone";
    EXPECT_TRUE(files.count(".Other.als.setwright-Ab12Cd"));
    EXPECT_TRUE(files.count(".notes.setwright-v2.txt"));
    EXPECT_TRUE(files.count("Big.als.setwright-Xy34Zw"));
    EXPECT_TRUE(files.count("Small.als"));
}

}  // namespace
}  // namespace setwright::test
