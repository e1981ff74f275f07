// MPX-over-IP parameters: the GbE block's parameter objects (DbPool section
// 37), their hooks on the block's registers, the receive-address and
// destination-MAC choices and the status poll.
#include "audio/mpxOverIp.h"

#include "Config/StrutturaDati.h"
#include "ids/alarmIds.h"
#include "Config/keys/alarmsKeys.h"
#include "Config/keys/mpxIpKeys.h"
#include "hw/eeprom.h"
#include "hw/fpgaGbe.h"
#include "platform/byteOrder.h"

#include <cstring>
#include <new>

namespace {

constexpr uint32_t kSection = 37;
// Bits of the block's 16-bit status half.
constexpr uint16_t kLinkUp = 1u << 6;
// Link good: bits 6, 7 and 10 set, 8 and 9 clear.
constexpr uint16_t kLinkGoodMask = 0x07C0;
constexpr uint16_t kLinkGood = 0x04C0;
// The status flag (bit 16 + n of word 4) that reports the unicast
// destination address resolved and valid.
constexpr uint32_t kUnicastValidFlag = 0;

// All the state of the block: the parameter objects, whether they are complete, who last asked for
// them and the unit's MAC address. The created flag guards outside access, since the objects are
// unusable until GBE_InitParams has finished.
struct State {
    GbeParams params;
    bool created = false;
    // Holds 0 when idle, else the request (1 or 2) that was made last; see GBE_RequestInit.
    int requestState = 0;
    uint8_t mac[6] = {};
};

State& st()
{
    static State s;
    return s;
}

GbeParams& P()
{
    return st().params;
}

// The section takes the high part and the item the low eight bits: item 33 becomes 37 * 256 + 33 =
// 9505. Items must stay below 256 and be unique within the section.
uint32_t id(uint32_t item)
{
    return kSection * 256 + item;
}

// Reads the link status anew on every call, so the address setters are told the state at the
// moment of the write.
uint32_t commitFlag()
{
    return GBE_IsLinkUp() ? 1 : 0;
}

// ---- Hooks ----

void configFlagsChanged(ParamU32* p)
{
    uint32_t f = p->value;
    // Bit 6 asks for the receive side to be programmed again from the stored parameters; without
    // it only the control byte at the end is written.
    if (f & (1u << 6)) {
        Gbe_SetMacAddress(st().mac, commitFlag());
        // Bit 5 chooses which address is programmed: the multicast group when set, the unit's own
        // IP address when clear.
        if (f & (1u << 5))
            Gbe_SetMulticastGrp(P().multicastGrp.value, 0);
        else
            Gbe_SetIpAddr(P().ipAddr.value, 0);
        Gbe_SetRxAddress(P().gwAddr.value, 0);
        // The port is skipped in one case only: bit 0 set with bit 1 clear.
        if ((f & (1u << 1)) || !(f & 1u))
            Gbe_SetUdpPort(P().udpPort.value, 0);
        // Added to the local copy alone, so the stored parameter keeps its value: flags of 0x40
        // are written as 0x44.
        f |= 1u << 2;
    }
    // Writes the low eight bits to the same control byte whose bit 7 txMulticastEnableChanged
    // edits, so bit 7 of the flags replaces that setting.
    Gbe_SetTxMulticastEnable(static_cast<uint8_t>(f));
}

void ipAddrChanged(ParamU32* p)
{
    Gbe_SetIpAddr(p->value, commitFlag());
    // The choice between gateway and direct address depends on the unit's own address, so it is
    // made again after each change.
    GBE_SelectRxAddress();
}

// The mask itself is not written to the block; it takes effect only through the subnet test in
// GBE_SelectRxAddress.
void netMaskChanged(ParamU32*)
{
    GBE_SelectRxAddress();
}

void gwAddrChanged(ParamU32*)
{
    if (GBE_IsLinkUp())
        GBE_SelectRxAddress();
}

void multicastGrpChanged(ParamU32* p)
{
    Gbe_SetMulticastGrp(p->value, commitFlag());
}

void udpPortChanged(ParamU16* p)
{
    Gbe_SetUdpPort(p->value, commitFlag());
}

void ttlChanged(ParamU8* p)
{
    Gbe_SetTtl(p->value);
}

// Latency register := latency x k / 2, k by the receive sample-rate code.
void latencyChanged(ParamU16* p)
{
    // The rate code is read when the latency is set, and a code outside 1 to 4 gives a register
    // value of 0. For code 4 and a latency of 10, the register gets 10 * 192 / 2 = 960.
    uint32_t k = 0;
    switch (P().rxSampleRate.value) {
    case 1: k = 132; break;
    case 2: k = 144; break;
    case 3: k = 176; break;
    case 4: k = 192; break;
    default: k = 0; break;
    }
    // The product is formed in 32 bits so that it cannot overflow before the halving; the register
    // then takes the low 16 bits.
    Gbe_SetLatency(static_cast<uint16_t>(static_cast<uint32_t>(p->value) * k / 2));
}

void txEnableChanged(ParamU8* p)
{
    Gbe_SetTxEnable(p->value);
}

// Bit 7 of the transmit-control byte follows the value.
void txMulticastEnableChanged(ParamU8* p)
{
    uint8_t b = 0;
    // If the byte cannot be read, nothing is written, because the other seven bits would be lost.
    if (Gbe_GetTxMulticastEnable(&b) != 0)
        return;
    // Changes bit 7 and keeps the rest: 0x44 becomes 0xC4 when enabled and returns to 0x44 when
    // disabled.
    b = p->value ? static_cast<uint8_t>(b | 0x80) : static_cast<uint8_t>(b & ~0x80);
    Gbe_SetTxMulticastEnable(b);
}

void txDestIpAddrChanged(ParamU32* p)
{
    Gbe_SetTxDestIpAddr(p->value);
    // The destination is one side of the subnet test, so a new one may move the receive address to
    // or from the gateway.
    GBE_SelectRxAddress();
}

void txMulticastGrpChanged(ParamU32* p)
{
    Gbe_SetTxMulticastGrp(p->value);
}

void txDestUdpPortChanged(ParamU16* p)
{
    Gbe_SetTxDestUdpPort(p->value);
}

void txSrcUdpPortChanged(ParamU16* p)
{
    Gbe_SetTxSrcUdpPort(p->value);
}

void syncTimestampOffsetChanged(ParamU32* p)
{
    Gbe_SetSyncTimestampOffset(p->value);
}

constexpr uint32_t kU32 = 0xffffffffu;

// A parameter with a key is remote-writable and logged, its key its label.
void keyedU32(ParamU32* p, const char* key, uint32_t def, uint32_t max, uint32_t item, void (*hook)(ParamU32*))
{
    // The range starts at 0 and the hook may be null, in which case a new value reaches no
    // register from here.
    Param_InitU32(p, key, key, 1, 1, def, 0, max, 1, id(item), nullptr, hook);
}
void keyedU16(ParamU16* p, const char* key, uint16_t def, uint32_t item, void (*hook)(ParamU16*))
{
    Param_InitU16(p, key, key, 1, 1, def, 0, 0xffff, 1, id(item), nullptr, hook);
}
void keyedU8(ParamU8* p, const char* key, uint8_t def, uint8_t max, uint32_t item, void (*hook)(ParamU8*))
{
    Param_InitU8(p, key, key, 1, 1, def, 0, max, 1, id(item), nullptr, hook);
}
// Status values: a label, neither writable nor logged.
void statusU32(ParamU32* p, const char* label, uint32_t max, uint32_t item)
{
    Param_InitU32(p, nullptr, label, 0, 0, 0, 0, max, 1, id(item), nullptr, nullptr);
}
void statusU8(ParamU8* p, const char* label, uint8_t max, uint32_t item)
{
    Param_InitU8(p, nullptr, label, 0, 0, 0, 0, max, 1, id(item), nullptr, nullptr);
}

// The last four bytes of the address, most significant first. 02:00:5E:10:20:30 gives the low word
// 0x5E102030 and, from macHighWord, the high word 0x0200.
uint32_t macLowWord(const uint8_t* m)
{
    return getU32BE(m + 2);
}

uint32_t macHighWord(const uint8_t* m)
{
    return getU16BE(m);
}

} // namespace

void mpxOverIpResetForTest()
{
    // The state holds atomics: rebuilt in place from its initialisers.
    State& s = st();
    // Destroys the object and builds a new one in the same storage, so pointers and references to
    // it stay usable.
    s.~State();
    new (&s) State();
}

GbeParams* GBE_GetParams()
{
    // Callers get null until the parameters are complete, so they must check before use.
    return st().created ? &st().params : nullptr;
}

int GBE_IsLinkUp()
{
    uint16_t status = 0;
    // A failed status read counts as link down.
    return Gbe_ReadWord4(&status) == 0 && (status & kLinkUp) ? 1 : 0;
}

int GBE_IsBlockFitted()
{
    return getGbeBlockFitted() ? 1 : 0;
}

void GBE_InitParams()
{
    State& s = st();
    GbeParams& p = s.params;
    // Cleared first, so that GBE_GetParams and GBE_PollStatus stay away from half-built objects
    // while they are being created.
    s.created = false;
    // Copied before any parameter is set, because the MAC parameters below and the configuration
    // hook take the address from here.
    memcpy(s.mac, getUnitInfo() + UNIT_INFO_MAC_GBE_A_OFFSET, sizeof s.mac);
    // The transmit switches as the objects hold them before creation.
    txEnableChanged(&p.txEnable);
    txMulticastEnableChanged(&p.txMulticastEnable);

    keyedU32(&p.ipAddr, "GBE_IpAddr", 0, kU32, 37, ipAddrChanged);
    keyedU32(&p.netMask, "GBE_NetMask", 0, kU32, 38, netMaskChanged);
    keyedU32(&p.gwAddr, "GBE_GWAddr", 0, kU32, 39, gwAddrChanged);
    statusU32(&p.statusFlags, "StatusFlags", kU32, 1);
    statusU32(&p.ucMacLow, "UC_MACAddress_low", kU32, 5);
    statusU32(&p.ucMacHigh, "UC_MACAddress_high", 0xffff, 6);
    // The default alone does not program the block here; configFlagsChanged is the hook for later
    // changes, and no value is set below.
    keyedU32(&p.configFlags, "GBE_ConfigFlags", 0xffffffffu, kU32, 33, configFlagsChanged);
    statusU32(&p.macLow, "MACAddress_low", kU32, 35);
    statusU32(&p.macHigh, "MACAddress_high", 0xffff, 36);
    statusU8(&p.rxSampleRate, "RxSampleRate", 7, 9);
    statusU8(&p.rxStatus, "RxStatus", 0xff, 8);
    keyedU32(&p.multicastGrp, "GBE_MulticastGrp", 0, kU32, 40, multicastGrpChanged);
    keyedU16(&p.udpPort, "GBE_UDPPort", 0, 41, udpPortChanged);
    keyedU16(&p.latency, "GBE_Latency", 0, 43, latencyChanged);
    keyedU8(&p.txEnable, "GBE_TX_ENABLE", 0, 1, 48, txEnableChanged);
    keyedU8(&p.txTsSource, "GBE_TX_TS_SOURCE", 0, 0xff, 49, nullptr);
    keyedU8(&p.txMulticastEnable, "GBE_TX_MULTICAST_ENABLE", 0, 1, 50, txMulticastEnableChanged);
    keyedU32(&p.txDestIpAddr, "GBE_TX_DEST_IP_ADDR", 0, kU32, 51, txDestIpAddrChanged);
    keyedU32(&p.txMulticastGrp, "GBE_TX_MULTICAST_GRP", 0, kU32, 52, txMulticastGrpChanged);
    // No hook on either half of the destination MAC: GBE_UpdateTxDestMac works them out and stores
    // them for readers.
    keyedU16(&p.txDestMacHigh, "GBE_TX_DEST_MAC_ADDR_HIGH", 0, 53, nullptr);
    keyedU32(&p.txDestMacLow, "GBE_TX_DEST_MAC_ADDR_LOW", 0xffffffffu, kU32, 54, nullptr);
    keyedU16(&p.txDestUdpPort, "GBE_TX_DEST_UDP_PORT", 0, 55, txDestUdpPortChanged);
    keyedU16(&p.txSrcUdpPort, "GBE_TX_SRC_UDP_PORT", 0, 56, txSrcUdpPortChanged);
    // Not writable but logged, unlike the other values without a key.
    Param_InitU8(&p.destMacUnresolved, nullptr, nullptr, 0, 1, 0, 0, 1, 1, id(57), nullptr, nullptr);
    keyedU8(&p.ttl, "GBE_TTL", 0, 0xff, 42, ttlChanged);
    keyedU32(&p.syncTimestampOffset, "GBE_SYNC_TIMESTAMP_OFFSET", 0, 0x1ffff, 58, syncTimestampOffsetChanged);
    Param_InitU32(&p.word64Value, nullptr, nullptr, 0, 0, 0, 0, kU32, 1, id(59), nullptr, nullptr);
    Param_InitU8(&p.word64Byte, nullptr, nullptr, 0, 0, 0, 0, 0xff, 1, id(60), nullptr, nullptr);

    // Initial values, through the set operations: their hooks program the
    // block and every one is published.
    p.ucMacLow.set(&p.ucMacLow, macLowWord(s.mac));
    p.ucMacHigh.set(&p.ucMacHigh, macHighWord(s.mac));
    p.macLow.set(&p.macLow, macLowWord(s.mac));
    p.macHigh.set(&p.macHigh, macHighWord(s.mac));
    // Address, mask and gateway arrive one by one and the receive address is chosen again on the
    // way, so the choices before the last of them rest on incomplete values.
    p.ipAddr.set(&p.ipAddr, 0x0AC80802);       // 10.200.8.2
    p.netMask.set(&p.netMask, 0xFFFFFF00);     // 255.255.255.0
    p.gwAddr.set(&p.gwAddr, 0x0AC80801);       // 10.200.8.1
    p.multicastGrp.set(&p.multicastGrp, 0x0AC80801);
    p.udpPort.set(&p.udpPort, 23);
    p.ttl.set(&p.ttl, 10);
    p.txEnable.set(&p.txEnable, 0);
    // This settles the receive address: the destination equals the unit's own address, so it lies
    // in the same subnet and is used directly instead of the gateway.
    p.txDestIpAddr.set(&p.txDestIpAddr, 0x0AC80802);
    p.txMulticastGrp.set(&p.txMulticastGrp, 0xEF000001); // 239.0.0.1
    p.txDestUdpPort.set(&p.txDestUdpPort, 5001);
    p.txSrcUdpPort.set(&p.txSrcUdpPort, 5000);
    // Set last, once every object exists and holds its initial value; from here on the poll and
    // outside users may work with them.
    s.created = true;
}

int GBE_SelectRxAddress()
{
    const GbeParams& p = P();
    uint32_t dest = p.txDestIpAddr.value;
    uint32_t rx = (p.netMask.value & (p.ipAddr.value ^ dest)) != 0 ? p.gwAddr.value.load() : dest;
    int r = Gbe_SetRxAddress(rx, 1);
    uint32_t back = 0;
    Gbe_GetRxAddress(&back);
    return r;
}

// Chooses the destination MAC in three ways: computed for multicast, taken from the block for a
// resolved unicast address, or zero with the unresolved flag set.
void GBE_UpdateTxDestMac()
{
    GbeParams& p = P();
    uint8_t resolved[6] = {};
    uint8_t valid = 0;
    int readOk = Gbe_ReadWords0(resolved) == 0;
    int validOk = Gbe_GetStatusC(&valid, kUnicastValidFlag) == 0;
    uint32_t high = 0, low = 0;
    uint8_t unresolved = 0;
    if (p.txMulticastEnable.value) {
        high = 0x0100;
        low = 0x5E000000u | (p.txMulticastGrp.value & 0x7FFFFF);
    } else if (readOk && validOk && valid) {
        // The block delivers the address least significant byte first, the reverse of the order
        // macLowWord reads.
        low = static_cast<uint32_t>(resolved[0]) | static_cast<uint32_t>(resolved[1]) << 8 |
              static_cast<uint32_t>(resolved[2]) << 16 | static_cast<uint32_t>(resolved[3]) << 24;
        high = static_cast<uint32_t>(resolved[4]) | static_cast<uint32_t>(resolved[5]) << 8;
    } else {
        unresolved = 1;
    }
    // Set on every run, so the flag also clears by itself once the address is resolved or
    // multicast is chosen.
    p.destMacUnresolved.set(&p.destMacUnresolved, unresolved);
    p.txDestMacHigh.set(&p.txDestMacHigh, static_cast<uint16_t>(high));
    p.txDestMacLow.set(&p.txDestMacLow, low);
}

void GBE_PollStatus()
{
    if (!st().created)
        return;
    GbeParams& p = P();
    uint16_t status = 0;
    if (Gbe_ReadWord4(&status) == 0 && (status & kLinkUp)) {
        uint8_t valid = 0;
        // If this read fails, the value stays 0 and the address counts as not resolved.
        Gbe_GetStatusC(&valid, kUnicastValidFlag);
        // Moves status bits 6 to 13 down to bits 0 to 7 and puts the unicast flag in bit 16: a
        // status of 0x04C0 with a valid address gives 0x10013.
        uint32_t flags = (valid ? 1u << 16 : 0u) | ((status >> 6) & 0xff);
        // Link up is not enough: 0x05C0 has bit 8 set as well, so it still raises the alarm.
        setAlarmInput(ALARM_MPX_OVER_IP, (status & kLinkGoodMask) == kLinkGood ? 0 : 1);
        uint8_t rate = 0, rx = 0;
        // A value that cannot be read is left alone and keeps its last reading.
        if (Gbe_GetStatusA(&rate) == 0)
            p.rxSampleRate.set(&p.rxSampleRate, rate);
        if (Gbe_GetStatusB(&rx) == 0)
            p.rxStatus.set(&p.rxStatus, rx);
        p.statusFlags.set(&p.statusFlags, flags);
    } else {
        // Raised when the link is down and also when the status cannot be read. The status
        // parameters keep their last values in that case.
        setAlarmInput(ALARM_MPX_OVER_IP, 1);
    }
    // Done even without a link, so the published destination MAC and its unresolved flag follow
    // the settings whenever transmission is enabled.
    if (p.txEnable.value)
        GBE_UpdateTxDestMac();
    uint8_t byte64 = 0;
    uint32_t value64 = 0;
    if (Gbe_ReadWord64B(&value64) == 0)
        p.word64Value.set(&p.word64Value, value64);
    if (Gbe_ReadWord64A(&byte64) == 0)
        p.word64Byte.set(&p.word64Byte, byte64);
}

// Two requesters, 1 and 2, share one state and the latest takes it over. A negative request
// releases only its own: after 1 and then 2, a -1 is ignored and -2 returns the state to 0.
void GBE_RequestInit(int request)
{
    State& s = st();
    if (request == 1 || request == 2) {
        // The parameters are built once, on the first request. A release does not undo them, so
        // later requests find them created and keep their values.
        if (s.requestState == 0 && !s.created)
            GBE_InitParams();
        s.requestState = request;
    } else if ((request == -1 && s.requestState == 1) || (request == -2 && s.requestState == 2)) {
        s.requestState = 0;
    }
}
