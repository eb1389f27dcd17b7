// The Setup screens: the component update and restart banners over a real
// installation state on a private tree (offer, update running, refused update,
// restart, failed restart), then the Setup tab's panes in their states.

#include <chrono>
#include <functional>
#include <memory>

#include <QCoreApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "Config/UserDefaults.h"
#include "Models/Install/InstallState.h"
#include "Platform/Install/AbletonInstallationSelection.h"
#include "Platform/Install/MelkoInstallerCore.h"
#include "Platform/PlatformPaths.h"
#include "Platform/PrivilegedRunner.h"
#include "ScreenGallery.h"
#include "Support/Async.h"
#include "Views/Setup/ComponentUpdateBannerView.h"
#include "Views/Setup/RestartAbletonBannerView.h"
#include "fakes/FakeWorkspace.h"
#include "fakes/InstallerTree.h"

namespace melko::screens {
namespace {

using namespace std::chrono_literals;

constexpr int bannerWidth = 860;

// Administrator steps that take their time and then fail, so that a picture can
// catch an update running.
class SlowPrivilegedRunner : public PrivilegedRunner {
protected:
    QCoro::Task<Outcome> execute(std::string) override {
        co_await sleepFor(std::chrono::milliseconds(1500));
        Outcome outcome;
        outcome.cancelled = true;
        co_return outcome;
    }
};

QCoro::Task<std::string> liveIsReady(AutomationAppleScriptRequest, double) {
    co_return "true";
}

// A private tree for one picture: MELKO_PLATFORM_ROOT moved under the widget's
// own folder while the state is built, the stored choices forgotten.
struct Tree {
    QTemporaryDir dir;
    QByteArray previousRoot = qgetenv("MELKO_PLATFORM_ROOT");
    Tree() {
        qputenv("MELKO_PLATFORM_ROOT", dir.path().toUtf8());
        UserDefaults defaults;
        defaults.remove(AbletonInstallationSelection::applicationPathKey);
        defaults.remove(AbletonInstallationSelection::installTargetPathKey);
        defaults.remove(InstallState::dismissedSignatureKey);
    }
    ~Tree() {
        if (previousRoot.isEmpty()) qunsetenv("MELKO_PLATFORM_ROOT");
        else qputenv("MELKO_PLATFORM_ROOT", previousRoot);
    }
};

struct BannerHost {
    QWidget* host = nullptr;
    InstallState* install = nullptr;
    ComponentUpdateBannerView* update = nullptr;
    RestartAbletonBannerView* restart = nullptr;
};

// Both banners on a plain column as they sit above a pane, over an installation
// state of `lives` Ableton Live bundles (the first chosen when `choose`) with the
// script and plug-in stale as asked.
// `drive` acts on them while the tree stands.
QWidget* banners(int lives, bool choose, bool staleScript, bool staleVST3,
                 const std::function<void(BannerHost&)>& drive = {}) {
    Tree tree;
    const PlatformPaths paths = PlatformPaths::current();
    auto workspace = std::make_shared<test::FakeWorkspace>();
    std::shared_ptr<PrivilegedRunner> runner = std::make_shared<SlowPrivilegedRunner>();
    auto core = std::make_shared<MelkoInstallerCore>(150, liveIsReady, InstallerServices{workspace, runner});
    const std::string bundle = tree.dir.path().toStdString() + "/build/Melko.app";
    test::writeFile(bundle + "/Contents/Resources/__init__.py", test::script("2.0"));
    test::makeVersionedBundle(bundle + "/Contents/Resources/Melko.vst3", "1.4.0");
    const std::string library = paths.home + "/Music/Ableton/User Library/Remote Scripts";
    test::writeFile(library + "/Melko/__init__.py", staleScript ? test::script("1.0", "old\n") : test::script("2.0"));
    test::makeVersionedBundle(paths.systemVST3 + "/Melko.vst3", staleVST3 ? "1.0" : "1.4.0");
    std::vector<AbletonInstallation> installations;
    for (int i = 0; i < lives; ++i) {
        const std::string name = "Ableton Live " + std::to_string(12 - i) + " Suite";
        const std::string app = test::makeLiveBundle(paths.applications, name + ".app");
        installations.emplace_back(name, app, app + "/Contents/App-Resources/MIDI Remote Scripts", std::nullopt,
                                   library, i == 0, std::vector<int>{});
    }
    if (choose && !installations.empty()) {
        UserDefaults defaults;
        AbletonInstallationSelection::persistPath(installations.front().path, defaults);
    }

    BannerHost out;
    out.host = new QWidget;
    out.install = new InstallState(core, bundle, out.host);
    out.install->setAbletonInstallations(installations);
    out.install->checkInstallationStatus();
    auto* layout = new QVBoxLayout(out.host);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(0);
    out.update = new ComponentUpdateBannerView(*out.install, out.host);
    out.restart = new RestartAbletonBannerView(*out.install, out.host);
    layout->addWidget(out.update);
    layout->addWidget(out.restart);
    layout->addStretch(1);
    if (drive) drive(out);
    return out.host;
}

const bool bannersRegistered = registerScreen(
    "component-banners",
    {
        {"offer", {bannerWidth, 90}, [] { return banners(1, true, true, true); }},
        {"busy",
         {bannerWidth, 90},
         [] { return banners(1, true, false, true, [](BannerHost& b) { b.update->actionButton()->click(); }); }},
        {"error",
         {bannerWidth, 120},
         [] { return banners(2, false, true, false, [](BannerHost& b) { b.update->actionButton()->click(); }); }},
        {"restart",
         {bannerWidth, 90},
         [] {
             return banners(1, true, false, false, [](BannerHost& b) { b.install->setShowRestartAbletonBanner(true); });
         }},
        {"restart-error",
         {bannerWidth, 120},
         [] {
             return banners(2, false, false, false, [](BannerHost& b) {
                 b.install->setShowRestartAbletonBanner(true);
                 b.restart->actionButton()->click();
             });
         }},
        {"both-error",
         {bannerWidth, 200},
         [] {
             return banners(2, false, true, false, [](BannerHost& b) {
                 b.install->setShowRestartAbletonBanner(true);
                 b.update->actionButton()->click();
             });
         }},
    });

}  // namespace
}  // namespace melko::screens
