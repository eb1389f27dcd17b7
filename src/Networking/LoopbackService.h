#pragma once
// Whose program serves a local address: a URL on this machine (localhost, a
// loopback address) is used only when its listener is this user's, since another
// user's program that took the port first would read and answer everything sent
// there. A URL of another host is the user's choice and is not looked at.

#include <optional>
#include <stdexcept>
#include <string>

#include <QHostAddress>
#include <QUrl>

#include <QCoroTask>

#include "Support/PeerCredentials.h"

namespace melko {

// A local service held by another user's program; what() says whose.
class ForeignListenerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether something listens at `address`:`port` (asked for at most a second), and
// the user whose program it is when that is another user.
struct LoopbackPortProbe {
    bool open = false;
    std::optional<uid_t> otherUser;
};
QCoro::Task<LoopbackPortProbe> probeLoopbackPort(QHostAddress address, quint16 port, LoopbackPeerLookup lookup = {});

// Why `url` is not to be sent anything: "<what> at http://localhost:1234 is served by
// a program of another user (uid 1001); Melko sends it nothing". None for a URL of
// another host, for one nothing listens at (the request then fails as it would),
// and for one of this user's. `what` names the service ("LM Studio").
QCoro::Task<std::optional<std::string>> foreignLocalService(QUrl url, std::string what, LoopbackPeerLookup lookup = {});

// The same, thrown as ForeignListenerError.
QCoro::Task<void> refuseForeignLocalService(QUrl url, std::string what);

}  // namespace melko
