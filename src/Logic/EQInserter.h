#pragma once
// The hook that could put a Channel EQ on the track of a surface strip. Neither
// implementation inserts anything: a track without a reachable Channel EQ ends in
// the manual-insert answer.

#include <QCoroTask>

namespace melko {

class EQInserter {
public:
    virtual ~EQInserter() = default;
    // Whether a Channel EQ was inserted on the track on `trackStrip`.
    virtual QCoro::Task<bool> insertChannelEQ(int trackStrip) = 0;
};

// The inserter the application and the MCP mode hand to the transport.
class AXEQInserter : public EQInserter {
public:
    QCoro::Task<bool> insertChannelEQ(int) override { co_return false; }
};

class NoopEQInserter : public EQInserter {
public:
    QCoro::Task<bool> insertChannelEQ(int) override { co_return false; }
};

}  // namespace melko
