// fake-live's transport commands. The transport: tempo.

#include "CommandSupport.h"

namespace melko::fakelive {

void installTransportCommands(FakeLive& server) {
    server.addCommand("set_tempo", [](FakeLive& live, const Json& params) {
        const double tempo = requireDouble(params, "tempo");
        if (tempo < 20 || tempo > 999) throw CommandError("INVALID_PARAMETER", "Tempo must be between 20 and 999");
        live.set().tempo = tempo;
        return Json{{"tempo", tempo}};
    });
}

}  // namespace melko::fakelive
