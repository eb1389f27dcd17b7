#pragma once
// The windowed application's two DAW backends: starts each connection at most once
// however many parts ask for it, stops the Logic connection when Logic support is
// switched off, and reports the first connection to each DAW once. Main thread only.

#include <functional>
#include <memory>

#include <QCoroTask>

#include "Support/ConnectionStateStream.h"
#include "Logic/LogicBackend.h"
#include "Networking/AbletonClientConfig.h"
#include "Platform/AbletonBackend.h"
#include "Platform/DAW.h"

namespace melko {

class DAWManager {
public:
    // Stores both backends and starts watching the Logic transport's connection
    // state; connects nothing.
    DAWManager(std::unique_ptr<AbletonBackend> ableton, std::unique_ptr<LogicBackend> logic);
    ~DAWManager();
    DAWManager(const DAWManager&) = delete;
    DAWManager& operator=(const DAWManager&) = delete;

    // Live over a new client with its own breaker, Logic over a new surface client
    // on the MIDI port "Melko Control".
    static std::unique_ptr<DAWManager> makeDefault(AbletonClientConfig config = {});

    AbletonBackend& ableton() const { return *m_ableton; }
    LogicBackend& logic() const { return *m_logic; }
    std::shared_ptr<AbletonTransport> abletonTransport() const { return m_ableton->transport(); }
    std::shared_ptr<AbletonTransport> logicTransport() const { return m_logic->transport(); }

    void ensureAbletonConnected();
    void ensureLogicConnected();
    // Closes the Logic transport when its connection was started; a later
    // ensureLogicConnected() starts it again.
    void disconnectLogic();
    void recordAbletonConnection();

    bool didStartAbletonConnect() const { return m_state->didStartAbletonConnect; }
    bool didStartLogicConnect() const { return m_state->didStartLogicConnect; }
    bool didTrackAbletonConnection() const { return m_state->didTrackAbletonConnection; }
    bool didTrackLogicConnection() const { return m_state->didTrackLogicConnection; }

    // Hears each first connection (the usage analytics); set by the owner.
    std::function<void(DAW)> onFirstConnection;

private:
    struct State {
        bool didStartAbletonConnect = false;
        bool didStartLogicConnect = false;
        bool didTrackAbletonConnection = false;
        bool didTrackLogicConnection = false;
        DAWManager* manager = nullptr;
    };

    void startLogicConnectionObserver();
    static QCoro::Task<void> observeLogic(ConnectionStateStream stream, std::shared_ptr<AbletonTransport> transport,
                                          std::weak_ptr<State> state);
    void reportFirstConnection(DAW daw);

    std::unique_ptr<AbletonBackend> m_ableton;
    std::unique_ptr<LogicBackend> m_logic;
    // Shared with the observer, which holds it weakly: the manager's end.
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace melko
