// The owner-only folder: what stands at its path, as each way of opening it takes it.

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "Support/PrivateFolder.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

using Mode = PrivateFolder::Mode;

// Each row puts something at its own fresh path, opens it in the row's mode, then checks the
// problem text, ok(), missing() and the permission bits left behind. In these rows a look leaves
// the bits alone, make narrows an open folder to 0700, and require refuses it and leaves it as it
// was.
TEST(PrivateFolder, WhatStandsAtItsPathAsEachModeTakesIt) {
    const QString base = test::home();
    // The returned lambda copies mode, as the parameter is gone by the time a row's place runs.
    // The chmod follows mkpath because a mode given at creation is cut by the umask, while chmod
    // sets exactly these bits.
    const auto folder = [&](mode_t mode) {
        return [=](const QString& path) {
            QDir().mkpath(path);
            ::chmod(QFile::encodeName(path).constData(), mode);
        };
    };
    const std::function<void(const QString&)> nothing = [](const QString&) {};  // the first case
    const std::function<void(const QString&)> file = [](const QString& path) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
    };
    // The target is a real folder, so a refusal can only come from the link itself.
    const std::function<void(const QString&)> link = [&](const QString& path) {
        QDir().mkpath(base + QStringLiteral("/target"));
        QFile::link(base + QStringLiteral("/target"), path);
    };
    const struct {
        const char* what;
        std::function<void(const QString&)> place;
        Mode mode;
        const char* problem;  // after the path; empty: the folder is used
        mode_t after;         // its mode afterwards (0: not checked)
    } cases[] = {
        {"missing, looked at", nothing, Mode::look, "", 0},
        {"missing, made", nothing, Mode::make, "", 0700},
        {"missing, required", nothing, Mode::require, "", 0700},
        {"open to others, looked at", folder(0777), Mode::look, "", 0777},
        {"open to others, made", folder(0777), Mode::make, "", 0700},
        {"open to others, required", folder(0777), Mode::require, " is open to other users (mode 0777)", 0777},
        {"group may enter, required", folder(0750), Mode::require, " is open to other users (mode 0750)", 0750},
        // Others, not the group: as open as any.
        {"others may write, required", folder(0703), Mode::require, " is open to other users (mode 0703)", 0703},
        {"others may write, made", folder(0703), Mode::make, "", 0700},
        {"closed, required", folder(0700), Mode::require, "", 0700},
        {"a file", file, Mode::make, " is not a folder", 0},
        {"a link", link, Mode::require, " is a link, not a folder", 0},
    };
    // Numbers the paths and also picks out the first row: the checks on n == 1 below hold only
    // while "missing, looked at" stays first.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = base + QStringLiteral("/case%1").arg(++n);
        c.place(path);
        const PrivateFolder opened(path, c.mode);
        // The sixth row, for example, expects the path ending in /case6 followed by " is open to
        // other users (mode 0777)".
        const std::string problem = *c.problem ? path.toStdString() + c.problem : std::string();
        EXPECT_EQ(opened.problem().toStdString(), problem);
        // A missing folder that was only looked at has no problem to tell, yet is not ok either.
        EXPECT_EQ(opened.ok(), problem.empty() && n != 1);
        // Only a look leaves a missing folder missing; the other modes make it.
        EXPECT_EQ(opened.missing(), n == 1);
        if (c.after) {
            EXPECT_EQ(test::modeOf(path), c.after);
        }
        if (opened.ok()) {
            QString tooLong;
            EXPECT_TRUE(opened.socketAddress("s", &tooLong)) << tooLong.toStdString();
        }
    }
}

TEST(PrivateFolder, AnotherUsersFolderIsRefusedHoweverItIsOpened) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a folder of another user's needs root";
    const QString path = test::home() + QStringLiteral("/theirs");
    ASSERT_TRUE(QDir().mkpath(path));
    // Without the change of owner the folder would still be the test's own and the loop below
    // would prove nothing, so a failure ends the test here.
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    // One folder serves the three modes: even a look, which accepts a folder open to others,
    // refuses a foreign owner.
    for (const Mode mode : {Mode::look, Mode::make, Mode::require}) {
        const PrivateFolder opened(path, mode);
        EXPECT_FALSE(opened.ok());
        EXPECT_EQ(opened.problem(), path + QStringLiteral(" belongs to another user (uid 65534)"));
    }
}

}  // namespace
}  // namespace melko
