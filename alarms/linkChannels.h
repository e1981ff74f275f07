// The link channels as the transmitter logic reaches them: through the
// services registered at start-up (base/txLinkServices.h).
#pragma once

#include "base/txLinkServices.h"

void registerLinkChannelServices(const LinkChannelServices* services);
// The registered services; with none registered, says so once in the book
// log and gives services that do nothing and fail (-1).
const LinkChannelServices& linkChannels();
