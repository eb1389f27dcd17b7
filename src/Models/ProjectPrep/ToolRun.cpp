#include "Models/ProjectPrep/ToolRun.h"

namespace melko {

QThreadPool& setwrightPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        // Enough for several sets at once; more wait their turn instead of
        // starving the shared pool that the analyses use.
        p->setMaxThreadCount(6);
        return p;
    }();
    return *pool;
}

}  // namespace melko
