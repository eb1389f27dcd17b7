// The update banner driven through a real updater: offer, progress, error.
#include <gtest/gtest.h>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>

#include "Models/Update/AppUpdater.h"
#include "Views/Components/MelkoSymbol.h"
#include "Views/Design/MelkoStyle.h"
#include "Views/Update/UpdateBannerView.h"
#include "common/TestSupport.h"
#include "fakes/FakePrivilegedRunner.h"

namespace melko {
namespace {

QPushButton* button(QWidget& banner, const QString& text) {
    for (auto* b : banner.findChildren<QPushButton*>())
        if (b->text() == text && b->isVisibleTo(&banner)) return b;
    return nullptr;
}

// The name of the theme symbol the banner shows ("" when none shows).
QString symbol(QWidget& banner) {
    for (auto* s : banner.findChildren<MelkoSymbol*>())
        if (s->isVisibleTo(&banner)) return s->name();
    return {};
}

AppUpdater::Environment offline() {
    AppUpdater::Environment e;
    e.runningBundlePath = [] { return std::optional<std::string>("/home/u/Applications/Melko.app"); };
    e.runningVersion = "v1.0.3";
    e.serviceBase = [] { return QUrl(QStringLiteral("https://api.melko.app/")); };
    e.privilegedRunner = std::make_shared<test::FakePrivilegedRunner>();
    e.terminate = [] {};
    return e;
}

TEST(UpdateBannerViewTest, OffersTriesAndFallsBackToTheBrowser) {
    AppUpdater updater(offline());
    UpdateBannerView banner(&updater);
    std::vector<QUrl> opened;
    banner.setUrlOpener([&](const QUrl& url) { opened.push_back(url); });
    EXPECT_TRUE(banner.isHidden());  // nothing offered: no space taken

    // A record whose download URL the updater refuses: the attempt fails at once.
    LatestVersionInfo record{"1a2b3c4d5e6f", "v1.0.4", "https://elsewhere.example/download/installer", ""};
    banner.setAvailableUpdate(record);
    EXPECT_FALSE(banner.isHidden());
    EXPECT_EQ(banner.model().text, QStringLiteral("Melko v1.0.4 is available"));
    QPushButton* install = button(banner, QStringLiteral("Install Update"));
    ASSERT_TRUE(install);
    EXPECT_EQ(install->property(kMelkoButtonStyleProperty).toString(), QStringLiteral("primary"));
    EXPECT_EQ(symbol(banner), QStringLiteral("arrow.down.circle.fill"));
    install->click();
    ASSERT_TRUE(test::waitUntil([&] { return updater.error().has_value(); }));
    EXPECT_EQ(banner.model().row, UpdateBannerModel::Row::error);
    EXPECT_EQ(banner.model().text, QStringLiteral("Invalid download URL."));
    ASSERT_TRUE(button(banner, QStringLiteral("Try Again")));
    QPushButton* manual = button(banner, QStringLiteral("Download Manually"));
    ASSERT_TRUE(manual);
    // The program's own looks: a primary retry, an accessory fallback, the theme's warning symbol.
    EXPECT_EQ(button(banner, QStringLiteral("Try Again"))->property(kMelkoButtonStyleProperty).toString(),
              QStringLiteral("primary"));
    EXPECT_EQ(manual->property(kMelkoButtonStyleProperty).toString(), QStringLiteral("accessory"));
    EXPECT_EQ(symbol(banner), QStringLiteral("exclamationmark.triangle.fill"));
    manual->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(), QUrl(QString::fromStdString(record.downloadURL)));

    // A later check that finds nothing takes the banner away.
    banner.setAvailableUpdate(std::nullopt);
    EXPECT_TRUE(banner.isHidden());
}

TEST(UpdateBannerViewTest, TheCancelButtonGoesWithTheDownload) {
    // A download that waits on a local service that never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort());
    AppUpdater::Environment e = offline();
    e.serviceBase = [base] { return QUrl(base); };
    AppUpdater updater(e);
    UpdateBannerView banner(&updater);
    LatestVersionInfo record{"1a2b3c4d5e6f", "v1.0.4", (base + QStringLiteral("download/installer")).toStdString(), ""};
    banner.setAvailableUpdate(record);
    button(banner, QStringLiteral("Install Update"))->click();
    ASSERT_TRUE(updater.isUpdating());
    EXPECT_EQ(banner.model().row, UpdateBannerModel::Row::progress);
    EXPECT_EQ(banner.model().text, QStringLiteral("Downloading..."));
    auto* bar = banner.findChild<QProgressBar*>();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->maximum(), 0);  // no size known yet: a busy bar
    QPushButton* cancel = button(banner, QStringLiteral("Cancel"));
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->property(kMelkoButtonStyleProperty).toString(), QStringLiteral("accessory"));
    cancel->click();
    EXPECT_FALSE(updater.isUpdating());
    EXPECT_EQ(banner.model().row, UpdateBannerModel::Row::offer);
    EXPECT_FALSE(updater.error());
}

}  // namespace
}  // namespace melko
