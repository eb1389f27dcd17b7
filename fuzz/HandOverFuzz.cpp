// The hand-over line a later start of the windowed application sends the running
// one, over the home folder's local channel, from any process of the same user:
// the running copy listens as it does in the program, and a start of this process
// sends it the input's first line (with its line feed) and, once answered, its
// confirmation. The running copy reads it with its own reader (a message of at most
// 64 KiB); it takes exactly the requests the line is, read on its own, and holds
// the paths it named, no others; a line past 64 KiB, or one that is no request,
// is refused and nothing is taken. A line written back reads as the same request.
// When the first byte's top bit is set, a request of one long path comes first, its
// line within two bytes of 64 KiB either way (the second byte says where), so that
// a short run reaches the bound.
// max_len: 70000 (past the 64 KiB a hand-over line may be)

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QLocalSocket>
#include <QTemporaryDir>

#include "App/OpenDocumentEvents.h"
#include "common/FuzzSupport.h"

namespace {

using namespace melko;

struct Fixture {
    QCoreApplication& app = fuzz::application();
    QTemporaryDir folder;
    std::unique_ptr<LocalOpenDocumentEvents> running;
    std::optional<LocalOpenDocumentEvents::Request> taken;

    Fixture() {
        // Real time: the running copy bounds the exchange by it, and the answers come
        // over a socket.
        Clock::setCurrent(std::make_shared<Clock>());
        QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        running = std::make_unique<LocalOpenDocumentEvents>(folder.path() + QStringLiteral("/run"));
        fuzz::check(running->listen(), "the running copy listens");
        QObject::connect(running.get(), &OpenDocumentEvents::filesOpened, [this](const QStringList& paths) {
            if (!taken) taken.emplace();
            taken->open = paths;
        });
        QObject::connect(running.get(), &OpenDocumentEvents::startedAgain, [this](const QStringList& missing) {
            if (!taken) taken.emplace();
            taken->missing = missing;
        });
    }
};

// Turns of the event loop until `done`, within the run's limit.
template <typename Done>
void turnUntil(Done done, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + fuzz::kRunLimit;
    while (!done()) {
        fuzz::check(std::chrono::steady_clock::now() < deadline, what);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture* fixture = new Fixture;
    QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    if (size >= 2 && (data[0] & 0x80)) {
        input.remove(0, 2);
        // A request of one path, its line (with the line feed) `wanted` bytes long.
        const qsizetype wanted = LocalOpenDocumentEvents::maxMessageBytes - 2 + data[1] % 5;
        input.prepend("{\"open\":[\"/" + QByteArray(wanted - 15, 'p') + "\"]}\n");
    }
    const qsizetype end = input.indexOf('\n');
    if (end < 0) return 0;  // nothing a start sends
    const QByteArray line = input.left(end + 1);
    const std::optional<LocalOpenDocumentEvents::Request> request =
        line.size() <= LocalOpenDocumentEvents::maxMessageBytes ? LocalOpenDocumentEvents::decode(line) : std::nullopt;
    if (request) {
        const QByteArray written = LocalOpenDocumentEvents::encode(*request);
        fuzz::check(written.endsWith('\n') && written.count('\n') == 1, "a request writes as one line");
        fuzz::check(LocalOpenDocumentEvents::decode(written) == request, "a request writes as itself");
    }

    fixture->taken.reset();
    QLocalSocket start;
    start.connectToServer(fixture->running->socketPath());
    turnUntil([&] { return start.state() != QLocalSocket::ConnectingState; }, "the start connects");
    fuzz::check(start.state() == QLocalSocket::ConnectedState, "the start reaches the running copy");
    start.write(line);
    QByteArray answers;
    bool confirmed = false;
    turnUntil(
        [&] {
            answers += start.readAll();
            if (!confirmed && answers.startsWith("ok\n")) {
                start.write("go\n");
                confirmed = true;
            }
            return start.state() == QLocalSocket::UnconnectedState || answers.endsWith("taken\n");
        },
        "the exchange ends");
    fuzz::check(answers == (request ? QByteArray("ok\ntaken\n") : QByteArray()), "a request answered, else none");
    turnUntil([&] { return !request || fixture->taken.has_value(); }, "what was taken is told");
    fuzz::check(fixture->taken == request, "the running copy takes exactly the request the line is");
    return 0;
}
