// The hardware-codes region: FM receiver status record and web log-on.
#include "hw/hwCodesKeyHooks.h"

#include "Config/StrutturaDati.h"
#include "Config/keyTable.h"
#include "Config/keys/hwCodesKeys.h"
#include "base/dbPool.h"
#include "base/logs.h"
#include "base/utils.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// The status words of the record, one per cell of CELL_FMRX_STATUS; the
// section's other cells belong to the receiver's parameters and the command
// entries.
constexpr uint32_t kFmRxStatusWords = std::size(CELL_FMRX_STATUS);

void publishFmRxStatus()
{
    const uint8_t* rec = getSystemImage()->hw.fmRxStatus;
    for (uint32_t k = 0; k < kFmRxStatusWords; k++) {
        uint32_t w;
        memcpy(&w, rec + 4 * k, sizeof w);
        setDbAreaCell(CELL_FMRX_STATUS[k], w);
    }
}

} // namespace

void setFmRxStatus(const uint8_t* record)
{
    if (!record) {
        printf("ERROR in setFmRxStatus: input is NULL \n");
        fflush(stdout);
        return;
    }
    memcpy(getSystemImage()->hw.fmRxStatus, record, FM_RX_STATUS_BYTES);
    publishFmRxStatus();
}

void clearFmRxStatus()
{
    memset(getSystemImage()->hw.fmRxStatus, 0, FM_RX_STATUS_BYTES);
    publishFmRxStatus();
}

uint8_t* getFmRxStatus()
{
    return getSystemImage()->hw.fmRxStatus;
}

void clearFmRxCounter()
{
    cfgStore(KEYROW(FmRxCounter), 0, 0);
}

uint16_t getFmRxCounter()
{
    return static_cast<uint16_t>(cfgGetElement(KEYROW(FmRxCounter), 0));
}

void logWebUserLogonFrom(uint32_t addr)
{
    const CfgKeyDesc* row = KEYROW(WebLogonAddr);
    if (addr == cfgGetElement(row, 0))
        return;
    if (addr != 0xffffffffu) {
        char text[INET_ADDRSTRLEN] = {};
        struct in_addr a;
        a.s_addr = addr;
        inet_ntop(AF_INET, &a, text, sizeof text);
        logInfo("www user logon from %s", text);
        cfgStore(row, 0, 0xffffffffu);
    }
    cfgPublish(row, 0);
}

void logWebUserLogon(uint32_t slot, uint32_t word)
{
    // Four words hold the name: a fifth would lie beyond them.
    if (slot > 3)
        return;
    const CfgKeyDesc* row = KEYROW(WebUserName);
    cfgStore(row, slot, word);
    for (uint8_t k = 0; k < 4; k++)
        cfgPublish(row, k);
    if (slot != 3)
        return;
    uint8_t bytes[16] = {};
    for (uint32_t k = 0; k < 4; k++) {
        uint32_t w = cfgGetElement(row, k);
        for (uint32_t b = 0; b < 4; b++)
            bytes[4 * k + b] = static_cast<uint8_t>(w >> (24 - 8 * b));
    }
    // The name comes from the web peer: it must not break or forge lines.
    char name[17];
    logInfo("www user %s logon", peerTextForLog(bytes, sizeof bytes, name, sizeof name));
}

uint32_t getWebLogonAddr()
{
    return cfgGetElement(KEYROW(WebLogonAddr), 0);
}
