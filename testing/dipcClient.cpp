/*
 * Passes the unit driver's client a scaled time limit and the current wait watch, which can end a
 * wait early.
 */
#include "testing/dipcClient.h"

DipcBytes dipcReply(int fd, uint8_t type, int timeoutMs, uint8_t element)
{
    return dipcReceive(fd, type, scaledMs(timeoutMs), element, testWaitWatch());
}

int64_t DipcClient::writeElement(uint32_t table, uint32_t element, uint32_t value) const
{
    return dipcWriteElement(fd, port, table, element, value, scaledMs(kHangMs), testWaitWatch());
}
