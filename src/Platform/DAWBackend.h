#pragma once
// One DAW's backend: which DAW it is, what it can do, its transport and the
// project open in it. Immutable after construction.

#include <memory>
#include <set>

#include <QCoroTask>

#include "Platform/AbletonTransport.h"
#include "Platform/DAW.h"
#include "Platform/ProjectIdentity.h"
#include "Platform/ToolCapability.h"

namespace melko {

class DAWBackend {
public:
    virtual ~DAWBackend() = default;

    virtual DAW daw() const = 0;
    virtual std::set<ToolCapability> capabilities() const = 0;
    virtual std::shared_ptr<AbletonTransport> transport() const = 0;
    // Never throws; unknown when the DAW cannot tell.
    virtual QCoro::Task<ProjectIdentity> projectIdentity() = 0;
};

}  // namespace melko
