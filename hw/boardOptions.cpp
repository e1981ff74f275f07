// The board's option bits, kept in the Select_Write key of the logic region.
#include "hw/boardOptions.h"

#include "Config/keyTable.h"
#include "Config/keys/logicaTxKeys.h"

void setSelectWriteBits(uint32_t bits, uint32_t flag)
{
    const CfgKeyDesc* row = KEYROW(SelectWrite);
    uint32_t mask = getSelectWrite();
    mask = flag == 1 ? mask | bits : mask & ~bits;
    cfgStore(row, 0, mask);
    cfgPublish(row, 0);
    cfgMark(row);
}

int hasSelectWriteBits(uint32_t bits)
{
    return (getSelectWrite() & bits) == bits ? 1 : 0;
}
