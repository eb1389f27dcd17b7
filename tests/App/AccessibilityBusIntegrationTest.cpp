// The real Melko on a private display, asked over the accessibility bus (AT-SPI) as a
// screen reader or a magnifier asks. Scaled by 2: where its controls stand, in the
// display's pixels, where they are drawn (Qt 6.4 answered in the program's points:
// every box half the drawn one, at half its place); on a screen too small for its
// least size, the window and every control shown inside the screen, a control
// scrolled out of sight reported as such. And a conversation read as a screen reader
// reads it, a reply that streams in told as it grows.

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include <QObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QRect>

#include "Config/UserDefaults.h"
#include "Models/Chat/ChatHistoryStore.h"
#include "WindowedChat.h"
#include "WindowedMelko.h"
#include "common/TestSupport.h"

// Last: it brings in Xlib, whose macros clash with Qt's names.
#include "ScreenHand.h"

namespace melko {
namespace {

using namespace std::chrono_literals;
using test::Melko;
using test::PrivateDisplay;
using WindowedChatOnTheBus = test::WindowedChatPeers;

// One object on the bus: the program's name on it and the object's path.
struct Node {
    QString service;
    QString path;
};

// A client of the display's accessibility bus, as assistive technologies are.
class AccessibilityBus {
public:
    explicit AccessibilityBus(const PrivateDisplay& display) {
        QDBusConnection session =
            QDBusConnection::connectToBus(display.session().address(), QStringLiteral("display-session"));
        const QDBusMessage reply =
            session.call(QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                        QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
        QDBusConnection::disconnectFromBus(QStringLiteral("display-session"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
        m_bus = QDBusConnection::connectToBus(reply.arguments().first().toString(), QStringLiteral("display-a11y"));
    }
    ~AccessibilityBus() { QDBusConnection::disconnectFromBus(QStringLiteral("display-a11y")); }
    bool ok() const { return m_bus.isConnected(); }

    QVariantList call(const Node& node, const char* interface, const char* method, const QVariantList& args = {}) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(node.service, node.path, QLatin1String(interface), QLatin1String(method));
        message.setArguments(args);
        const QDBusMessage reply = m_bus.call(message, QDBus::Block, 5000);
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments() : QVariantList{};
    }
    std::vector<Node> children(const Node& node) {
        std::vector<Node> out;
        const QVariantList reply = call(node, "org.a11y.atspi.Accessible", "GetChildren");
        if (reply.isEmpty()) return out;
        const QDBusArgument list = reply.first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString service;
            QDBusObjectPath path;
            list.beginStructure();
            list >> service >> path;
            list.endStructure();
            out.push_back({service, path.path()});
        }
        list.endArray();
        return out;
    }
    QString name(const Node& node) {
        const QVariantList reply = call(node, "org.freedesktop.DBus.Properties", "Get",
                                        {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
        return reply.isEmpty() ? QString() : reply.first().value<QDBusVariant>().variant().toString();
    }
    QString role(const Node& node) {
        const QVariantList reply = call(node, "org.a11y.atspi.Accessible", "GetRoleName");
        return reply.isEmpty() ? QString() : reply.first().toString();
    }
    // The AT-SPI state bits (StateType numbers).
    quint64 state(const Node& node) {
        const QVariantList reply = call(node, "org.a11y.atspi.Accessible", "GetState");
        if (reply.isEmpty()) return 0;
        QList<uint> words;
        reply.first().value<QDBusArgument>() >> words;
        return words.size() == 2 ? (quint64(words[1]) << 32) | words[0] : 0;
    }
    static constexpr int kFocusable = 11, kShowing = 25, kVisible = 30;
    static bool has(quint64 states, int bit) { return (states >> bit) & 1u; }
    // Its whole text, when it has the text interface.
    std::optional<QString> text(const Node& node) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            node.service, node.path, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"));
        message.setArguments({0, -1});
        const QDBusMessage reply = m_bus.call(message, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        return reply.arguments().first().toString();
    }
    // The first object named `wanted`, of any role.
    std::optional<Node> findNamed(const QString& wanted) {
        for (const Node& node : all())
            if (name(node) == wanted) return node;
        return std::nullopt;
    }
    // Presses it as a screen reader does (its first action).
    bool press(const Node& node) {
        const QVariantList reply = call(node, "org.a11y.atspi.Action", "DoAction", {0});
        return !reply.isEmpty() && reply.first().toBool();
    }
    // Every object of every program, depth first (at most `limit`).
    std::vector<Node> all(std::size_t limit = 20000) {
        std::vector<Node> out;
        const QVariantList names =
            call({QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus")},
                 "org.freedesktop.DBus", "ListNames");
        if (names.isEmpty()) return out;
        for (const QString& service : names.first().toStringList()) {
            if (!service.startsWith(QLatin1Char(':'))) continue;
            std::vector<Node> open = children({service, QStringLiteral("/org/a11y/atspi/accessible/root")});
            std::reverse(open.begin(), open.end());
            while (!open.empty() && out.size() < limit) {
                const Node node = open.back();
                open.pop_back();
                out.push_back(node);
                std::vector<Node> below = children(node);
                open.insert(open.end(), below.rbegin(), below.rend());
            }
        }
        return out;
    }
    // What a screen reader reads under `root`, in order: each text (through the text
    // interface) or label (its name); nothing hidden.
    QStringList readOut(const Node& root) {
        QStringList out;
        std::vector<Node> open{root};
        while (!open.empty()) {
            const Node node = open.back();
            open.pop_back();
            if (!has(state(node), kVisible)) continue;
            if (const auto said = text(node); said && !said->isEmpty()) out << *said;
            else if (role(node) == QLatin1String("label")) out << name(node);
            std::vector<Node> below = children(node);
            open.insert(open.end(), below.rbegin(), below.rend());
        }
        return out;
    }
    QDBusConnection& connection() { return m_bus; }
    std::optional<QRect> extents(const Node& node) {
        const QVariantList reply = call(node, "org.a11y.atspi.Component", "GetExtents", {QVariant::fromValue(0u)});
        if (reply.isEmpty()) return std::nullopt;
        const QDBusArgument box = reply.first().value<QDBusArgument>();
        int x = 0, y = 0, width = 0, height = 0;
        box.beginStructure();
        box >> x >> y >> width >> height;
        box.endStructure();
        return QRect(x, y, width, height);
    }
    // The first object of `role` (and `name`, when given) among every program's.
    std::optional<Node> find(const QString& wantedRole, const QString& wantedName = {}) {
        const QVariantList names =
            call({QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus")},
                 "org.freedesktop.DBus", "ListNames");
        if (names.isEmpty()) return std::nullopt;
        for (const QString& service : names.first().toStringList()) {
            if (!service.startsWith(QLatin1Char(':'))) continue;
            std::vector<Node> open = children({service, QStringLiteral("/org/a11y/atspi/accessible/root")});
            for (std::size_t i = 0; i < open.size() && i < 2000; ++i) {
                const Node node = open[i];
                if (role(node) == wantedRole && (wantedName.isEmpty() || name(node) == wantedName)) return node;
                for (const Node& child : children(node)) open.push_back(child);
            }
        }
        return std::nullopt;
    }

private:
    QDBusConnection m_bus{QString()};
};

// The top-level window titled `title`: where the display draws it, in its pixels.
std::optional<QRect> drawnWindow(const PrivateDisplay& display, const char* title) {
    Display* x = XOpenDisplay(display.name().toLatin1().constData());
    if (!x) return std::nullopt;
    std::optional<QRect> found;
    Window root = DefaultRootWindow(x), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(x, root, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            XWindowAttributes attributes;
            if (XFetchName(x, children[i], &name) && name && std::string(name) == title &&
                XGetWindowAttributes(x, children[i], &attributes) && attributes.map_state == IsViewable)
                found = QRect(attributes.x, attributes.y, attributes.width, attributes.height);
            if (name) XFree(name);
        }
        if (children) XFree(children);
    }
    XCloseDisplay(x);
    return found;
}

// The program started on a display with its accessibility bridge on, and a client of
// that display's bus.
struct ReadableMelko {
    ReadableMelko(const PrivateDisplay& display, QProcessEnvironment environment)
        : melko(withBridge(std::move(environment)), {}), bus(display) {}
    static QProcessEnvironment withBridge(QProcessEnvironment environment) {
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        return environment;
    }
    // Started, its main window painted, the bus reachable.
    testing::AssertionResult up() {
        if (!melko.process.waitForStarted(10000)) return testing::AssertionFailure() << "Melko did not start";
        if (!test::waitUntil([&] { return melko.said("main window painted"); }, 60s))
            return testing::AssertionFailure() << "the main window was never painted: " << melko.errors.toStdString();
        if (!bus.ok()) return testing::AssertionFailure() << "no accessibility bus on the display's session";
        return testing::AssertionSuccess();
    }
    Melko melko;
    AccessibilityBus bus;
};

// Whether `wanted` are all read, in that order (each one whole, after the one before).
testing::AssertionResult readsInOrder(const QStringList& read, const QStringList& wanted) {
    qsizetype at = 0;
    for (const QString& text : wanted) {
        const qsizetype found = read.indexOf(text, at);
        if (found < 0)
            return testing::AssertionFailure() << "\"" << text.toStdString() << "\" not read after item " << at
                                               << "; read: " << read.join(QStringLiteral(" | ")).toStdString();
        at = found + 1;
    }
    return testing::AssertionSuccess();
}

// The text-changed events the bus delivers, as a screen reader listens for them.
class TextChanges : public QObject {
    Q_OBJECT
public:
    struct Change {
        QString path;
        QString kind;
        int position;
        QString text;
    };
    std::vector<Change> changes;

public Q_SLOTS:
    void changed(const QDBusMessage& message) {
        const QVariantList args = message.arguments();
        if (args.size() < 4) return;
        changes.push_back(
            {message.path(), args[0].toString(), args[1].toInt(), args[3].value<QDBusVariant>().variant().toString()});
    }
};

// At a scale factor of 2: the window's box the display draws, "Get Started" inside it
// at twice its size in points, and a click at the middle of the box reported for it
// presses it (the first run moves on).
TEST(AccessibilityBus, TheBoxesReportedAreWhereTheDisplayDrawsThemAtScale2) {
    PrivateDisplay display(QStringLiteral("2560x1600x24"));
    ASSERT_TRUE(display.ok()) << display.problem();
    UserDefaults().remove("wizardCompleted");
    QProcessEnvironment environment = test::windowedEnvironment(display);
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    Melko melko(environment, {});
    ASSERT_TRUE(melko.process.waitForStarted(10000));

    AccessibilityBus bus(display);
    ASSERT_TRUE(bus.ok()) << "no accessibility bus on the display's session";
    std::optional<Node> start;
    ASSERT_TRUE(test::waitUntil(
        [&] { return (start = bus.find(QStringLiteral("push button"), QStringLiteral("Get Started"))).has_value(); },
        60s))
        << "the first run's Get Started never came on the bus: " << melko.errors.toStdString();
    const std::optional<Node> frame = bus.find(QStringLiteral("frame"), QStringLiteral("Melko"));
    ASSERT_TRUE(frame);
    std::optional<QRect> drawn;
    ASSERT_TRUE(test::waitUntil([&] { return (drawn = drawnWindow(display, "Melko")).has_value(); }, 30s));

    // The window: its box is the one the display holds (a frame without decorations here).
    const std::optional<QRect> window = bus.extents(*frame);
    ASSERT_TRUE(window);
    EXPECT_EQ(*window, *drawn);
    // "Get Started": inside the window, at twice its size in points (a primary button
    // is at least 26 points high).
    const std::optional<QRect> button = bus.extents(*start);
    ASSERT_TRUE(button);
    EXPECT_TRUE(drawn->contains(*button)) << button->x() << "," << button->y();
    EXPECT_GE(button->height(), 2 * 26);

    // A click where the bus says it is presses it: the welcome goes.
    test::Screen screen(display.name());
    ASSERT_TRUE(screen.ok());
    screen.click({double(button->center().x()), double(button->center().y())});
    EXPECT_TRUE(test::waitUntil(
        [&] { return !bus.find(QStringLiteral("push button"), QStringLiteral("Get Started")).has_value(); }, 30s))
        << "the click at the reported box pressed nothing";
}

// The past first run's window at a scale factor of 2 on a screen of 1600 x 1000
// pixels (800 x 500 points, less than the window's least size of 900 x 480 and its
// menu bar): the window inside the screen, the menu bar's item at least 24 points
// high; on each of the five pages and the About window every control shown lies
// inside the screen and is named; the sidebar's Settings, scrolled out of its list by
// the takes above it, is reported as not shown, with no box (it was reported where
// the Cue Notes are drawn, and a click there missed it).
TEST(AccessibilityBus, OnAScreenSmallerThanTheWindowEveryControlShownIsInsideIt) {
    PrivateDisplay display(QStringLiteral("1600x1000x24"));
    ASSERT_TRUE(display.ok()) << display.problem();
    test::completeFirstRunOnLMStudio();
    {
        ChatHistoryStore store(test::home() + QStringLiteral("/.config/melko/chats"));
        const auto now = wallClockTime(std::chrono::system_clock::now());
        for (int i = 0; i < 6; ++i)
            ASSERT_TRUE(store.save(SavedConversation(QUuid::createUuid(), "Take " + std::to_string(i), std::nullopt,
                                                     now, now, ChatMessages{ChatMessage(ChatMessage::Role::user, "Hi")},
                                                     std::vector<AnyJSON>{}, 0, 0, DAW::ableton)));
    }
    QProcessEnvironment environment = test::windowedEnvironment(display);
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    ReadableMelko program(display, environment);
    ASSERT_TRUE(program.up());
    AccessibilityBus& bus = program.bus;
    const QRect screen(0, 0, 1600, 1000);
    std::optional<Node> frame;
    ASSERT_TRUE(test::waitUntil(
        [&] { return (frame = bus.find(QStringLiteral("frame"), QStringLiteral("Melko"))).has_value(); }, 60s));
    std::optional<QRect> drawn;
    ASSERT_TRUE(test::waitUntil([&] { return (drawn = drawnWindow(display, "Melko")).has_value(); }, 30s));
    EXPECT_TRUE(screen.contains(*drawn)) << "the window " << drawn->width() << " x " << drawn->height();
    const std::optional<Node> menu = bus.find(QStringLiteral("menu item"), QStringLiteral("Melko"));
    ASSERT_TRUE(menu);
    const std::optional<QRect> menuBox = bus.extents(*menu);
    ASSERT_TRUE(menuBox);
    EXPECT_GE(menuBox->height(), 2 * 24) << "the menu bar's Melko";

    // Every control shown (focusable and showing) of Melko's that is outside the screen
    // or unnamed; and how many are shown.
    const auto problems = [&](int& shown) {
        QStringList out;
        shown = 0;
        for (const Node& node : bus.all()) {
            if (node.service != frame->service) continue;
            const quint64 states = bus.state(node);
            if (!AccessibilityBus::has(states, AccessibilityBus::kFocusable) ||
                !AccessibilityBus::has(states, AccessibilityBus::kShowing))
                continue;
            ++shown;
            const std::optional<QRect> box = bus.extents(node);
            const QString what = bus.role(node) + QStringLiteral(" \"") + bus.name(node) + QLatin1Char('"');
            if (!box || !screen.contains(*box))
                out << what + (box ? QStringLiteral(" at %1,%2 %3 x %4")
                                         .arg(box->x())
                                         .arg(box->y())
                                         .arg(box->width())
                                         .arg(box->height())
                                   : QStringLiteral(" with no box"));
            if (bus.name(node).trimmed().isEmpty() && bus.role(node) != QLatin1String("scroll pane"))
                out << QStringLiteral("an unnamed ") + bus.role(node);
        }
        return out;
    };
    const auto expectShownInside = [&](const char* page) {
        SCOPED_TRACE(page);
        int shown = 0;
        QStringList found;
        // (Waited for while the page lays itself out.)
        test::waitUntil(
            [&] {
                found = problems(shown);
                return found.isEmpty() && shown > 3;
            },
            20s);
        EXPECT_GT(shown, 3);
        EXPECT_TRUE(found.isEmpty()) << found.join(QStringLiteral("\n")).toStdString();
    };
    const struct {
        const char* row;
        const char* shows;  // a control of the page, by name
    } pages[] = {{"Chat", "Message"},
                 {"Session", "Refresh session"},
                 {"Setup", "Ableton Detection"},
                 {"Project Prep", "Browse for .als files"},
                 {"Settings", "Provider"}};
    for (const auto& page : pages) {
        const std::optional<Node> row = bus.find(QStringLiteral("push button"), QLatin1String(page.row));
        ASSERT_TRUE(row) << page.row;
        if (QLatin1String(page.row) == QLatin1String("Settings")) {
            // Scrolled out of the sidebar's list: no box, not shown.
            const quint64 states = bus.state(*row);
            EXPECT_FALSE(AccessibilityBus::has(states, AccessibilityBus::kShowing));
            const std::optional<QRect> box = bus.extents(*row);
            ASSERT_TRUE(box);
            EXPECT_TRUE(box->isEmpty()) << "reported at " << box->x() << "," << box->y() << " " << box->width() << " x "
                                        << box->height();
        }
        ASSERT_TRUE(bus.press(*row)) << page.row;
        ASSERT_TRUE(test::waitUntil([&] { return bus.findNamed(QLatin1String(page.shows)).has_value(); }, 30s))
            << page.row << " never showed " << page.shows;
        expectShownInside(page.row);
    }
    // The About window, from the menu bar.
    const std::optional<Node> about = bus.find(QStringLiteral("menu item"), QStringLiteral("About Melko"));
    ASSERT_TRUE(about);
    ASSERT_TRUE(bus.press(*about));
    std::optional<QRect> aboutWindow;
    ASSERT_TRUE(test::waitUntil([&] { return (aboutWindow = drawnWindow(display, "About Melko")).has_value(); }, 30s))
        << "the About window never came up";
    EXPECT_TRUE(screen.contains(*aboutWindow))
        << "the About window " << aboutWindow->width() << " x " << aboutWindow->height();
    expectShownInside("About");
}

// A conversation as a screen reader reads it: who speaks, then what they said, in
// order; a reply's paragraph, its table cell by cell and its code block; and a reply
// that streams in is told as it grows, a change at a time (not a character at a time),
// its pieces adding up to the reply.
TEST_F(WindowedChatOnTheBus, AConversationIsReadInOrderAndAStreamedReplyAsItGrows) {
    const std::string markdown = "Cut the bass at **80 Hz**.\n\n| Track | Band |\n|---|---|\n| Bass DI | 60-90 Hz |\n\n"
                                 "```python\nset_eq_band(track='Bass DI', gain_db=-3.0)\nsidechain('Kick')\n```";
    const std::string streamed = "The pad sits on the low mids and masks the snare.";
    Json first = Json::object();
    first["match"] = {{"text", "Tempo"}};
    first["reply"] = {{"blocks", Json::array({Json{{"text", markdown}}})}, {"stop_reason", "end_turn"}};
    Json second = Json::object();
    second["match"] = {{"text", "Pad"}};
    second["reply"] = {{"blocks", Json::array({Json{{"text", streamed}}})}, {"stop_reason", "end_turn"}, {"chunk", 6}};
    second["delay_ms"] = 150;
    provider.converse("s", Json::array({first, second}).dump());
    ReadableMelko program(display, test::chatEnvironment(display, provider, live.port()));
    ASSERT_TRUE(program.up());
    AccessibilityBus& bus = program.bus;
    const test::Melko& melko = program.melko;
    test::Screen hand(display.name());
    ASSERT_TRUE(hand.ok());
    ASSERT_TRUE(hand.find(QStringLiteral("Kick off a session"))) << hand.m_lastSeen;

    test::typeIntoChat(display, "Tempo");
    ASSERT_TRUE(test::waitUntil(
        [] {
            return test::savedConversationHolds({"Tempo", "sidechain('Kick')"});
        },
        60s))
        << melko.errors.toStdString();
    // The transcript, once the conversation has begun.
    std::optional<Node> conversation;
    ASSERT_TRUE(test::waitUntil(
        [&] { return (conversation = bus.findNamed(QStringLiteral("Conversation"))).has_value(); }, 60s));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return readsInOrder(bus.readOut(*conversation),
                                {QStringLiteral("YOU"), QStringLiteral("Tempo"), QStringLiteral("MELKO"),
                                 QStringLiteral("Cut the bass at 80 Hz."), QStringLiteral("Track"),
                                 QStringLiteral("Band"), QStringLiteral("Bass DI"), QStringLiteral("60-90 Hz"),
                                 QStringLiteral("set_eq_band(track='Bass DI', gain_db=-3.0)\nsidechain('Kick')")});
        },
        30s))
        << readsInOrder(bus.readOut(*conversation), {QStringLiteral("Cut the bass at 80 Hz.")}).message();

    // Listening for text changes, as a screen reader does, before the next reply.
    TextChanges changes;
    bus.call({QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry")},
             "org.a11y.atspi.Registry", "RegisterEvent", {QStringLiteral("object:text-changed")});
    ASSERT_TRUE(bus.connection().connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                                         QStringLiteral("TextChanged"), &changes, SLOT(changed(QDBusMessage))));
    // Typed first, sent once the program is heard telling of the field's text: by
    // then it tells the reply's too.
    {
        const QByteArray previous = qgetenv("DISPLAY");
        qputenv("DISPLAY", display.name().toUtf8());
        auto keys = makeX11Live11Screen(nullptr);
        keys->click({400, 40});
        keys->typeText("Pad");
        ASSERT_TRUE(test::waitUntil([&] { return !changes.changes.empty(); }, 30s))
            << "no text change was told of the message field";
        keys->pressKey(36);  // Return
        if (previous.isEmpty()) qunsetenv("DISPLAY");
        else qputenv("DISPLAY", previous);
    }
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return test::savedConversationHolds({"Pad", streamed});
        },
        60s))
        << melko.errors.toStdString();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return readsInOrder(bus.readOut(*conversation),
                                {QStringLiteral("Tempo"), QStringLiteral("Pad"), QString::fromStdString(streamed)});
        },
        30s));
    // The stream was told as it came: insertions into one text, each a piece of it,
    // adding up to the reply as it stood before it was finished.
    std::map<QString, QString> told;
    std::map<QString, int> pieces;
    for (const TextChanges::Change& change : changes.changes) {
        if (change.kind != QLatin1String("insert")) continue;
        told[change.path].insert(change.position, change.text);
        ++pieces[change.path];
    }
    // (The finished reply's paragraph, made once it ended, is told whole: the text
    // told in the most pieces is the one that grew.)
    QString grown;
    int most = 0;
    std::string seen;
    for (const auto& [path, text] : told) {
        seen += std::to_string(pieces[path]) + " pieces: \"" + text.left(60).toStdString() + "\"\n";
        if (text == QString::fromStdString(streamed) && pieces[path] > most) {
            most = pieces[path];
            grown = path;
        }
    }
    ASSERT_FALSE(grown.isEmpty()) << "the reply was never told; told:\n" << seen;
    EXPECT_GE(most, 2) << "told only once it was whole; told:\n" << seen;
    EXPECT_LT(most, int(streamed.size()) / 2) << "told a character at a time";
    // Only insertions: a text that grows is never told as taken away and put back.
    for (const TextChanges::Change& change : changes.changes) {
        if (change.path == grown) {
            EXPECT_EQ(change.kind, QLatin1String("insert"))
                << "at " << change.position << ": \"" << change.text.left(40).toStdString() << "\"";
        }
    }
}

// At the window's default size (1180 x 760) on each page, and in the About window:
// every control shown lies inside every part that holds it on the bus (a page's
// scrolling view cuts what it scrolls), and is at least 24 points high.
TEST(AccessibilityBus, EveryControlShownLiesInsideWhatHoldsItAndIsAtLeast24High) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << display.problem();
    test::completeFirstRunOnLMStudio();
    ReadableMelko program(display, test::windowedEnvironment(display));
    ASSERT_TRUE(program.up());
    AccessibilityBus& bus = program.bus;
    const auto problems = [&](const Node& top, int fewest) {
        QStringList out;
        int shown = 0;
        // Depth first, each node with the boxes of the parts above it.
        std::vector<std::pair<Node, std::vector<QRect>>> open{{top, {}}};
        while (!open.empty()) {
            auto [node, above] = open.back();
            open.pop_back();
            const quint64 states = bus.state(node);
            if (!AccessibilityBus::has(states, AccessibilityBus::kShowing)) continue;
            const std::optional<QRect> box = bus.extents(node);
            if (!box || box->isEmpty()) continue;
            if (AccessibilityBus::has(states, AccessibilityBus::kFocusable)) {
                ++shown;
                const QString what = bus.role(node) + QStringLiteral(" \"") + bus.name(node) +
                                     QStringLiteral("\" at %1,%2 %3 x %4")
                                         .arg(box->x())
                                         .arg(box->y())
                                         .arg(box->width())
                                         .arg(box->height());
                for (const QRect& holder : above)
                    if (!holder.contains(*box)) {
                        out << what + QStringLiteral(" outside %1,%2 %3 x %4")
                                          .arg(holder.x())
                                          .arg(holder.y())
                                          .arg(holder.width())
                                          .arg(holder.height());
                        break;
                    }
                if (box->height() < 24) out << what + QStringLiteral(" lower than 24");
            }
            above.push_back(*box);
            std::vector<Node> below = bus.children(node);
            for (auto it = below.rbegin(); it != below.rend(); ++it) open.push_back({*it, above});
        }
        if (shown < fewest) out << QStringLiteral("only %1 controls shown").arg(shown);
        return out;
    };
    std::optional<Node> frame;
    ASSERT_TRUE(test::waitUntil(
        [&] { return (frame = bus.find(QStringLiteral("frame"), QStringLiteral("Melko"))).has_value(); }, 60s));
    for (const char* page : {"Chat", "Session", "Setup", "Project Prep", "Settings"}) {
        SCOPED_TRACE(page);
        const std::optional<Node> row = bus.find(QStringLiteral("push button"), QLatin1String(page));
        ASSERT_TRUE(row);
        ASSERT_TRUE(bus.press(*row));
        QStringList found;
        // (Waited for while the page lays itself out.)
        test::waitUntil(
            [&] {
                found = problems(*frame, 3);
                return found.isEmpty();
            },
            20s);
        EXPECT_TRUE(found.isEmpty()) << found.join(QStringLiteral("\n")).toStdString();
    }
    const std::optional<Node> about = bus.find(QStringLiteral("menu item"), QStringLiteral("About Melko"));
    ASSERT_TRUE(about);
    ASSERT_TRUE(bus.press(*about));
    std::optional<Node> dialog;
    ASSERT_TRUE(test::waitUntil(
        [&] { return (dialog = bus.find(QStringLiteral("dialog"), QStringLiteral("About Melko"))).has_value(); }, 30s))
        << "the About window never came up";
    QStringList found;
    test::waitUntil(
        [&] {
            found = problems(*dialog, 1);
            return found.isEmpty();
        },
        20s);
    EXPECT_TRUE(found.isEmpty()) << found.join(QStringLiteral("\n")).toStdString();
}

// A reply with a heading after a tool that failed, as a screen reader reads it: the
// heading as a heading with its level, the failed tool by its name and its status;
// a range of the heading's text asked from 0 to the largest number answered at once,
// as its whole text; and Recent Takes, with the conversation just added at the top,
// read in the order they are shown.
TEST_F(WindowedChatOnTheBus, HeadingsFailedToolsAndTheTakesAreReadAsShown) {
    {
        ChatHistoryStore store(test::home() + QStringLiteral("/.config/melko/chats"));
        const auto now = wallClockTime(std::chrono::system_clock::now());
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(store.save(SavedConversation(
                QUuid::createUuid(), "Take " + std::to_string(i), std::nullopt, now - std::chrono::minutes(i + 1),
                now - std::chrono::minutes(i + 1), ChatMessages{ChatMessage(ChatMessage::Role::user, "Hi")},
                std::vector<AnyJSON>{}, 0, 0, DAW::ableton)));
    }
    // A call of a track Live does not have, then the answer.
    Json call = Json::object();
    call["tool_use"] = {{"id", "t1"}, {"name", "get_track_info"}, {"input", {{"track_index", 99}}}};
    Json first = Json::object();
    first["reply"] = {{"blocks", Json::array({call})}, {"stop_reason", "tool_use"}};
    Json second = Json::object();
    second["match"] = {{"answers", "t1"}};
    second["reply"] = {{"blocks", Json::array({Json{{"text", "## Low end\n\nCut the bass at 80 Hz."}}})},
                       {"stop_reason", "end_turn"}};
    provider.converse("s", Json::array({first, second}).dump());
    ReadableMelko program(display, test::chatEnvironment(display, provider, live.port()));
    ASSERT_TRUE(program.up());
    AccessibilityBus& bus = program.bus;
    test::typeIntoChat(display, "Locators");
    ASSERT_TRUE(test::waitUntil(
        [] {
            return test::savedConversationHolds({"Locators", "Cut the bass at 80 Hz."});
        },
        60s))
        << program.melko.errors.toStdString();

    std::optional<Node> heading;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            for (const Node& node : bus.all())
                if (bus.role(node) == QLatin1String("heading") && bus.text(node) == QStringLiteral("Low end")) {
                    heading = node;
                    return true;
                }
            return false;
        },
        30s))
        << "no heading \"Low end\" on the bus";
    const QVariantList attributes = bus.call(*heading, "org.a11y.atspi.Accessible", "GetAttributes");
    ASSERT_FALSE(attributes.isEmpty());
    QMap<QString, QString> pairs;
    attributes.first().value<QDBusArgument>() >> pairs;
    EXPECT_EQ(pairs.value(QStringLiteral("level")), QStringLiteral("2"));

    QStringList tools;
    for (const Node& node : bus.all())
        if (bus.name(node).contains(QLatin1String("get_track_info"))) tools << bus.role(node) + ": " + bus.name(node);
    EXPECT_TRUE(tools.contains(QStringLiteral("push button: Tool result: get_track_info, failed")))
        << "the failed tool is not read as failed: " << tools.join(QStringLiteral(" | ")).toStdString();

    // The whole text's range, and the same asked to the largest number: answered
    // within the bus's time (5 s), alike.
    const auto range = [&](int end) {
        const QVariantList reply =
            bus.call(*heading, "org.a11y.atspi.Text", "GetRangeExtents", {0, end, QVariant::fromValue(0u)});
        return reply.size() == 4
                   ? std::optional<QRect>(QRect(reply[0].toInt(), reply[1].toInt(), reply[2].toInt(), reply[3].toInt()))
                   : std::nullopt;
    };
    const std::optional<QRect> whole = range(7);
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->isEmpty());
    EXPECT_EQ(range(std::numeric_limits<int>::max()), whole);

    // The takes: the conversation just added first, each read where it is shown.
    const QStringList titles{QStringLiteral("Locators"), QStringLiteral("Take 0"), QStringLiteral("Take 1"),
                             QStringLiteral("Take 2")};
    QStringList read;
    std::vector<int> tops;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            read.clear();
            tops.clear();
            std::set<QString> seen;  // a node is listed once, whichever name of the program leads to it
            for (const Node& node : bus.all())
                if (seen.insert(node.path).second && bus.role(node) == QLatin1String("push button") &&
                    titles.contains(bus.name(node))) {
                    const std::optional<QRect> box = bus.extents(node);
                    if (!box || box->isEmpty()) continue;
                    read << bus.name(node);
                    tops.push_back(box->top());
                }
            return read.size() == titles.size();
        },
        30s))
        << "read: " << read.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(read, titles);
    EXPECT_TRUE(std::is_sorted(tops.begin(), tops.end())) << read.join(QStringLiteral(", ")).toStdString();
}

}  // namespace
}  // namespace melko

#include "AccessibilityBusIntegrationTest.moc"
