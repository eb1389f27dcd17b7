#pragma once
// The remote script's ports, replaceable through MELKO_ABLETON_PORTS ("9780,9781")
// so that tests and development setups can point a process at a peer of their own.

#include "Networking/AbletonClientConfig.h"

namespace melko {

// The default configuration with the ports of MELKO_ABLETON_PORTS when it holds a
// list of ports; anything else is logged and ignored.
AbletonClientConfig abletonClientConfigFromEnvironment();

}  // namespace melko
