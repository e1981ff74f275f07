// Hooks of the transmitter-logic region's rows (Config/keys/logicaTx.def)
// that drive the link serial ports: the control-link and change-over ports
// take the address their row stores. They live with the ports they set; the
// rows name them by their declaration in Config/keys/logicaTxKeys.h.
#include "Config/keys/logicaTxKeys.h"

#include "links/serialChannels.h"

namespace {

// Serial-port records of the links.
constexpr int kPortControl = 0;
constexpr int kPortChangeOver = 2;
constexpr int kPortParamAddress = 1;

} // namespace

void controlSerialAddressChanged(uint32_t, uint32_t value, uint32_t)
{
    COM_SetPortParam(kPortParamAddress, value & 0xff, 0, kPortControl);
}

void changeOverSerialAddressChanged(uint32_t, uint32_t value, uint32_t)
{
    COM_SetPortParam(kPortParamAddress, value & 0xff, 0, kPortChangeOver);
}
