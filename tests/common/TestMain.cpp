// The main of every test executable: a Qt application object (an offscreen
// QApplication for screen tests), and a fresh empty
// HOME for each test so that no test reads or writes the real one.

#include <memory>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTemporaryDir>

#include "Support/TestHost.h"
#ifdef MELKO_TEST_GUI
#include <QApplication>
#endif

namespace {

class TemporaryHome : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        m_dir = std::make_unique<QTemporaryDir>();
        const QByteArray path = m_dir->path().toUtf8();
        qputenv("HOME", path);
        qputenv("XDG_CONFIG_HOME", path + "/.config");
        qputenv("XDG_DATA_HOME", path + "/.local/share");
        qputenv("XDG_CACHE_HOME", path + "/.cache");
    }
    void OnTestEnd(const ::testing::TestInfo&) override { m_dir.reset(); }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Nothing acts on the real machine from a test run: no ejected disk, no usage event.
    melko::setTestHost(true);
#ifdef MELKO_TEST_GUI
    // Screens are drawn offscreen unless the caller chose a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    ::testing::UnitTest::GetInstance()->listeners().Append(new TemporaryHome);
    return RUN_ALL_TESTS();
}
