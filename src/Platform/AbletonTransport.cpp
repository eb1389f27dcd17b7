/*
 * Both non-virtual detours end in the two-argument virtual sendCommand; the token form by default
 * drops its token, so firing it has no effect there.
 */
#include "Platform/AbletonTransport.h"

namespace melko {

AbletonTransport::AbletonTransport(QObject* parent) : QObject(parent) {}

AbletonTransport::~AbletonTransport() = default;

QCoro::Task<Json> AbletonTransport::sendCommand(std::string type) {
    co_return co_await sendCommand(std::move(type), std::nullopt);
}

QCoro::Task<Json> AbletonTransport::sendCommand(std::string type, std::optional<Json> params, CancellationToken) {
    co_return co_await sendCommand(std::move(type), std::move(params));
}

}  // namespace melko
