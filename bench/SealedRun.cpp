/*
 * Gives a process throwaway folders, environment variables and loopback ports, and clears the
 * folders and held ports away afterwards. SealedRun makes one folder, points the variables into it
 * and leaves its path and the service address in two file-level strings that the static accessors
 * read. Those strings are empty until a SealedRun exists, so it has to be constructed first.
 * ScopedHome then finds TMPDIR already pointing into that folder, places its own home there, and
 * puts the previous variables back when it ends. Programs started later see the changes if they
 * inherit the environment.
 */
#include "SealedRun.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace melko::bench {

namespace {

namespace fs = std::filesystem;

// One pair for the whole process, so a run has a single SealedRun: a second would overwrite both
// values.
std::string g_folder;
std::string g_serviceURL;

void set(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
}

// Returns the path so that a folder can be made and exported in one expression. Existing folders
// are accepted; the permissions, owner only by default, are applied to the last folder of the path
// and not to parents made on the way. Failures throw.
std::string made(const std::string& path, fs::perms permissions = fs::perms::owner_all) {
    fs::create_directories(path);
    fs::permissions(path, permissions);
    return path;
}

// A loopback port of `type` that was free a moment ago; with `hold`, the socket
// stays bound (a TCP socket that does not listen refuses every connection).
std::uint16_t loopbackPort(int type, int* hold) {
    // Close-on-exec keeps the descriptor out of the programs the run starts; one that inherited it
    // could keep the port bound after this process closes it.
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    // Zeroing leaves sin_port at 0, which asks the kernel to pick a free port; getsockname then
    // writes the chosen one back into `address`.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return 0;
    }
    if (hold) *hold = fd;
    else ::close(fd);
    // The port is stored in network byte order: without the conversion, port 5000 (0x1388) would
    // read as 34835 (0x8813) on a little-endian machine.
    return ntohs(address.sin_port);
}

}  // namespace

SealedRun::SealedRun() {
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/melko-bench-XXXXXX";
    // mkdtemp overwrites the six X's in place, hence the writable buffer; `pattern` holds the real
    // path afterwards.
    if (!::mkdtemp(pattern.data())) {
        std::perror("melko bench: no folder of its own in the temporary folder");
        std::exit(1);
    }
    g_folder = pattern;
    const std::string home = made(g_folder + "/home");
    set("HOME", home);
    set("XDG_CONFIG_HOME", made(home + "/.config"));
    set("XDG_DATA_HOME", made(home + "/.local/share"));
    set("XDG_CACHE_HOME", made(home + "/.cache"));
    set("XDG_STATE_HOME", made(home + "/.local/state"));
    const std::string runtime = made(g_folder + "/run");
    set("XDG_RUNTIME_DIR", runtime);
    set("TMPDIR", made(g_folder + "/tmp"));
    set("MELKO_PLATFORM_ROOT", made(g_folder + "/platform"));
    // The process listing keeps to the processes started with this runtime folder.
    set("MELKO_TEST_OWN_PROCESSES_ONLY", "1");
    // No desktop or system bus: nothing there to answer.
    set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/no-session-bus");
    set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + runtime + "/no-system-bus");
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    // Nor the machine's display: the programs draw offscreen (or on an Xvfb of their own).
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");

    int held = -1;
    const std::uint16_t service = loopbackPort(SOCK_STREAM, &held);
    m_heldPorts.push_back(held);
    g_serviceURL = "http://127.0.0.1:" + std::to_string(service) + "/";
    set("MELKO_API_BASE_URL", g_serviceURL);
    std::string live;
    // Builds a comma-separated list such as "40001,40002,40003". Each socket stays open, so the
    // kernel cannot hand the same port out twice.
    for (int i = 0; i < 3; ++i) {
        live += (i ? "," : "") + std::to_string(loopbackPort(SOCK_STREAM, &held));
        m_heldPorts.push_back(held);
    }
    set("MELKO_ABLETON_PORTS", live);
    set("MELKO_ANALYZER_PORTS",
        std::to_string(loopbackPort(SOCK_DGRAM, nullptr)) + "," + std::to_string(loopbackPort(SOCK_STREAM, nullptr)));
}

// The variables are not put back, so whatever relies on these folders or ports must be finished
// before this runs.
SealedRun::~SealedRun() {
    for (int fd : m_heldPorts)
        if (fd >= 0) ::close(fd);
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the program.
    std::error_code ignored;
    fs::remove_all(g_folder, ignored);
}

const std::string& SealedRun::folder() {
    return g_folder;
}

const std::string& SealedRun::serviceURL() {
    return g_serviceURL;
}

namespace {

// Must name every variable the ScopedHome constructor sets, because the destructor restores just
// these.
constexpr const char* kHomeVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                          "XDG_STATE_HOME"};

}  // namespace

ScopedHome::ScopedHome() {
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/home-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("melko bench: no home for a benchmark");
        std::exit(1);
    }
    m_path = pattern;
    for (const char* name : kHomeVariables) {
        // Saved before the first set() below and copied into a string, since setenv may invalidate
        // the pointer getenv returned. An unset variable is recorded as an empty string.
        const char* value = std::getenv(name);
        m_saved.emplace_back(name, value ? value : "");
    }
    set("HOME", m_path);
    set("XDG_CONFIG_HOME", made(m_path + "/.config"));
    set("XDG_DATA_HOME", made(m_path + "/.local/share"));
    set("XDG_CACHE_HOME", made(m_path + "/.cache"));
    set("XDG_STATE_HOME", made(m_path + "/.local/state"));
}

ScopedHome::~ScopedHome() {
    // Homes that overlap must end in reverse order of creation, or an older one's values would be
    // put back too early.
    for (const auto& [name, value] : m_saved) {
        if (value.empty()) ::unsetenv(name.c_str());
        else set(name.c_str(), value);
    }
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

}  // namespace melko::bench
