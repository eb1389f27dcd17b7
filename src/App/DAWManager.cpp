/*
 * Starts, stops and watches the connections to Live and Logic. The started and reported flags live
 * in a state block shared with a coroutine that reads Logic's connection stream; it holds the
 * block weakly, so it can outlast the manager without touching it. Live's first connection is
 * reported by whoever calls recordAbletonConnection(), Logic's by the coroutine, and both end in
 * onFirstConnection.
 */
#include "App/DAWManager.h"

#include "Logic/LogicMCUClient.h"
#include "Logic/LogicTransport.h"
#include "Logic/RtMidiPort.h"
#include "Networking/AbletonClient.h"
#include "Networking/CircuitBreaker.h"

namespace melko {

DAWManager::DAWManager(std::unique_ptr<AbletonBackend> ableton, std::unique_ptr<LogicBackend> logic)
    : m_ableton(std::move(ableton)), m_logic(std::move(logic)) {
    // Set before the observer starts: a coroutine runs at once up to its first wait, and one that
    // finds no manager ends for good.
    m_state->manager = this;
    startLogicConnectionObserver();
}

DAWManager::~DAWManager() {
    m_state->manager = nullptr;
}

std::unique_ptr<DAWManager> DAWManager::makeDefault(AbletonClientConfig config) {
    auto client = std::make_shared<AbletonClient>(std::move(config), std::make_shared<CircuitBreaker>());
    auto surface = std::make_shared<LogicMCUClient>(std::make_shared<RtMidiPort>("Melko Control"));
    auto logic = std::make_shared<LogicTransport>(surface);
    return std::make_unique<DAWManager>(std::make_unique<AbletonBackend>(client),
                                        std::make_unique<LogicBackend>(logic));
}

void DAWManager::ensureAbletonConnected() {
    if (m_state->didStartAbletonConnect) return;
    m_state->didStartAbletonConnect = true;
    abletonTransport()->connectAsync();
}

void DAWManager::ensureLogicConnected() {
    if (m_state->didStartLogicConnect) return;
    // Set before the call, so a request made while connecting finds it already started.
    m_state->didStartLogicConnect = true;
    logicTransport()->connectAsync();
}

void DAWManager::disconnectLogic() {
    if (!m_state->didStartLogicConnect) return;
    // Lets ensureLogicConnected() connect again; the reported flag stays, so a reconnection is not
    // reported as a first one.
    m_state->didStartLogicConnect = false;
    logicTransport()->close();
}

void DAWManager::recordAbletonConnection() {
    if (m_state->didTrackAbletonConnection) return;
    m_state->didTrackAbletonConnection = true;
    reportFirstConnection(DAW::ableton);
}

void DAWManager::reportFirstConnection(DAW daw) {
    if (onFirstConnection) onFirstConnection(daw);
}

void DAWManager::startLogicConnectionObserver() {
    auto transport = logicTransport();
    auto* logic = dynamic_cast<LogicTransport*>(transport.get());
    if (!logic) return;  // a transport without a state stream (tests)
    observeLogic(logic->connectionStateStream(), transport, m_state);
}

QCoro::Task<void> DAWManager::observeLogic(ConnectionStateStream stream, std::shared_ptr<AbletonTransport> transport,
                                           std::weak_ptr<State> weakState) {
    // The transport stays alive while its stream is read.
    [[maybe_unused]] auto keep = std::move(transport);
    while (true) {
        std::optional<bool> value = co_await stream.next();
        if (!value) co_return;
        if (!*value) continue;
        auto state = weakState.lock();
        if (!state || !state->manager) co_return;
        // Goes on reading rather than ending: the values true, false, true give one report. The
        // lock on the state lasts one round, so only the weak pointer is held during the wait.
        if (state->didTrackLogicConnection) continue;
        // The flag is set before the report: telemetry off at this moment loses it for good.
        state->didTrackLogicConnection = true;
        state->manager->reportFirstConnection(DAW::logic);
    }
}

}  // namespace melko
