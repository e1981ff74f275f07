// The transmitter logic as the link channels reach it: through the services
// registered at start-up (base/txLinkServices.h).
#pragma once

#include "base/txLinkServices.h"

void registerTxLogicServices(const TxLogicServices* services);
// The registered services; with none registered, says so once in the book
// log and gives services that do nothing and read 0.
const TxLogicServices& txLogic();
