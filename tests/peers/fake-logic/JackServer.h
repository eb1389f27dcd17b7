#pragma once
// A private JACK server for one test: `jackd -n <name> -r -d dummy`, its name taken
// from a small fixed pool (JACK2's registry holds 8 servers and reclaims a dead one
// only by name) under a lock file kept where JACK keeps its names, sockets and
// metadata store (/dev/shm), so no two tests of the user's, of one run or of two
// runs beside each other, share one; when every name is taken, start() waits
// (bounded) for one to come free. JACK names a client's socket there by the client's
// name alone, whatever its server, so a server is also held under one lock for the
// clients' names: the JACK tests of runs that share that folder take turns (a run
// in a /dev/shm of its own, as scripts/with-test-env gives one where it may, waits
// for none but its own). A server counts as started once the jackd it started
// listens on the name's socket and answers, never another's of the name.
// Sets JACK_DEFAULT_SERVER for the process while it runs. Stop it (by pid) before
// the clients quit, else jackd can die of SIGPIPE.

#include <memory>
#include <string>

#include <QLockFile>
#include <QProcess>

namespace melko::fakelogic {

class JackServer {
public:
    // How jackd runs: frames a period, its rate, and how long it waits for a client
    // that does not finish its cycle before it throws it out.
    struct Settings {
        int periodFrames = 2048;
        int sampleRate = 48000;
        int clientTimeoutMs = 10000;
    };

    JackServer();
    explicit JackServer(Settings settings);
    ~JackServer();

    // Takes the clients' lock and a name from the pool without starting a server, for
    // a client started before its server; false with errorText() when none comes free.
    bool reserve();
    // Starts the server (under the reserved name, if any) and waits until it
    // answers; false with errorText() when not.
    bool start();
    void stop();
    // Ends the server and starts another under the same name (which stays taken),
    // as a user restarting JACK does; false with errorText() when it does not answer.
    bool restart();
    bool isRunning() const;
    const std::string& name() const { return m_name; }
    const std::string& errorText() const { return m_error; }
    qint64 pid() const;

    // The folder of JACK's names, sockets and metadata store, where the pool's
    // locks are kept.
    static QString jackFolder();

private:
    enum class Launch { started, nameInUse, failed };

    bool takeName();
    Launch launch();
    Launch launchOnce();
    void end();

    Settings m_settings;
    std::string m_name;
    std::string m_error;
    std::unique_ptr<QLockFile> m_clientsLock;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QProcess> m_process;
};

}  // namespace melko::fakelogic
