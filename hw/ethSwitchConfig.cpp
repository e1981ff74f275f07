// The Ethernet switch's standard configuration.
#include "hw/ethSwitchConfig.h"

#include "hw/ethSwitchUnits.h"
#include "hw/mdio.h"

#include <cstdio>

// Every line of the configuration carries the name of the operation the
// caller asked for, whichever step prints it.
#define SW_OUT(fmt, ...) printf("[setStandardConfiguration] >> " fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// The three VID sources after VID_FIXED stand in the order of the vids array built in
// setStandardConfiguration (CPU, GBE1, GBE2), because vidOf turns them into an index by
// subtraction. Reorder both together.
enum VidSource : uint8_t { VID_FIXED, VID_CPU, VID_GBE1, VID_GBE2 };

// One port's row for variant 2 on the 88E6352. defaultVid counts only when vidSource is VID_FIXED;
// otherwise the caller's VID takes its place.
struct PortSetting {
    uint8_t port;
    uint16_t vlanTab;
    uint8_t portState, vtuPolicy, forceDefVid;
    VidSource vidSource;
    uint16_t defaultVid;
    uint8_t mode8021Q, discarTagged, discarUntagged;
};

// tags holds seven entries, one for each port of the 88E6352; configure6352 widens them to the
// descriptor's eleven.
struct VidRuleSetting {
    uint8_t rule;
    VidSource vidSource;
    uint16_t vid;
    uint8_t tags[7];
};

struct CommonSetting {
    uint8_t vtuPolicy, forceDefVid;
    uint16_t defaultVid;
    uint8_t mode8021Q, discarTagged, discarUntagged;
};

struct Std6085Row {
    uint32_t modes;  // bit m: mode m; 0: every other mode
    int8_t variant2; // 1: variant 2, 0: any other variant, -1: any
    const char* line;
    uint16_t vlanTab[kSwitchMaxPorts];
};

#define ETH_SWITCH_CONFIG_TABLES
#include "hw/gen/ethSwitchTables.inc"
#undef ETH_SWITCH_CONFIG_TABLES

constexpr int kPorts6352 = 7;
constexpr uint8_t kForwarding = 3;
constexpr uint8_t kPhy6085A = 0x10, kPhy6085B = 0x11, kPort6085A = 9, kPort6085B = 10;

// Outlives a request, so that the configured variant and the last error can be carried into the
// next one.
struct State {
    SwitchDesc desc;
};

State& st()
{
    static State s;
    return s;
}

// For example VID_GBE2 is 3 and VID_CPU is 1, so vids[2] is taken.
uint16_t vidOf(VidSource src, uint16_t fixed, const uint16_t* vids)
{
    return src == VID_FIXED ? fixed : vids[src - VID_CPU];
}

// Changes the descriptor only, on all eleven entries; VlanTab and PortState are left as they were,
// and setPorts must follow to reach the switch.
void applyCommon(SwitchDesc* d, const CommonSetting& c)
{
    for (SwitchPort& p : d->ports) {
        p.VtuPolicy = c.vtuPolicy;
        p.ForceDefVid = c.forceDefVid;
        p.DefaultVid = c.defaultVid;
        p.Mode8021Q = c.mode8021Q;
        p.DiscarTagged = c.discarTagged;
        p.DiscarUntagged = c.discarUntagged;
    }
}

// Keeps the first error of a request, and stores an error as the last one
// as the switch configuration has always done: a port mismatch always, the
// other steps only while none is stored.
void noteError(SwitchDesc* d, int* result, int r, bool always)
{
    // Success returns before anything is stored, so a good step never clears an older error. With
    // -3 stored, ports 0 and rules -1, the request returns -1 and the stored error stays -3.
    if (r == 0)
        return;
    if (*result == 0)
        *result = r;
    if (always || d->lastError == 0)
        d->lastError = r;
}

int configure6352(SwitchDesc* d, uint32_t variant, const uint16_t* vids)
{
    // The skip comes before getPorts, so after a skipped request the descriptor has its type and
    // port count but zeroed ports.
    if (static_cast<int32_t>(variant) == d->configuredVariant && d->lastError == 0) {
        SW_OUT("Ethernet Switch already configured without errors\n");
        return 0;
    }
    // setPorts writes whole registers. Reading first lets the fields that are not set below go
    // back with the value the switch already had.
    getPorts(d);
    int portsResult = 0, rulesResult = 0;
    if (variant == 2) {
        SW_OUT("Configuration: VidCpu-P1/2 to CPU, VidGbe1-P1 to GBE1, VidGbe2-P2 to GBE2\n");
        for (const PortSetting& s : kStd6352Variant2) {
            SwitchPort& p = d->ports[s.port];
            p.VlanTab = s.vlanTab;
            p.PortState = s.portState;
            p.VtuPolicy = s.vtuPolicy;
            p.ForceDefVid = s.forceDefVid;
            p.DefaultVid = vidOf(s.vidSource, s.defaultVid, vids);
            p.Mode8021Q = s.mode8021Q;
            p.DiscarTagged = s.discarTagged;
            p.DiscarUntagged = s.discarUntagged;
        }
        clearVidRules(d);
        for (const VidRuleSetting& r : kStd6352Rules) {
            uint8_t tags[kSwitchMaxPorts];
            // Ports 7 to 10 do not exist on this type and get tag 3, the same value clearVidRules
            // puts there.
            for (int p = 0; p < kSwitchMaxPorts; p++)
                tags[p] = p < kPorts6352 ? r.tags[p] : 3;
            setVidRule(d, r.rule, vidOf(r.vidSource, r.vid, vids), tags);
        }
        // setVidRule filled only the descriptor; loadVidRules is the step that deals with the
        // switch's table, after the ports are written.
        portsResult = setPorts(d);
        rulesResult = loadVidRules(d);
    } else {
        SW_OUT("Configuration: GBE2 to CN13, GBE3 to CN14\n");
        uint16_t vlanTab[kSwitchMaxPorts] = {};
        for (int p = 0; p < kPorts6352; p++)
            vlanTab[p] = kStd6352OtherVlanTab[p];
        // Also sets each PortState from its map, so the entries left at 0 above become disabled.
        setPortVlanTab(d, vlanTab);
        applyCommon(d, kStdEveryPort);
        clearVidRules(d);
        portsResult = setPorts(d);
    }
    int gpioResult = configureGpio(d, 0);
    int result = 0;
    // The order decides which error is returned: ports before rules before GPIO. All the steps
    // have run by now, whatever the earlier ones gave.
    noteError(d, &result, portsResult, true);
    noteError(d, &result, rulesResult, false);
    noteError(d, &result, gpioResult, false);
    return result;
}

// The first row that fits wins, so the order of the table matters; the last row is the fallback
// when none fits.
const Std6085Row& row6085(uint32_t mode, uint32_t variant)
{
    for (const Std6085Row& r : kStd6085) {
        // The mode < 32 test keeps the shift defined. A modes value of 0x0C, for example, fits
        // modes 2 and 3.
        bool modeFits = r.modes == 0 || (mode < 32 && (r.modes & (1u << mode)));
        // Variant 5 fits rows with variant2 0 or -1; variant 2 fits rows with 1 or -1.
        bool variantFits = r.variant2 < 0 || (r.variant2 == 1) == (variant == 2);
        if (modeFits && variantFits)
            return r;
    }
    return kStd6085[sizeof kStd6085 / sizeof kStd6085[0] - 1];
}

// Works in three writes: the ports are disabled, then the new topology is written while they are
// still disabled, then the wanted ports are set forwarding. Frames are thus not forwarded under a
// half-written map. Only the last write gives the result.
int configure6085(SwitchDesc* d, uint32_t mode, uint32_t variant)
{
    setPhyAddr(kPhy6085A, kPort6085A);
    setPhyAddr(kPhy6085B, kPort6085B);
    getPorts(d);
    clearPortStates(d);
    setPorts(d);

    const Std6085Row& row = row6085(mode, variant);
    SW_OUT("%s\n", row.line);
    for (int p = 0; p < kSwitchMaxPorts; p++)
        d->ports[p].VlanTab = row.vlanTab[p];
    applyCommon(d, kStdEveryPort);
    clearVidRules(d);
    clearPortStates(d);
    setPorts(d);

    // The fallback row leaves every PortState at 0, so the last write keeps the ports disabled.
    // With any other row a port with a non-empty map goes forwarding.
    if (row.modes == 0)
        SW_OUT("%s\n", row.line);
    else
        for (int p = 0; p < kSwitchMaxPorts; p++)
            if (row.vlanTab[p])
                d->ports[p].PortState = kForwarding;
    int r = setPorts(d);
    // Unlike noteError on the 88E6352, a new error here replaces the stored one.
    if (r != 0)
        d->lastError = r;
    return r;
}

} // namespace

int setStandardConfiguration(uint8_t channel, uint32_t mode, uint32_t variant, uint16_t vidCpu, uint16_t vidGbe1,
                             uint16_t vidGbe2)
{
    // Returns before the channel is selected and leaves the descriptor of the previous request in
    // place.
    if (mode == 0)
        return 0;
    SwitchDesc& d = st().desc;
    mdioSelectChannel(static_cast<int8_t>(channel));
    uint16_t id = 0;
    // The descriptor is rebuilt from the switch on every request; only the
    // configured variant and the last error outlive it.
    SwitchDesc fresh;
    fresh.configuredVariant = d.configuredVariant;
    fresh.lastError = d.lastError;
    d = fresh;
    d.type = getSwitchId(&id);
    // Bounds the port loops, and must be set before getPorts or setPorts runs.
    d.portCount = d.type == SWITCH_88E6352 ? kPorts6352 : kSwitchMaxPorts;
    const uint16_t vids[3] = {vidCpu, vidGbe1, vidGbe2};
    if (d.type == SWITCH_88E6352)
        return configure6352(&d, variant, vids);
    if (d.type == SWITCH_88E6085)
        return configure6085(&d, mode, variant);
    return -1;
}

// Refers to the live descriptor, which the next request with a non-zero mode rebuilds in place;
// copy it to keep it.
const SwitchDesc& switchDescriptor()
{
    return st().desc;
}

void ethSwitchConfigResetForTest()
{
    st() = State{};
}
