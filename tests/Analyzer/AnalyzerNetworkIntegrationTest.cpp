/*
 * Exercises the analyzer's network input over real loopback sockets. A UDP receiver hands
 * datagrams to a processor that fills a spectrum buffer and a time-series store, and a TCP fan-out
 * repeats the accepted ones to subscribing clients. Higher up, an input and a state object choose
 * between owning the UDP port and subscribing to whoever does, and retry when the port is taken.
 * Sending and receiving run asynchronously, so tests wait on counters or states with
 * `test::waitUntil` before they read the stores. The helpers hold ports, run child processes and
 * play senders of other users; they must outlive the receivers and callbacks that use them.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "AnalyzerSim.h"
#include "AnalyzerTestSupport.h"
#include "Analyzer/AnalyzerState.h"
#include "Analyzer/BrokerFraming.h"
#include "Analyzer/SpectrumBuffer.h"
#include "Analyzer/SpectrumDatagramBroker.h"
#include "Analyzer/SpectrumDatagramBrokerClient.h"
#include "Analyzer/SpectrumDatagramProcessor.h"
#include "Analyzer/SpectrumInput.h"
#include "Analyzer/TimeSeriesStore.h"
#include "Analyzer/UDPSpectrumReceiver.h"
#include "Support/Clock.h"
#include "Support/Descriptor.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"

using namespace melko;
using namespace std::chrono_literals;

namespace {

// One receiving side with storage of its own. A test that needs both an owner and a subscriber
// makes two, so a frame found in the second can have come through the fan-out alone.
struct Stores {
    std::shared_ptr<SpectrumBuffer> buffer = std::make_shared<SpectrumBuffer>(44100, 2048);
    std::shared_ptr<TimeSeriesStore> store = std::make_shared<TimeSeriesStore>();
    // Must stay the last member: default initialisers run in declaration order, and this one
    // passes on the two pointers above. The test keeps them to inspect what the processor wrote.
    std::shared_ptr<SpectrumDatagramProcessor> processor = std::make_shared<SpectrumDatagramProcessor>(buffer, store);
};

// Every bin has the same small value, so tests tell frames apart by track, beat and number of
// bins, not by content.
std::string frame(const std::string& track, float beat, std::size_t bins = 128) {
    return sim::buildDatagram(track, beat, std::vector<float>(bins, 0.001f));
}

// A plain UDP socket on the port, without address reuse, as a foreign receiver would hold it.
struct HeldPort {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // A failed bind is reported with EXPECT because gtest's ASSERT macros return from the
    // function, which a constructor does not allow.
    explicit HeldPort(std::uint16_t port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    ~HeldPort() { release(); }
    // May be called more than once. Resetting the descriptor to -1 keeps the destructor from
    // closing a number that the process may have given to another socket in the meantime.
    void release() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// A child analyzer input (analyzer-sim listen) and what it last reported.
struct Node {
    QProcess process;
    QString input = "none";
    qint64 frames = 0;
    QString warning;

    Node(const QString& program, std::uint16_t udp, std::uint16_t tcp, int retryMs = 100) {
        // The slot runs while this thread handles Qt events or sits in one of QProcess's wait
        // calls, so the fields below change during a wait and need no lock.
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            // A line that has arrived in part stays in QProcess's buffer until its newline comes,
            // so the parser never sees half an object.
            while (process.canReadLine()) {
                // With exceptions switched off, malformed text gives a discarded value, which is
                // not an object and is skipped by the next check.
                const auto line = Json::parse(process.readLine().toStdString(), nullptr, false);
                if (!line.is_object()) continue;
                // A line may carry some of the three fields; the ones it leaves out keep their
                // last reported value.
                if (line.contains("input")) input = QString::fromStdString(line["input"].get<std::string>());
                if (line.contains("frames")) frames = line["frames"].get<qint64>();
                if (line.contains("warning")) warning = QString::fromStdString(line["warning"].get<std::string>());
            }
        });
        // Stderr is kept apart and thrown away, so that log output of the child cannot mix with
        // the JSON lines on stdout.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, {"listen", "--port", QString::number(udp), "--broker-port", QString::number(tcp),
                                "--retry-ms", QString::number(retryMs)});
        EXPECT_TRUE(process.waitForStarted(5000));
    }
    ~Node() { quit(); }
    // Asks the child to end, waits up to 5 s, then kills it. It blocks until the exit because
    // tests go on to expect the child's ports to be free. Calling it for a stopped process does
    // nothing, so a test may quit a node early and leave the destructor to run as usual.
    void quit() {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

// Sends consecutive beats: a count of 3 from the default start gives beats 0, 1 and 2. The sender
// comes from `lasting` because its socket has to stay open after this function returns; the
// receiver looks up who owns the sending socket.
void sendFrames(std::uint16_t port, const std::string& track, int count, float firstBeat = 0) {
    sim::UdpSender& sender = sim::UdpSender::lasting(port);
    for (int i = 0; i < count; ++i) sender.send(frame(track, firstBeat + static_cast<float>(i)));
}

}  // namespace

// Follows four datagrams through receiver, processor, fan-out and subscriber, then restarts the
// receiver. The client can connect only after the receiver's start, because that is what brings
// the broker up.
TEST(UDPSpectrumReceiver, TakesWholeDatagramsAndPublishesOnlyAcceptedOnes) {
    Stores s;
    const auto udp = test::freeUdpPort();
    auto broker = std::make_shared<SpectrumDatagramBroker>(test::freeTcpPort());
    UDPSpectrumReceiver receiver(udp, s.processor, broker);
    receiver.start();
    ASSERT_TRUE(receiver.isRunning()) << receiver.lastStartError().value_or("");
    // The test never starts the broker itself, so this shows that the receiver's start did.
    ASSERT_TRUE(broker->isRunning());
    receiver.start();  // a second start changes nothing
    EXPECT_TRUE(receiver.isRunning());

    // Linux caps a requested receive buffer at `rmem_max`, so the size is checked only where the
    // system permits it. If the file cannot be read, the value stays 0 and the check is skipped.
    std::ifstream rmem("/proc/sys/net/core/rmem_max");
    long rmemMax = 0;
    if (rmem >> rmemMax; rmemMax >= UDPSpectrumReceiver::requestedReceiveBuffer) {
        EXPECT_GE(receiver.stats().receiveBufferBytes, UDPSpectrumReceiver::requestedReceiveBuffer);
    }

    Stores sub;
    SpectrumDatagramBrokerClient client(broker->port(), sub.processor);
    ASSERT_TRUE(client.start()) << client.lastStartError().value_or("");

    sim::UdpSender sender(udp);
    sender.send("");                                // empty
    sender.send("garbage that is not OSC at all");  // rejected, never published
    sender.send(frame("big", 1.0f, 800));           // 3,2 kB: taken whole, not cut at 2 kB
    sender.send(frame("t", 2.0f));
    // A frame counts as accepted at the subscriber once its store holds it.
    ASSERT_TRUE(test::waitUntil([&] { return receiver.stats().received >= 4 && client.stats().accepted >= 2; }))
        << "both good frames through the fan-out into the subscriber's store";
    // The four datagrams split into one empty, one rejected and two accepted. The empty one has a
    // counter of its own and is not included in the rejected ones.
    const auto stats = receiver.stats();
    EXPECT_EQ(stats.empty, 1u);
    EXPECT_EQ(stats.accepted, 2u);
    EXPECT_EQ(stats.rejected, 1u);
    EXPECT_EQ(s.store->getFramesInRange("big", DAW::ableton, 0, 5).at(0).bins.size(), 800u);
    // The wait above ends as soon as two frames are in. This pause gives a wrongly published third
    // one time to arrive before the exact count is checked.
    test::spin(50ms);
    EXPECT_EQ(client.stats().frames, 2u);
    EXPECT_EQ(sub.store->listTracks(DAW::ableton), (std::vector<std::string>{"big", "t"}));

    // The same beat again after a restart passes: the throttle starts afresh.
    receiver.stop();
    EXPECT_FALSE(receiver.isRunning());
    ASSERT_TRUE(test::waitUntil([&] { return !client.isRunning(); }));  // the fan-out went with it
    receiver.start();
    ASSERT_TRUE(receiver.isRunning());
    // The counters outlive the stop: two accepted before it and this one make 3. The same track
    // and beat was already accepted once, so a throttle that kept its memory would hold it back.
    sender.send(frame("t", 2.0f));
    ASSERT_TRUE(test::waitUntil([&] { return receiver.stats().accepted == 3; }));
}

TEST(UDPSpectrumReceiver, OnlyOneReceiverOwnsThePort) {
    Stores s;
    const auto udp = test::freeUdpPort();
    // Both receivers go without a broker, so the conflict can come from the UDP port alone.
    UDPSpectrumReceiver first(udp, s.processor, nullptr);
    first.start();
    ASSERT_TRUE(first.isRunning());
    UDPSpectrumReceiver second(udp, s.processor, nullptr);
    second.start();
    EXPECT_FALSE(second.isRunning());
    // lsof shows only this process, which never counts as the owner.
    EXPECT_FALSE(second.lastPortOwner());
    // With no owner found, the stored error is the plain conflict message, the one built from an
    // empty owner.
    EXPECT_EQ(second.lastStartError(), UDPSpectrumReceiver::portConflictMessage(udp, std::nullopt));
}

TEST(UDPSpectrumReceiver, OwnerCandidatesFromLsof) {
    // A sample of lsof output with one trap per row, read for port 9879 with 100 as the own pid.
    // Row by row: the own pid, a pid that is not a number, port 19879 that merely ends in the same
    // digits, a socket with 9879 at its remote end, and a blank line are passed over. The wildcard
    // address counts as local, "+500" is read as 500, and for a connected socket the part before
    // the arrow decides.
    const std::string out = "COMMAND   PID USER   FD   TYPE DEVICE SIZE/OFF NODE NAME\n"
                            "self      100 me      3u  IPv4 1      0t0  UDP 127.0.0.1:9879\n"
                            "bad       x1  me      3u  IPv4 1      0t0  UDP 127.0.0.1:9879\n"
                            "other     200 me      3u  IPv4 1      0t0  UDP *:19879\n"
                            "conn      300 me      3u  IPv4 1      0t0  UDP 127.0.0.1:53012->127.0.0.1:9879\n"
                            "\n"
                            "Live      400 me      3u  IPv4 1      0t0  UDP *:9879\n"
                            "Melko     +500 me     3u  IPv4 1      0t0  UDP 127.0.0.1:9879->127.0.0.1:1\n";
    const auto c = UDPSpectrumReceiver::localPortOwnerCandidates(out, 9879, 100);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0], std::make_pair(std::string("Live"), 400));
    EXPECT_EQ(c[1], std::make_pair(std::string("Melko"), 500));
    EXPECT_TRUE(UDPSpectrumReceiver::localPortOwnerCandidates("COMMAND PID\n", 9879, 1).empty());

    // The name is matched whatever its case, and the description writes it as "Melko". The third
    // field, when it is not empty, is shown instead of the first, as the two "nc" cases below
    // demonstrate.
    const UDPSpectrumReceiver::PortOwner melko{"melko", 999999, ""};
    EXPECT_TRUE(melko.isRecoverableMelkoProcess());
    EXPECT_EQ(melko.description(),
              "Melko (PID 999999) \u2014 another Melko process may already own the analyzer receive port");
    // The own pid is never offered for quitting, even under the right name; otherwise the program
    // could end itself.
    const UDPSpectrumReceiver::PortOwner self{"Melko", static_cast<std::int32_t>(::getpid()), "Melko"};
    EXPECT_FALSE(self.isRecoverableMelkoProcess());
    EXPECT_EQ((UDPSpectrumReceiver::PortOwner{"nc", 42, ""}).description(), "nc (PID 42)");
    EXPECT_EQ((UDPSpectrumReceiver::PortOwner{"nc", 42, "netcat"}).description(), "netcat (PID 42)");
    // Another user's program, whatever its name: named as theirs, never offered to quit.
    const UDPSpectrumReceiver::PortOwner theirs{"Melko", 42, "Melko", 1001};
    EXPECT_FALSE(theirs.isRecoverableMelkoProcess());
    EXPECT_EQ(theirs.description(), "Melko (PID 42), a program of another user (uid 1001)");
    // With neither name nor pid known, the description falls back to the user alone, without an
    // empty name or "PID 0" in it.
    EXPECT_EQ((UDPSpectrumReceiver::PortOwner{"", 0, "", 1001}).description(), "a program of another user (uid 1001)");
    // The last argument marks the owner as another user's and changes the closing advice from
    // quitting the receiver to asking its user. The rest of the text matches the message below.
    EXPECT_EQ(UDPSpectrumReceiver::portConflictMessage(9879, std::string("a program of another user (uid 1001)"), true),
              "Audio analysis unavailable \u2014 Melko could not bind its local UDP receive port 9879. Current local "
              "owner: a program of another user (uid 1001). Normal Ableton/plugin UDP sends to this port do not "
              "occupy it; this only happens when another local receiver is already bound. It is not yours to quit: "
              "ask its user to quit it; Melko will retry automatically where possible.");
    EXPECT_EQ(UDPSpectrumReceiver::portConflictMessage(9879, std::string("nc (PID 42)")),
              "Audio analysis unavailable \u2014 Melko could not bind its local UDP receive port 9879. Current local "
              "owner: nc (PID 42). Normal Ableton/plugin UDP sends to this port do not occupy it; this only happens "
              "when another local receiver is already bound. Quit the other receiver; Melko will retry automatically "
              "where possible.");
}

// A datagram as liblo writes it, sent on from a socket that stays open (liblo's
// oscsend closes its own at once, and a closed sender can no longer be told to be
// this user's).
TEST(UDPSpectrumReceiver, TakesInADatagramFromLiblo) {
    const QString oscsend = QStandardPaths::findExecutable("oscsend");
    if (oscsend.isEmpty()) GTEST_SKIP() << "oscsend (liblo-tools) is not installed";
    const auto relay = test::freeUdpPort();
    // Bound before the tool runs, so the kernel queues the datagram here even though the tool has
    // exited by the time it is read.
    HeldPort captured(relay);
    // The address becomes the track name and the first float the beat: 8.5 is found in the range 8
    // to 9 below. The JSON string chooses the DAW and supplies the integrated loudness of -9.5.
    QProcess::execute(oscsend, {"127.0.0.1", QString::number(relay), "/liblo", "fffs", "8.5", "0.001", "0.002",
                                R"({"daw":"logic","lufs_i":-9.5})"});
    char bytes[2048];
    // The poll bounds the wait; a bare `recv` would hang the whole run if nothing had been sent.
    pollfd ready{captured.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10000), 1) << "waited 10 s for liblo's datagram";
    const ssize_t n = ::recv(captured.fd, bytes, sizeof bytes, 0);
    ASSERT_GT(n, 0);
    Stores s;
    const auto udp = test::freeUdpPort();
    UDPSpectrumReceiver receiver(udp, s.processor, nullptr);
    receiver.start();
    ASSERT_TRUE(receiver.isRunning());
    // The bytes are passed on exactly as captured, with the received length, since the datagram
    // may contain zero bytes that would cut a C string short.
    ASSERT_TRUE(sim::UdpSender::lasting(udp).send(std::string(bytes, static_cast<std::size_t>(n))));
    ASSERT_TRUE(test::waitUntil([&] { return receiver.stats().accepted == 1; }));
    const auto frames = s.store->getFramesInRange("liblo", DAW::logic, 8, 9);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NEAR(frames[0].bins[0], 0.0f, 1e-4);
    EXPECT_EQ(frames[0].loudness->integratedLUFS, -9.5);
}

namespace {

// Who the stand-in kernel says sent from each port; the rest the kernel itself says.
struct StandInSenders {
    // Guards both maps: the receiver calls the lookup while the test thread changes an answer or
    // reads a count.
    std::mutex mutex;
    std::map<std::uint16_t, uid_t> users;  // by sender port
    std::map<std::uint16_t, int> asked;
    LoopbackPeers peers;

    // The returned function keeps a pointer to this object, so the object must outlive the
    // receiver that uses it. The tests ensure this by declaring it first.
    UDPSpectrumReceiver::SenderLookup lookup() {
        return [this](const LoopbackPeers::Endpoint& sender, const LoopbackPeers::Endpoint& us) {
            std::lock_guard lock(mutex);
            // Counted before the answer is chosen, so lookups passed on to the kernel count as
            // well as the made-up ones.
            ++asked[sender.port];
            if (const auto it = users.find(sender.port); it != users.end())
                return LoopbackPeers::Sender{LoopbackPeer::of(it->second), 7};
            return peers.udpSender(sender, us);
        };
    }
    int timesAsked(std::uint16_t port) {
        std::lock_guard lock(mutex);
        // A port never asked about gives 0, because the map's index operator inserts a zero entry.
        return asked[port];
    }
};

// A sender socket bound to a port of its own, so a test knows which port it sends from.
struct BoundSender {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;
    std::uint16_t to;
    explicit BoundSender(std::uint16_t destination) : to(destination) {
        // The port is left at zero, which makes the kernel pick a free one at the bind;
        // `getsockname` then reads back which one it was. The constructor stores it in host order,
        // the form the lookup's map is keyed by.
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
        socklen_t size = sizeof any;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&any), &size);
        port = ntohs(any.sin_port);
    }
    ~BoundSender() { ::close(fd); }
    void send(const std::string& datagram) const {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(to);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
};

}  // namespace

// Only this user's programs feed the analyzer: a datagram from another user's
// socket is dropped before the processor sees it (a flood of made-up tracks evicts
// none of the user's own), counted, and said once, then once a second with how
// many more came. Each sender is asked about once, not per datagram.
TEST(UDPSpectrumReceiver, TakesDatagramsOfThisUsersProgramsOnly) {
    // Program time stands still: every answer stays fresh, however slow the machine.
    ScopedClock still(std::make_shared<test::ManualClock>());
    Stores s;
    const auto udp = test::freeUdpPort();
    StandInSenders senders;
    UDPSpectrumReceiver receiver(udp, s.processor, nullptr, senders.lookup());
    test::LogCapture log;
    receiver.start();
    ASSERT_TRUE(receiver.isRunning());
    const BoundSender mine(udp), theirs(udp);
    senders.users[theirs.port] = 65534;
    // These ports are not in the map, so the real kernel is asked and names this process's own
    // user.
    for (int t = 0; t < 3; ++t) mine.send(frame("mine" + std::to_string(t), 1.0f));
    // The user's tracks must be stored before the flood starts; only then would an eviction caused
    // by it show up as a missing track.
    ASSERT_TRUE(test::waitUntil([&] { return receiver.stats().accepted == 3; })) << "waited for the user's frames";
    // A hundred more tracks than one DAW may hold. If the planted frames were let in, they would
    // push out older tracks, and both the eviction count and the track list below would show it.
    const int planted = static_cast<int>(SpectrumDatagramProcessor::maxTracksPerDAW) + 100;
    for (int t = 0; t < planted; ++t) theirs.send(frame("planted" + std::to_string(t), 1.0f));
    // An empty datagram from a foreign sender counts as foreign too, hence the `planted + 1`
    // below: the sender is checked ahead of the content.
    theirs.send("");
    ASSERT_TRUE(test::waitUntil([&] { return receiver.stats().foreign == std::uint64_t(planted + 1); }))
        << "waited for the planted datagrams; " << receiver.stats().foreign << " dropped";
    EXPECT_EQ(receiver.stats().accepted, 3u);
    EXPECT_EQ(s.processor->stats().evictedTracks, 0u);
    EXPECT_EQ(s.store->listTracks(DAW::ableton), (std::vector<std::string>{"mine0", "mine1", "mine2"}));
    EXPECT_EQ(senders.timesAsked(mine.port), 1);
    EXPECT_EQ(senders.timesAsked(theirs.port), 1);
    const std::string first = "UDP receiver dropped a datagram from a program of another user (uid 65534) sent to "
                              "127.0.0.1:" +
                              std::to_string(udp);
    // Of the `planted + 1` dropped datagrams, the first gets a line of its own. That leaves
    // exactly `planted` for the summaries that are added up below.
    EXPECT_EQ(log.count(first), 1);
    // The rest as counts of the seconds they came in (one or more on a slow machine).
    const auto counted = [&] {
        int more = 0;
        for (const std::string& line : log.lines(" more datagrams from programs of another user (uid 65534)")) {
            // The number starts 8 characters on, after "dropped ", and `stoi` stops at the blank
            // behind it. A line with "dropped 41 more datagrams" adds 41.
            const auto at = line.find("dropped ");
            if (at != std::string::npos) more += std::stoi(line.substr(at + 8));
        }
        return more;
    };
    EXPECT_TRUE(test::waitUntil([&] { return counted() == planted; }, 10s))
        << "waited 10 s for the seconds' counts; they said " << counted();
    // Checked again after the summaries, to show that they did not bring the introductory line
    // back.
    EXPECT_EQ(log.count(first), 1);
}

// A sender is asked about again once its answer is a second old: a port the user's
// program gave up and another user's program took is refused from then on.
TEST(UDPSpectrumReceiver, ASendersPortIsAskedAboutAgainWhenItsAnswerIsOld) {
    auto clock = std::make_shared<test::ManualClock>();
    ScopedClock scoped(clock);
    Stores s;
    const auto udp = test::freeUdpPort();
    StandInSenders senders;
    UDPSpectrumReceiver receiver(udp, s.processor, nullptr, senders.lookup());
    receiver.start();
    ASSERT_TRUE(receiver.isRunning());
    const BoundSender sender(udp);
    // The own user is entered by hand instead of leaving the port to the kernel, so that the same
    // entry can later be switched to another user.
    senders.users[sender.port] = ::geteuid();
    sender.send(frame("mine", 1.0f));
    ASSERT_TRUE(test::waitUntil([&] { return receiver.stats().accepted == 1; }));
    {
        // Locked, since the receiver is already running and may be reading the map for a lookup.
        std::lock_guard lock(senders.mutex);
        senders.users[sender.port] = 65534;  // the port taken over
    }
    sender.send(frame("mine", 2.0f));
    ASSERT_TRUE(test::waitUntil([&] { return receiver.stats().accepted == 2; })) << "an answer still fresh";
    // Still one lookup: the second frame was accepted on the remembered answer although the map
    // already names another user.
    EXPECT_EQ(senders.timesAsked(sender.port), 1);
    // The manual clock moves by exactly the recheck interval, so an answer is already old when its
    // age equals the limit, not just when it exceeds it.
    clock->advance(UDPSpectrumReceiver::senderRecheck);
    sender.send(frame("planted", 1.0f));
    ASSERT_TRUE(test::waitUntil([&] { return receiver.stats().foreign == 1; }));
    EXPECT_EQ(senders.timesAsked(sender.port), 2);
    EXPECT_EQ(s.store->listTracks(DAW::ableton), std::vector<std::string>{"mine"});
}

// Run as nobody by the test below (MELKO_FOREIGN_UDP): "send:<port>" sends frames
// of planted tracks there, "hold:<port>" binds the port; each says so and holds
// its socket until its input ends.
TEST(UDPForeignSender, Acts) {
    const QString task = qEnvironmentVariable("MELKO_FOREIGN_UDP");
    if (task.isEmpty()) GTEST_SKIP() << "runs inside AnotherUsersProgramFeedsNothingAndIsNamedAsTheirs";
    // Takes what follows the colon: "send:5000" gives 5000.
    const auto port = static_cast<std::uint16_t>(task.section(':', 1).toUInt());
    // Both live until the end of the test body, so whichever socket is opened stays open through
    // the read loop below. The receiver can then still find out who owns it.
    std::optional<sim::UdpSender> sender;
    std::optional<HeldPort> held;
    if (task.startsWith(QLatin1String("send"))) {
        sender.emplace(port);
        // The parent test waits for exactly this number of foreign datagrams, so the two must
        // change together.
        for (int t = 0; t < 20; ++t) ASSERT_TRUE(sender->send(frame("planted" + std::to_string(t), 1.0f)));
    } else {
        held.emplace(port);
    }
    std::printf("ready\n");
    // Stdout is a pipe here and therefore fully buffered; without the flush, the parent would not
    // see the word while this process waits.
    std::fflush(stdout);
    char byte;
    // Blocks until the parent closes its end of the pipe, at which point `read` returns 0.
    while (::read(0, &byte, 1) > 0) {
    }
}

namespace {

// That probe as nobody, until it goes out of scope.
struct ForeignUdp {
    QProcess process;
    bool ready = false;
    explicit ForeignUdp(const QString& task) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MELKO_FOREIGN_UDP"), task);
        process.setProcessEnvironment(environment);
        // Runs this same test binary again, limited to the one probe test, after `setpriv` has
        // changed user and group and dropped the supplementary groups. Changing the user needs
        // root, which the calling test checks beforehand.
        process.start(
            QStringLiteral("/usr/bin/setpriv"),
            {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
             QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=UDPForeignSender.Acts")});
        QByteArray said;
        ready = process.waitForStarted(10000) &&
                test::waitUntil(
                    [&] {
                        // Output is collected across reads, since the word may arrive in pieces.
                        said += process.readAllStandardOutput();
                        // An early exit also ends the wait, so a probe that fails does not cost
                        // the full minute. The last condition then tells the two endings apart.
                        return said.contains("ready") || process.state() == QProcess::NotRunning;
                    },
                    60s) &&
                said.contains("ready");
    }
    ~ForeignUdp() {
        // Ends the probe's read loop, which lets it close its socket and finish by itself; the
        // kill is for one that has not ended within 10 s.
        process.closeWriteChannel();
        if (!process.waitForFinished(10000)) process.kill();
    }
};

}  // namespace

// The same with a real second user: nobody's analyzer-like sender feeds nothing;
// and when nobody holds the port, the start names its holder as another user's
// program, not this user's to quit.
TEST(UDPSpectrumReceiver, AnotherUsersProgramFeedsNothingAndIsNamedAsTheirs) {
    if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/usr/bin/setpriv")))
        GTEST_SKIP() << "needs a second user: runs as root, who becomes nobody through setpriv";
    Stores s;
    const auto udp = test::freeUdpPort();
    {
        // The inner scope destroys this receiver, and with it the bound port, before nobody's
        // process tries to bind the same port further down.
        UDPSpectrumReceiver receiver(udp, s.processor, nullptr);
        receiver.start();
        ASSERT_TRUE(receiver.isRunning());
        sim::UdpSender& mine = sim::UdpSender::lasting(udp);
        // Queued ahead of the foreign datagrams on the same socket, so it has been read by the
        // time all 20 of those are counted.
        mine.send(frame("mine", 1.0f));
        const ForeignUdp theirs(QStringLiteral("send:%1").arg(udp));
        ASSERT_TRUE(theirs.ready) << "waited 60 s for nobody's sender";
        ASSERT_TRUE(test::waitUntil([&] { return receiver.stats().foreign == 20; }))
            << receiver.stats().foreign << " dropped as another user's, " << receiver.stats().unverified
            << " unverified";
        EXPECT_EQ(s.store->listTracks(DAW::ableton), std::vector<std::string>{"mine"});
    }
    const ForeignUdp holder(QStringLiteral("hold:%1").arg(udp));
    ASSERT_TRUE(holder.ready) << "waited 60 s for nobody to hold the port";
    UDPSpectrumReceiver receiver(udp, s.processor, nullptr);
    receiver.start();
    EXPECT_FALSE(receiver.isRunning());
    ASSERT_TRUE(receiver.lastPortOwner());
    EXPECT_EQ(receiver.lastPortOwner()->otherUser, 65534u);
    EXPECT_FALSE(receiver.lastPortOwner()->isRecoverableMelkoProcess());
    const std::string error = receiver.lastStartError().value_or("");
    EXPECT_NE(error.find("a program of another user (uid 65534)"), std::string::npos) << error;
    EXPECT_NE(error.find("It is not yours to quit"), std::string::npos) << error;
}

TEST(SpectrumDatagramBrokerClient, RefusesWhatIsNotABroker) {
    Stores s;
    // A port that was free a moment ago has no listener, so the connection is refused at once
    // instead of running into a time limit.
    const auto port = test::freeTcpPort();
    SpectrumDatagramBrokerClient nobody(port, s.processor);
    EXPECT_FALSE(nobody.start());
    EXPECT_EQ(nobody.lastStartError(),
              "No analyzer broker available on 127.0.0.1:" + std::to_string(port) + ": Connection refused");

    // Two ways to fail the greeting: the first server accepts and says nothing, the second sends a
    // line that differs from the expected one. Both end in the same error text.
    for (const QByteArray& greeting : {QByteArray(), QByteArray("MELKO-SPECTRUM-BROKER/2\n")}) {
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            QTcpSocket* socket = server.nextPendingConnection();
            socket->write(greeting);
            socket->flush();
        });
        SpectrumDatagramBrokerClient client(server.serverPort(), s.processor);
        // The fake server answers from this thread's event loop; start the client from another.
        std::atomic<int> result{-1};
        std::thread t([&] { result = client.start() ? 1 : 0; });
        // Waiting here also runs the event loop in which the server accepts and writes. Joining
        // straight away would block it, and the second greeting would never be sent.
        test::waitUntil([&] { return result != -1; }, 3s);
        t.join();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(client.lastStartError(), "Analyzer broker on 127.0.0.1:" + std::to_string(server.serverPort()) +
                                               " did not advertise the Melko spectrum protocol");
    }
}

// A listener on the fan-out port that never takes the connection (its queue full)
// costs the client its connect bound, not the system's minutes of retries; one that
// takes it and never greets, the greeting's bound.
TEST(SpectrumDatagramBrokerClient, ASilentFanOutCostsAtMostItsBounds) {
    const UniqueFd full(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(full.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The smallest queue one can ask for, so that a few connections fill it.
    ASSERT_EQ(::listen(full.get(), 0), 0);
    socklen_t size = sizeof address;
    ::getsockname(full.get(), reinterpret_cast<sockaddr*>(&address), &size);
    const std::uint16_t port = ntohs(address.sin_port);
    // Connections nobody accepts, until one is left waiting for its handshake.
    std::vector<UniqueFd> queued;
    // Sixteen attempts are far more than the queue takes. They are non-blocking because a connect
    // to a full queue would otherwise hang this loop, and the descriptors are kept so that the
    // queue stays full during the handshake below.
    for (int i = 0; i < 16; ++i) {
        queued.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        ::connect(queued.back().get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    const auto handshake = SpectrumDatagramBrokerClient::handshake(port);
    // On failure the handshake hands back no descriptor, just the error text, so there is nothing
    // to close.
    EXPECT_EQ(handshake.fd, -1);
    EXPECT_EQ(handshake.error, "No analyzer broker available on 127.0.0.1:" + std::to_string(port) +
                                   ": it did not take the connection within 300 ms");
}

namespace {

// Awaits the input's start; what it gave in `started`, then `done`.
QCoro::Task<void> startInto(SpectrumInput& input, bool& started, bool& done) {
    // The coroutine holds references across its suspension, so the caller must keep the input and
    // both flags alive until it has finished.
    started = co_await input.start();
    // Set last, so whoever sees `done` can rely on `started` being final.
    done = true;
}

}  // namespace

// Starting an input awaits the fan-out's handshake off this thread: the call hands
// control back at once, and a fan-out that never greets leaves the input owning
// the UDP port.
TEST(SpectrumInput, AStartDoesNotHoldItsThreadWhileTheFanOutIsSilent) {
    // The kernel completes connections for a listening socket by itself, so the client gets
    // through and then waits for a greeting that nobody writes.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    Stores s;
    SpectrumInput input(s.processor, {test::freeUdpPort(), silent.serverPort()});
    bool done = false;
    bool started = false;
    // The coroutine runs up to its first suspension before this returns. The task is kept in a
    // variable while the test waits for it.
    auto starting = startInto(input, started, done);
    EXPECT_FALSE(done) << "the start held its thread until the fan-out's handshake ended";
    EXPECT_TRUE(input.starting());
    ASSERT_TRUE(test::waitUntil([&] { return done; })) << "waited for the greeting's bound";
    EXPECT_TRUE(started);
    // A fan-out that fails to greet does not make the start fail: the UDP port is free, so the
    // input takes it and becomes owner.
    EXPECT_EQ(input.mode(), SpectrumInput::Mode::owner);
}

TEST(SpectrumDatagramBrokerClient, HostileStreamsStopTheClient) {
    // Two lengths that no valid frame may announce: nothing at all, and one byte more than 64 KiB.
    for (std::uint32_t length : {0u, 65537u}) {
        Stores s;
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        // Filled in by the slot below. It is set by the time it is used, because the client's
        // start succeeds only after this socket has sent the greeting. The server owns the socket.
        QTcpSocket* peer = nullptr;
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            peer = server.nextPendingConnection();
            peer->write(BrokerFraming::greeting.data(), 24);
            peer->flush();
        });
        SpectrumDatagramBrokerClient client(server.serverPort(), s.processor);
        std::atomic<bool> ended{false};
        // Registered before the start, so an end of the stream cannot slip by unnoticed. The flag
        // is atomic because the callback need not run on this thread.
        client.setOnStreamEnded([&] { ended = true; });
        std::atomic<int> result{-1};
        std::thread t([&] { result = client.start() ? 1 : 0; });
        test::waitUntil([&] { return result != -1; }, 3s);
        t.join();
        ASSERT_EQ(result, 1);
        const std::string good = BrokerFraming::encodeFrame(frame("t", 1.0f));
        // The four length bytes, highest first: 65537 becomes 0, 1, 0, 1. The string is built from
        // a list of characters, which keeps the zero bytes.
        const std::string bad = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                                 static_cast<char>(length >> 8), static_cast<char>(length)};
        // Everything goes out in one write: a good frame, the bad length and four bytes of junk.
        // The client has to split them by the announced lengths.
        peer->write((good + bad + "junk").data(), static_cast<qint64>(good.size() + bad.size() + 4));
        peer->flush();
        ASSERT_TRUE(test::waitUntil([&] { return ended.load(); }));
        EXPECT_FALSE(client.isRunning());
        // The frame ahead of the bad length was still stored, and nothing after it was taken for
        // another one.
        EXPECT_EQ(s.store->frameCount(), 1);
    }
}

TEST(SpectrumDatagramBroker, SlowSubscriberIsDroppedOthersGetEverything) {
    SpectrumDatagramBroker broker(test::freeTcpPort());
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(broker.start());  // twice: still one server
    Stores s;
    SpectrumDatagramBrokerClient fast(broker.port(), s.processor);
    ASSERT_TRUE(fast.start());

    // Connects, then never reads.
    const int slow = ::socket(AF_INET, SOCK_STREAM, 0);
    // A small receive buffer, set before connecting, limits how much the kernel takes in for a
    // socket that is never read, so the backlog builds up at the broker sooner.
    int small = 4096;
    ::setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(broker.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Publishing must wait until both are registered, or the first frames would miss one of them
    // and the exact counts below would not hold.
    ASSERT_TRUE(test::waitUntil([&] { return broker.stats().subscribers == 2; }));

    broker.publish("");  // never sent
    // In batches that the reading subscriber keeps up with, so only the one that
    // never reads falls behind, however loaded the machine is.
    const int count = 6000;
    const int batch = 100;
    for (int start = 0; start < count; start += batch) {
        for (int i = start; i < start + batch; ++i)
            broker.publish(frame("t" + std::to_string(i % 50), static_cast<float>(i), 500));
        // Compared for equality, so a lost, doubled or stray frame fails the batch it happens in:
        // 100 after the first, 200 after the second, 6000 at the end.
        ASSERT_TRUE(
            test::waitUntil([&] { return fast.stats().frames == static_cast<std::uint64_t>(start + batch); }, 20s))
            << fast.stats().frames;
    }
    ASSERT_TRUE(test::waitUntil([&] { return broker.stats().subscribersDropped == 1; }));
    EXPECT_EQ(broker.stats().subscribers, 1);
    ::close(slow);

    // Stopping the broker ends its subscribers' streams, which is how a client learns that the
    // owner has gone.
    broker.stop();
    ASSERT_TRUE(test::waitUntil([&] { return !fast.isRunning(); }));
}

TEST(AnalyzerState, SecondStateSubscribesAndTakesOverWhenTheOwnerStops) {
    // Both states get the same two ports and retry every 50 ms, so the second finds the first's
    // fan-out and soon notices when it goes away.
    AnalyzerState::Options options{test::freeUdpPort(), test::freeTcpPort(), 50ms};
    AnalyzerState first(options), second(options);
    first.startAnalyzer(true);
    // The first has to own the port before the second starts; otherwise which of the two becomes
    // owner would be open.
    ASSERT_TRUE(test::waitUntil([&] { return first.input() == AnalyzerState::Input::owner; }))
        << first.analyzerWarning().value_or("");
    const auto stores = first.spectrumBuffer();
    first.startAnalyzer(true);  // stores once, no second input
    EXPECT_EQ(first.spectrumBuffer(), stores);
    second.startAnalyzer(true);
    ASSERT_TRUE(test::waitUntil([&] { return second.input() == AnalyzerState::Input::subscribed; }))
        << second.analyzerWarning().value_or("");
    EXPECT_FALSE(second.analyzerWarning());

    sendFrames(options.udpPort, "a", 3);
    // The datagrams go to the port that the first state owns, so the second can have them through
    // the fan-out alone.
    ASSERT_TRUE(test::waitUntil([&] { return second.timeSeriesStore()->frameCount() == 3; }));
    EXPECT_EQ(first.timeSeriesStore()->frameCount(), 3);

    first.stopAnalyzer();
    EXPECT_FALSE(first.spectrumBuffer());
    ASSERT_TRUE(test::waitUntil([&] { return second.input() == AnalyzerState::Input::owner; }));
    sendFrames(options.udpPort, "b", 2);
    // Three frames from the subscription and two received directly make 5: the second state keeps
    // its store when it changes from subscriber to owner.
    ASSERT_TRUE(test::waitUntil([&] { return second.timeSeriesStore()->frameCount() == 5; }));
}

TEST(AnalyzerState, ForeignHolderGivesAWarningAndRetries) {
    AnalyzerState::Options options{test::freeUdpPort(), test::freeTcpPort(), 30ms};
    // On the heap so that the port can be given up halfway through the test while the state lives
    // on.
    auto held = std::make_unique<HeldPort>(options.udpPort);
    AnalyzerState state(options);
    // With false, the stores are created but no input is started, so a window can show an empty
    // analyzer without the port being touched.
    state.startAnalyzer(false);
    EXPECT_EQ(state.input(), AnalyzerState::Input::none);
    EXPECT_TRUE(state.spectrumBuffer());
    state.startAnalyzer(true);
    ASSERT_TRUE(test::waitUntil([&] { return state.analyzerWarning().has_value(); }));
    EXPECT_EQ(state.input(), AnalyzerState::Input::none);
    // Searching backwards from position 0 can match at the very beginning only, so this checks the
    // prefix without scanning the text.
    EXPECT_EQ(state.analyzerWarning()->rfind("Audio analysis unavailable", 0), 0u);
    EXPECT_TRUE(state.retryPending());
    // The port is held by this very process, which is never named as its owner, so there is nobody
    // to ask to quit and no recovery begins.
    state.quitConflictingMelkoAndRetryAnalyzer();  // no owner: a plain retry
    EXPECT_FALSE(state.analyzerRecoveryInProgress());
    // From here on nothing prods the state: the pending retry, due within 30 ms, has to find the
    // free port by itself.
    held.reset();
    ASSERT_TRUE(test::waitUntil([&] { return state.input() == AnalyzerState::Input::owner; }));
    EXPECT_FALSE(state.analyzerWarning());
    EXPECT_FALSE(state.retryPending());
    state.retryAnalyzerReceiver();  // while owning: nothing changes
    EXPECT_EQ(state.input(), AnalyzerState::Input::owner);
}

TEST(AnalyzerState, StopDuringAConflictClearsEverything) {
    // The short retry interval keeps attempts coming while the port is held, so the stop below
    // arrives in the middle of that cycle.
    AnalyzerState::Options options{test::freeUdpPort(), test::freeTcpPort(), 10ms};
    HeldPort held(options.udpPort);
    AnalyzerState state(options);
    state.startAnalyzer(true);
    ASSERT_TRUE(test::waitUntil([&] { return state.analyzerWarning().has_value(); }));
    state.stopAnalyzer();
    EXPECT_FALSE(state.analyzerWarning());
    EXPECT_FALSE(state.analyzerPortOwner());
    EXPECT_FALSE(state.retryPending());
    EXPECT_FALSE(state.spectrumBuffer());
    test::spin(50ms);
    EXPECT_EQ(state.input(), AnalyzerState::Input::none);
}

TEST(AnalyzerState, TerminateConflictingProcess) {
    // Zero and negative numbers address whole process groups when a signal is sent, so they have
    // to be refused before any signal goes out.
    EXPECT_FALSE(test::run(AnalyzerState::terminateConflictingProcess(0)));
    EXPECT_FALSE(test::run(AnalyzerState::terminateConflictingProcess(-5)));
    QProcess gone;
    gone.start("true");
    gone.waitForFinished();
    // QProcess reports 0 as the id of a finished process, so the fallback number is used then. A
    // process that no longer exists counts as successfully ended.
    EXPECT_TRUE(test::run(AnalyzerState::terminateConflictingProcess(
        static_cast<std::int32_t>(gone.processId() ? gone.processId() : 999999))));
    QProcess sleeper;
    sleeper.start("sleep", {"30"});
    ASSERT_TRUE(sleeper.waitForStarted());
    // Read while the child runs, since QProcess forgets the id once the process has finished.
    const auto pid = static_cast<std::int32_t>(sleeper.processId());
    // Either outcome passes. A child that has died keeps its pid until its parent, this process,
    // collects it, so the task may still see the pid although the sleeper has ended; the wait for
    // its exit then settles it.
    auto task = AnalyzerState::terminateConflictingProcess(pid);
    // Reap the child as soon as it dies so the pid really goes away.
    EXPECT_TRUE(test::run(std::move(task)) || sleeper.waitForFinished(3000));
}

TEST(AnalyzerProcesses, OwnerAndSubscriberThenTakeOver) {
    const auto udp = test::freeUdpPort();
    const auto tcp = test::freeTcpPort();
    const QString sim = test::binary("analyzer-sim");
    Node owner(sim, udp, tcp);
    // The first child must report ownership before the second starts, so that their roles are
    // fixed.
    ASSERT_TRUE(test::waitUntil([&] { return owner.input == "owner"; }, 10s)) << owner.input.toStdString();
    Node subscriber(sim, udp, tcp);
    ASSERT_TRUE(test::waitUntil([&] { return subscriber.input == "subscribed"; }, 10s));

    sendFrames(udp, "x", 4);
    // One set of four datagrams reaches both processes: the owner by UDP, the subscriber through
    // the owner's fan-out.
    ASSERT_TRUE(test::waitUntil([&] { return owner.frames == 4 && subscriber.frames == 4; }, 10s));

    // Returns after the child has ended, so its UDP port is free for the subscriber to take.
    owner.quit();
    ASSERT_TRUE(test::waitUntil([&] { return subscriber.input == "owner"; }, 10s));
    sendFrames(udp, "y", 3);
    // The count goes on across the change of role: 4 as subscriber and 3 as owner make 7.
    ASSERT_TRUE(test::waitUntil([&] { return subscriber.frames == 7; }, 10s));
}

TEST(AnalyzerProcesses, PortHeldByAnotherProcessIsNamedWatchedAndQuit) {
    // Searched for in the system directories alone, not along PATH.
    if (QStandardPaths::findExecutable("lsof", {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}).isEmpty())
        GTEST_SKIP() << "lsof is not installed";
    const auto udp = test::freeUdpPort();
    // A copy under a name of ours counts as another instance that may be asked to quit.
    const QString copy = test::home() + "/melko-node";
    ASSERT_TRUE(QFile::copy(test::binary("analyzer-sim"), copy));
    QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ExeOwner);
    // The same program runs under two names, so the file name is the one thing that can make the
    // state judge them differently.
    for (const QString& program : {test::binary("analyzer-sim"), copy}) {
        // The holder serves its fan-out on a port the state does not look at.
        Node holder(program, udp, test::freeTcpPort());
        ASSERT_TRUE(test::waitUntil([&] { return holder.input == "owner"; }, 10s));
        // The state shares the UDP port with the holder but not the fan-out port, so it cannot
        // subscribe and meets a conflict. The retry interval of an hour means that a takeover
        // within this test has to come from the exit watch or the recovery.
        AnalyzerState state({udp, test::freeTcpPort(), std::chrono::hours(1)});
        state.startAnalyzer(true);
        ASSERT_TRUE(test::waitUntil([&] { return state.analyzerPortOwner().has_value(); }))
            << state.analyzerWarning().value_or("");
        ASSERT_EQ(state.input(), AnalyzerState::Input::none);
        // The pid found through the system's tools must be that of the child started here, because
        // the quit request below goes to it.
        EXPECT_EQ(state.analyzerPortOwner()->pid, holder.process.processId());
        const bool ours = program == copy;
        EXPECT_EQ(state.analyzerPortOwner()->isRecoverableMelkoProcess(), ours);
        EXPECT_NE(state.analyzerWarning()->find(" Current local owner: "), std::string::npos);
        if (ours) {
            // Asks the holder to quit. The flag and the message are already in place when this
            // returns, before the holder has had to exit, so the interface can show the progress.
            state.quitConflictingMelkoAndRetryAnalyzer();
            EXPECT_TRUE(state.analyzerRecoveryInProgress());
            EXPECT_EQ(*state.analyzerWarning(), "Quitting another Melko process (PID " +
                                                    std::to_string(holder.process.processId()) +
                                                    ") that owns the analyzer receive port...");
        } else {
            EXPECT_TRUE(state.watchingOwnerExit());
            holder.quit();  // the exit watch retries at once, long before the hour-long retry
        }
        ASSERT_TRUE(test::waitUntil([&] { return state.input() == AnalyzerState::Input::owner; }, 10s))
            << state.analyzerWarning().value_or("");
        EXPECT_FALSE(state.analyzerRecoveryInProgress());
        EXPECT_FALSE(state.analyzerPortOwner());
        // Frees the UDP port for the next round, whose holder has to bind it first.
        state.stopAnalyzer();
    }
}
