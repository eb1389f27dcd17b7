#pragma once
// What can renew the hosted-service token after the service answered 401: a new
// token, or none when none can be had.

#include <optional>
#include <string>

#include <QCoroTask>

namespace melko {

class AgentAuthRefreshing {
public:
    virtual ~AgentAuthRefreshing() = default;
    virtual QCoro::Task<std::optional<std::string>> refreshedToken() = 0;
};

}  // namespace melko
