// The real Melko scaled by 2 on a private display, asked over the accessibility bus
// (AT-SPI) where its controls stand, as a screen reader or a magnifier asks: the boxes
// it reports are in the display's pixels, where the controls are drawn. (Qt 6.4
// answered in the program's points: every box half the drawn one, at half its place.)

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QRect>

#include "Config/UserDefaults.h"
#include "WindowedMelko.h"
#include "common/TestSupport.h"

// Last: it brings in Xlib, whose macros clash with Qt's names.
#include "ScreenHand.h"

namespace melko {
namespace {

using namespace std::chrono_literals;
using test::Melko;
using test::PrivateDisplay;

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

}  // namespace
}  // namespace melko
