#pragma once
// Whether the desktop session bus answers, asked before the window is built. Qt
// connects to that bus while it builds the window (its accessibility bridge when a
// widget first names itself, the global menu check for the menu bar) and waits
// for it without a bound: a bus that takes connections and never answers (a
// stopped bus daemon), or that stops answering halfway through its handshake,
// would hold the window back for minutes. A silent bus is
// taken as no bus for the rest of the run: its address is replaced by one that
// fails at once, for Qt, the keychain and the programs Melko starts alike.

#include <chrono>

#include <QByteArray>

namespace melko {

enum class SessionBusState {
    absent,    // no address, or nothing listens there: every client fails at once
    answers,   // the bus went through the whole handshake: authentication, then its Hello call
    silent,    // it took the connection and stopped at some step of the handshake within the bound
    notTried,  // the clients would start a program to reach it (autolaunch:, unixexec:): left to them
};

// Goes through the entries of `address` (D-Bus address syntax: ';'-separated
// entries "transport:key=value,...", values with %-escapes) as the bus clients do:
// the first entry that takes a connection is the bus. Unix sockets ("path",
// "abstract", "runtime=yes") and TCP ("tcp:" and "nonce-tcp:", by "host", "port"
// and "family") are connected to; entries the clients cannot connect to are
// passed over. On the bus's connection it goes through the handshake a client
// makes before its first call returns, up to the whole reply to that call; at most
// `bound` of real time for all of it, the name lookup and the connection included.
// A refusal or a closed connection at any step is no bus: its clients fail at once.
SessionBusState probeSessionBus(const QByteArray& address, std::chrono::milliseconds bound);

// The address the session bus clients use: DBUS_SESSION_BUS_ADDRESS, else the
// runtime folder's "bus" socket when there is one.
QByteArray sessionBusAddress();

// Before the first widget: when the session bus is silent, points
// DBUS_SESSION_BUS_ADDRESS at an address that fails at once, and says so.
void goWithoutASilentSessionBus(std::chrono::milliseconds bound = std::chrono::seconds(2));

// What DBUS_SESSION_BUS_ADDRESS says after a silent bus: a socket address nothing can listen on.
inline constexpr const char* noSessionBusAddress = "unix:path=/dev/null";

}  // namespace melko
