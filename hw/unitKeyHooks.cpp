// The unit region's hand-written operations (rows: Config/keys/unit.def):
// unit state, serial number, vendor id and web branding, the unit's
// addresses and the identity record, the network operations.
#include "hw/unitKeyHooks.h"

#include "Config/changeGroups.h"
#include "Config/configCycle.h"
#include "Config/keyTable.h"
#include "Config/keys/audioKeys.h"
#include "Config/keys/networkKeys.h"
#include "Config/keys/hpaKeys.h"
#include "Config/keys/rfKeys.h"
#include "hw/systemKeyHooks.h"
#include "base/logs.h"
#include "base/utils.h"
#include "hw/eeprom.h"
#include "hw/ethSwitchConfig.h"
#include "platform/byteOrder.h"

#include <atomic>
#include <cstring>

namespace {

// A vendor id is branded once it has stayed unchanged this long.
constexpr uint32_t kBrandingSettleCs = 100;
constexpr int kBrandLinkCount = 5;
// Steps of a branding run: the links 0 to 4, then the SNMP agent's stop.
constexpr int kStepKillSnmpd = kBrandLinkCount;
constexpr int kStepIdle = -1;

struct UnitKeysState {
    std::atomic<const UnitServices*> services{nullptr};
    // Written by setVendorId in any thread: the changes so far and the
    // hundredths clock of the last one.
    std::atomic<uint32_t> vendorChanges{0};
    std::atomic<uint32_t> vendorChangedCs{0};
    // The branding run, on the main loop only: the changes it has taken up,
    // its step, the brand it makes and the program it waits for.
    uint32_t brandedChanges = 0;
    int step = kStepIdle;
    int brand = 0;
    pid_t running = -1;
};

UnitKeysState& st()
{
    static UnitKeysState s;
    return s;
}

constexpr int kSerialAt = 14;
constexpr int kSerialBytes = 12;
constexpr int kFrontMacAt = 8;
constexpr int kRearMacAt = 71;
constexpr int kPort0At = 98;
constexpr int kPort1At = 104;

NetworkRegion& net()
{
    return getSystemImage()->net;
}

uint8_t* portActive(uint32_t side)
{
    return side == 0 ? net().port0AddrActive : net().port1AddrActive;
}

uint8_t* portReceived(uint32_t side)
{
    return side == 0 ? net().port0AddrReceived : net().port1AddrReceived;
}

// The web pages' brand files: the link, and its target for vendor 1, vendor
// 3 and any other vendor, in the link's own directory.
struct BrandLink {
    const char* link;
    const char* target[3];
};

const BrandLink kBrandLinks[] = {
    {"/usr/local/www/Style/style.css", {"style_brelka.css", "style_zel.css", "style_tarn.css"}},
    {"/usr/local/www/Style/title.css", {"title_brelka.css", "title_zel.css", "title_tarn.css"}},
    {"/usr/local/www/Style/main.css", {"main_brelka.css", "main_zel.css", "main_tarn.css"}},
    {"/usr/local/www/Style/tabs.css", {"tabs_brelka.css", "tabs_zel.css", "tabs_tarn.css"}},
    {"/usr/local/www/Snmp/mib.zip", {"BrelkaMib.zip", "ZELMib.zip", "TarnMib.zip"}},
};

} // namespace

void registerUnitServices(const UnitServices* services)
{
    st().services.store(services);
}

void registerUnitRecordApplier()
{
    static const ConfigApplier kUnitRecord = {nullptr, [] { exportUnitRecord(getUnitInfoBuffer(), 1); }};
    setConfigApplier(CONFIG_GROUP_FACTORY, &kUnitRecord);
}

void resetUnitState()
{
    setUnitStateByte(2);
    setModeWord(4);
    for (uint32_t k = 0; k < 3; k++)
        setUnitWord(k, 0);
    dbUpdateUnitStateByte();
    dbUpdateModeWord();
    for (uint8_t k = 0; k < 3; k++) {
        dbUpdateUnitWord(k);
        dbUpdateUnitParamWord(k);
    }
}

void setUartOverride(uint32_t v)
{
    cfgStore(KEYROW(UartOverride), 0, v);
    setUart1ConnSel(v != 0 ? 0 : getUart1ConnSel());
}

uint32_t getUartOverride()
{
    return cfgGetElement(KEYROW(UartOverride), 0);
}

uint8_t* getSerialNumber(uint8_t* buffer)
{
    uint8_t* serial = getUnitInfo() + kSerialAt;
    if (buffer)
        memcpy(buffer, serial, kSerialBytes);
    return serial;
}

void setSerialNumber(const uint8_t* bytes)
{
    memcpy(getUnitInfo() + kSerialAt, bytes, kSerialBytes);
    dbUpdateSerialNumber();
}

void dbUpdateSerialNumber()
{
    cfgPublish(KEYROW(SerialNumber), 0);
}

bool isAcceptableSerialNumber(const uint8_t* serial)
{
    bool padding = false;
    for (uint32_t i = 0; i < kSerialBytes; i++) {
        if (serial[i] == 0)
            padding = true;
        else if (padding || serial[i] < 0x20 || serial[i] > 0x7E)
            return false;
    }
    return true;
}

bool isAcceptableMacAddress(const uint8_t* mac)
{
    static const uint8_t zero[6] = {};
    return (mac[0] & 0x01) == 0 && memcmp(mac, zero, 6) != 0;
}

int setSerialNumberFromSlots()
{
    uint8_t bytes[kSerialBytes];
    for (uint32_t k = 0; k < 3; k++)
        putU32BE(getSerialNumberWord(k), bytes + 4 * k);
    if (!isAcceptableSerialNumber(bytes)) {
        logInfo("%s: serial number refused: not printable text padded with NUL", __func__);
        return -1;
    }
    setSerialNumber(bytes);
    return EepromHeaderSave(nullptr, 1);
}

void setUnitFlag(uint32_t v)
{
    if (cfgStore(KEYROW(UnitFlag), 0, v) != 1)
        return;
    cfgPublish(KEYROW(UnitFlag), 0);
    EepromHeaderSave(nullptr, 1);
}

uint8_t getUnitFlag()
{
    return static_cast<uint8_t>(cfgGetElement(KEYROW(UnitFlag), 0));
}

int isValidUnitFlag(uint32_t v)
{
    return cfgIsValidRow(KEYROW(UnitFlag), v);
}

void setVendorId(uint32_t v)
{
    const CfgKeyDesc* row = KEYROW(VendorId);
    if (cfgStore(row, 0, v) != 1)
        return;
    // The links and the SNMP agent's stop run programs: the main loop makes
    // them once the value has settled, so a burst of writes holds no thread
    // that serves them and is applied once.
    st().vendorChangedCs.store(getDeadlineCs(0));
    st().vendorChanges.fetch_add(1, std::memory_order_release);
    applyVendorHpaLimit();
    cfgPublish(row, 0);
    cfgMark(row);
}

void cfgHandSet_VendorId(uint32_t, uint32_t v)
{
    setVendorId(v);
}

namespace {

// Starts the program of a run's step: its pid, -1 when none was started.
pid_t startBrandingStep(const UnitServices* s, int step, int brand)
{
    if (step == kStepKillSnmpd)
        return s->startKillSnmpd ? s->startKillSnmpd() : -1;
    const BrandLink& b = kBrandLinks[step];
    // The target is named in the link's own directory.
    char target[96];
    size_t dirLen = static_cast<size_t>(strrchr(b.link, '/') - b.link + 1);
    snprintf(target, sizeof target, "%.*s%s", static_cast<int>(dirLen), b.link, b.target[brand]);
    if (s->removeFile)
        s->removeFile(b.link);
    const char* const argv[] = {"ln", "-sf", target, b.link, nullptr};
    return s->startProgram ? s->startProgram("/bin/ln", argv) : -1;
}

} // namespace

void applyWebBranding()
{
    UnitKeysState& k = st();
    if (k.step == kStepIdle) {
        uint32_t changes = k.vendorChanges.load(std::memory_order_acquire);
        if (changes == k.brandedChanges)
            return;
        if (checkDeadlineCs(0, k.vendorChangedCs.load() + kBrandingSettleCs, nullptr) != -1)
            return;
        k.brandedChanges = changes;
        const UnitServices* s = k.services.load();
        if (!s)
            return;
        uint8_t vendor = getVendorId();
        k.brand = vendor == 1 ? 0 : vendor == 3 ? 1 : 2;
        k.step = 0;
        k.running = -1;
    } else if (k.running > 0) {
        int status;
        const UnitServices* s = k.services.load();
        if (s && s->pollProgram && s->pollProgram(k.running, &status) == 0)
            return;
        k.running = -1;
        k.step++;
    }
    // The next step whose program starts; a failed link leaves the page
    // with what it had and the next link is still made.
    const UnitServices* s = k.services.load();
    for (; s && k.step <= kStepKillSnmpd; k.step++) {
        k.running = startBrandingStep(s, k.step, k.brand);
        if (k.running > 0)
            return;
    }
    k.running = -1;
    k.step = kStepIdle;
}

bool webBrandingPending()
{
    return st().step != kStepIdle || st().vendorChanges.load() != st().brandedChanges;
}

void webBrandingResetForTest()
{
    UnitKeysState& k = st();
    k.brandedChanges = k.vendorChanges.load();
    k.step = kStepIdle;
    k.running = -1;
}

void applyVendorHpaLimit()
{
    // 22 is a power class of the amplifier (the model codes go up to 5).
    if (getVendorId() == 1 && getHpaPowerClass() == 22)
        setHpaFreqLimit(672);
}

void setFrontMacReceivedHead(const uint8_t* bytes4)
{
    memcpy(net().frontMacReceived, bytes4, 4);
}

void setFrontMacReceivedTail(const uint8_t* bytes2)
{
    memcpy(net().frontMacReceived + 4, bytes2, 2);
}

void setRearMacReceivedHead(const uint8_t* bytes4)
{
    memcpy(net().rearMacReceived, bytes4, 4);
}

void setRearMacReceivedTail(const uint8_t* bytes2)
{
    memcpy(net().rearMacReceived + 4, bytes2, 2);
}

void setMacAddressHead(uint32_t side, const uint8_t* bytes4)
{
    memcpy(portReceived(side), bytes4, 4);
}

void setMacAddressTail(uint32_t side, const uint8_t* bytes2)
{
    memcpy(portReceived(side) + 4, bytes2, 2);
}

// Not called by the program: the configured address is not in the XML
// files; its name is kept for bench and service use.
const char* getMacAddressKey()
{
    return "MAC_address";
}

void getPortAddrActive(uint32_t side, uint8_t* out)
{
    memcpy(out, portActive(side), 6);
}

void getGbeActiveMac(uint32_t side, uint32_t* head, uint16_t* tail)
{
    const uint8_t* m = portActive(side);
    *head = getU32BE(m);
    *tail = static_cast<uint16_t>((m[4] << 8) | m[5]);
}

void commitMacAddresses()
{
    memcpy(net().frontMacActive, net().frontMacReceived, 6);
    memcpy(net().rearMacActive, net().rearMacReceived, 6);
    memcpy(getUnitInfo() + kFrontMacAt, net().frontMacActive, 6);
    memcpy(getUnitInfo() + kRearMacAt, net().rearMacActive, 6);
    dbUpdateFrontMacActive();
    dbUpdateRearMacActive();
    EepromHeaderUpdate();
    markConfigChanged(CONFIG_GROUP_FACTORY);
}

namespace {

// Received addresses become active through `commit` when each is
// acceptable or changes nothing (a record written before the check may hold
// any address); otherwise one line and -1.
int commitIfAcceptable(const char* caller, const uint8_t* received0, const uint8_t* active0,
                       const uint8_t* received1, const uint8_t* active1, void (*commit)())
{
    auto acceptable = [](const uint8_t* received, const uint8_t* active) {
        return isAcceptableMacAddress(received) || memcmp(received, active, 6) == 0;
    };
    if (!acceptable(received0, active0) || !acceptable(received1, active1)) {
        logInfo("%s: MAC address refused: multicast or all zero", caller);
        return -1;
    }
    commit();
    return 0;
}

} // namespace

int commitReceivedMacAddresses()
{
    return commitIfAcceptable(__func__, net().frontMacReceived, net().frontMacActive, net().rearMacReceived,
                              net().rearMacActive, commitMacAddresses);
}

int commitReceivedPortAddresses()
{
    return commitIfAcceptable(__func__, net().port0AddrReceived, net().port0AddrActive, net().port1AddrReceived,
                              net().port1AddrActive, commitPortAddresses);
}

void commitPortAddresses()
{
    memcpy(net().port0AddrActive, net().port0AddrReceived, 6);
    memcpy(net().port1AddrActive, net().port1AddrReceived, 6);
    memcpy(getUnitInfo() + kPort0At, net().port0AddrActive, 6);
    memcpy(getUnitInfo() + kPort1At, net().port1AddrActive, 6);
    // The publisher serves either side with the record's port address.
    dbUpdateNetworkPortAddress();
    dbUpdateNetworkPortAddress();
    EepromHeaderUpdate();
    markConfigChanged(CONFIG_GROUP_FACTORY);
}

int importUnitRecord(const uint8_t* record, int type)
{
    if (type != 1 || !record)
        return -1;
    setFrontMacReceivedHead(record + kFrontMacAt);
    setFrontMacReceivedTail(record + kFrontMacAt + 4);
    setRearMacReceivedHead(record + kRearMacAt);
    setRearMacReceivedTail(record + kRearMacAt + 4);
    setMacAddressHead(0, record + kPort0At);
    setMacAddressTail(0, record + kPort0At + 4);
    setMacAddressHead(1, record + kPort1At);
    setMacAddressTail(1, record + kPort1At + 4);
    commitMacAddresses();
    commitPortAddresses();
    return 0;
}

int exportUnitRecord(uint8_t* record, int type)
{
    if (type != 1 || !record)
        return -1;
    memcpy(record + kSerialAt, getUnitInfo() + kSerialAt, kSerialBytes);
    memcpy(record + kFrontMacAt, net().frontMacActive, 6);
    memcpy(record + kRearMacAt, net().rearMacActive, 6);
    memcpy(record + kPort0At, net().port0AddrActive, 6);
    memcpy(record + kPort1At, net().port1AddrActive, 6);
    return 0;
}

// The switch gives each GbE side a VLAN rule of its own, so side B's VLAN id
// goes last; with side A's twice, side B's port would lose its VLAN.
int applyEthernetSwitchConfig(uint32_t force)
{
    uint32_t mode = force ? getEthernetSwitchConfigReq() : getEthernetSwitchConfig();
    return setStandardConfiguration(force & 255u, getModeWord(), mode, getCpuVlanId(), getGbeAVlanId(),
                                    getGbeBVlanId());
}

void networkSettingsHook(uint32_t) {}

uint32_t swapWordBytes(uint32_t v)
{
    return ((v & 0xffu) << 24) | ((v & 0xff00u) << 8) | ((v >> 8) & 0xff00u) | (v >> 24);
}
