// simctl: looks at and pokes the simulated board of a running sandbox (the
// one CORVANE_ROOT names): FPGA window words and ports, model values, fault
// knobs, bus nodes and the transaction logs.
#include "platform/clock.h"
#include "platform/init.h"
#include "platform/paths.h"
#include "sim/board.h"
#include "sim/simEeprom.h"
#include "sim/simExtAmp.h"
#include "sim/simFpga.h"
#include "sim/simRds.h"
#include "sim/simModels.h"
#include "sim/simPlant.h"
#include "sim/simProfile.h"
#include "sim/simState.h"
#include "sim/simWatchdog.h"
#include "sim/simStorage.h"
#include "sim/simSpsModule.h"
#include "sim/simSwitch.h"
#include "sim/simUsbKey.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs one command of the form "simctl <command> <words>" and ends; nothing stays resident. main
// lets wordsValid and onlyLooks turn down bad words and missing boards first, then calls
// platformInit and passes the rest of the line to one handler. The handlers share no state of
// their own: they reach the board through simState() and the sim calls, store knobs or print
// fields, and return the exit status. Status 2 stands for words that make no sense, 1 for a
// request the board or its model turned down. This text is what usage() and the help words print,
// so a new command needs its line here too.
const char kUsage[] =
    "usage: simctl <command>\n"
    "  devices                              fitted devices, knobs and counters\n"
    "  fpga read <address> [count]          FPGA window words (physical address)\n"
    "  fpga write <address> <value>...      write FPGA window words\n"
    "  fpga frame                           the last control frame, parity errors, frames with the delay\n"
    "                                       start bit or control flag C, and the frame ring\n"
    "  fpga pll locked|never|after <N>      audio-PLL lock script (status word 0, bit 2)\n"
    "  fpga rds                             the last RDS transfer and the RDS FIFO's counters\n"
    "  fpga rds groups                      groups put on air, oldest first, as four hex blocks\n"
    "  fpga rds bits                        the same groups as their 104 bits\n"
    "  fpga rds capacity <groups>           groups the RDS FIFO holds (1..64)\n"
    "  fpga rds-status <value>              bits ORed into the status word after an RDS transfer\n"
    "  fpga refs 10mhz=on|off pps=on|off sine=on|off  reference inputs connected (absence bits)\n"
    "  fpga delay <count>|fail|never        the input-delay measurement unit's answer\n"
    "  fpga keys <key>[,<key>...]           hold front-panel keys (DOWN,RIGHT; 0 releases all)\n"
    "  fpga press <key> [ms]                hold one key for ms milliseconds (150) and release it\n"
    "  fpga id                              words latched by the identity loader\n"
    "  fpga ap                              the logged writes to the audio-processor windows\n"
    "  get <device> <register> [count]      model values of a device\n"
    "  set <device> <register> <byte>...    set model values\n"
    "  fault <device> absent|present|nack <n>|short <n>|busy|unbusy|clear\n"
    "  fault <eeprom> corrupt <address> [mask]   invert bits of a stored byte (0xFF)\n"
    "  fault <eeprom> failwrite <address> <n>    the next n writes of that page store a wrong byte\n"
    "  switch <device>                      VTU and STU entries, knobs and counters of a switch\n"
    "  switch <device> ignore <smi address> the register ignores writes\n"
    "  switch <device> smi-busy|vtu-busy|vtu-endless 0|1   SMI or VTU stuck busy, endless VTU get-next\n"
    "  switch <device> hang                 the channel goes busy at its next command and stays\n"
    "  switch <device> clear                clears the switch's knobs\n"
    "  bus i2c-0|i2c-1 remove|restore       take a bus node away or give it back\n"
    "  log i2c-0|i2c-1|spi0|mdio [count]    the transaction log of a bus\n"
    "  plant                                the amplifier plant, one 'name value' a line\n"
    "  plant set <name> <value>             set a plant knob (ambient, temp, tau, rl, ...)\n"
    "  sps                                  the SPS serial module's knobs, what it was set and its counters\n"
    "  sps status <word>                    status word it reports (register 0x0C; 0x0801 at power-on)\n"
    "  sps silent 0|1                       it answers nothing\n"
    "  sps split 0|1                        each reply in two writes, 20 ms apart\n"
    "  sps short 0|1                        each reply without its last byte\n"
    "  sps badcrc 0|1                       each reply with a wrong CRC\n"
    "  sps acfail 0|1                       its AC input lost (no output, AC fault in its status) or back\n"
    "  extamp                               the external amplifiers: status reported, what they were set, counters\n"
    "  extamp <n> status <s0> <s1> <s2>     status bytes amplifier n (1-4) reports (0 0x10 0 at power-on)\n"
    "  extamp <n> silent 0|1                amplifier n answers nothing\n"
    "  get mtd<N> <offset> [count]          bytes of a NOR flash device\n"
    "  reset                                power-cycle the board and boot it\n"
    "  watchdog [fail <word>...]            what the watchdog was asked; make requests fail\n"
    "                                       (open, keepalive, settimeout, setoptions; none clears)\n"
    "  usb insert <folder>                  insert the USB key holding a copy of the folder's tree\n"
    "  usb remove                           take the USB key away, its files written back to the folder\n"
    "A key is LOCAL, ON, STBY, UP, DOWN, LEFT, RIGHT or ENTER, or its code (0x0401 = LOCAL).\n"
    "A device is i2c-<bus>:<address>, spi0.<cs>, mdio.<channel 0|1> or its profile name.\n"
    "A switch's model values are its registers by SMI address (device * 32 + register),\n"
    "two bytes each; PHY slot s register r at 0x400 + s * 32 + r; scratch pointer p at 0x580 + p.\n";

// Gives the status as well as the text, so a handler can end with "return usage()". The text goes
// to standard error, which keeps the output of a failed command empty for a script; the help words
// in main print it to standard output with status 0 instead.
int usage()
{
    fputs(kUsage, stderr);
    return 2;
}

// The code of each key of a comma-separated list into *codes ("0" gives
// none); false, with one line naming the first word that is no key.
bool parseKeys(const char* list, std::vector<uint16_t>* codes)
{
    // strtok_r writes a zero byte over each comma, so it works on a copy. The argument itself must
    // stay whole, as wordsValid parses the list once and fpga() parses the same one again. Empty
    // fields are skipped: "DOWN,,RIGHT" gives two codes.
    std::string text = list;
    char* save = nullptr;
    for (char* w = strtok_r(text.data(), ",", &save); w; w = strtok_r(nullptr, ",", &save)) {
        uint16_t code = simFpgaKeyCode(w);
        // Code 0 comes back both for an unknown word and for "0", so the text decides. Only the
        // exact word "0" passes; "0x0" with code 0 is refused.
        if (code == 0 && strcmp(w, "0") != 0) {
            fprintf(stderr, "simctl: %s is not a key; the keys: %s, or a key code\n", w, simFpgaKeyNames().c_str());
            return false;
        }
        // "0" adds nothing, so "0" alone leaves the list empty. The keys command turns that into
        // mask 0, and press refuses it because it wants exactly one code.
        if (code)
            codes->push_back(code);
    }
    return true;
}

// The one way numbers on the command line are read here. It knows no limits beyond what fits the
// parser's 32-bit result, so a caller with a narrower field checks the range itself, as getSet
// does for a byte.
bool number(const char* text, uint32_t* out)
{
    return simParseNumber(text, out);
}

// Turns a device word into its entry, or null when there is none, which callers must test.
// "i2c-0:0x50" splits at the colon into bus "i2c-0" and address 0x50; "spi0.1" and "mdio.1" carry
// their number from the sixth character on. A word whose prefix fits but whose bus or number does
// not parse is still tried as a profile name.
SimDevice* findDevice(const std::string& name)
{
    size_t colon = name.find(':');
    uint32_t addr;
    if (name.rfind("i2c-", 0) == 0 && colon != std::string::npos) {
        int bus = simBusFromName(name.substr(0, colon).c_str());
        if (bus >= 0 && number(name.substr(colon + 1).c_str(), &addr))
            return simFindDevice(static_cast<SimBusId>(bus), static_cast<uint16_t>(addr));
    }
    if (name.rfind("spi0.", 0) == 0 && number(name.substr(5).c_str(), &addr))
        return simFindDevice(SIM_BUS_SPI0, static_cast<uint16_t>(addr));
    if (name.rfind("mdio.", 0) == 0 && number(name.substr(5).c_str(), &addr))
        return simFindDevice(SIM_BUS_MDIO, static_cast<uint16_t>(addr));
    return simFindDeviceByName(name.c_str());
}

// Prints straight from the shared state without taking a bus guard, one atomic load at a time. The
// counters are therefore not one snapshot: a running daemon may move some of them between two
// fields of a line.
int devices()
{
    SimBoardState* s = simState();
    printf("profile %s\n", s->profile);
    for (int b = 0; b < SIM_BUS_COUNT; b++)
        printf("bus %-6s %s, %u opens, %llu log entries\n", simBusName(static_cast<SimBusId>(b)),
               s->buses[b].absent.load() ? "removed" : "present", s->buses[b].opens.load(),
               static_cast<unsigned long long>(s->buses[b].logHead.load()));
    printf("fpga   %u frames, %u RDS transfers, %u misaligned accesses\n", s->fpga.frameCount.load(),
           s->fpga.rdsCount.load(), s->fpga.misaligned.load());
    // The table has a fixed set of slots, and a slot not marked used holds no device, so it is
    // passed over before its other fields are read.
    for (const SimDevice& d : s->devices) {
        if (!d.used.load())
            continue;
        printf("%-6s 0x%02X %-16s %-8s transfers %u", simBusName(static_cast<SimBusId>(d.bus)), d.addr, d.name,
               d.kind, d.transfers.load());
        if (d.bus == SIM_BUS_SPI0)
            printf(" opens %u mode 0x%X lsb %u bits %u speed %u", d.opens.load(), d.spiMode.load(), d.spiLsb.load(),
                   d.spiBits.load(), d.spiSpeed.load());
        // From here on a word is added only for a knob that is set. A device without faults ends
        // after its counters, so any extra word on a line, such as "nack 3", points at a fault
        // still in force.
        if (d.kernelHeld)
            printf(" kernel");
        if (d.absent.load())
            printf(" ABSENT");
        if (d.nackNext.load())
            printf(" nack %d", d.nackNext.load());
        if (d.shortNext.load())
            printf(" short %d", d.shortNext.load());
        if (d.busy.load())
            printf(" BUSY");
        if (d.failWrites.load())
            printf(" failwrite page %d x%d", d.failPage.load(), d.failWrites.load());
        printf("\n");
    }
    return 0;
}

// Handles the words after "fpga", with argv[0] the subcommand. Each branch tests the count of
// words, and often the numbers, in its condition, so a subcommand with wrong words matches no
// branch and falls through to the usage at the end.
int fpga(int argc, char** argv)
{
    if (argc < 1)
        return usage();
    std::string cmd = argv[0];
    SimFpgaState& f = simState()->fpga;
    uint32_t addr, v;
    if (cmd == "read" && argc >= 2 && number(argv[1], &addr)) {
        uint32_t count = 1;
        if (argc > 3 || (argc == 3 && !number(argv[2], &count)))
            return usage();
        // The address counts bytes and moves on by 4 for each word: 0x1000 with count 3 reads
        // 0x1000, 0x1004 and 0x1008. Multiplying by 4ull makes the sum 64 bits wide, so it cannot
        // wrap to a low address here. Words before a refused address are already printed.
        for (uint32_t i = 0; i < count; i++) {
            if (simFpgaRead(addr + 4ull * i, &v) != 0) {
                fprintf(stderr, "simctl: 0x%08llX is not a word of the FPGA window\n", addr + 4ull * i);
                return 1;
            }
            printf("0x%08X\n", v);
        }
        return 0;
    }
    if (cmd == "write" && argc >= 3 && number(argv[1], &addr)) {
        // Values are parsed and written one by one, and the first value, argv[2], goes to the
        // address itself. When the third value is refused, the first two stay written.
        for (int i = 2; i < argc; i++) {
            if (!number(argv[i], &v))
                return usage();
            if (simFpgaWrite(addr + 4ull * (i - 2), v) != 0) {
                fprintf(stderr, "simctl: 0x%08llX is not a word of the FPGA window\n", addr + 4ull * (i - 2));
                return 1;
            }
        }
        return 0;
    }
    if (cmd == "frame") {
        printf("frames %u\n", f.frameCount.load());
        for (int i = 0; i < 28; i++)
            printf("word %2d 0x%06X\n", i, f.frame[i].load());
        printf("parity errors %u\n", f.parityErrors.load());
        printf("delay start frames %u\n", f.delayStartFrames.load());
        printf("control C frames %u\n", f.controlCFrames.load());
        // Static storage keeps the whole ring copy off the stack; the process runs one command, so
        // nothing else uses it.
        static SimFrameRecord ring[kSimFrameRingSize];
        int n = simFpgaRing(ring, kSimFrameRingSize);
        // The ring hands back its n latest records, and their running numbers are counted back
        // from the next one to be used. With ringNext at 10 and n at 4, first is 6 and the lines
        // are numbered 6 to 9.
        uint32_t first = f.ringNext.load() - static_cast<uint32_t>(n);
        for (int k = 0; k < n; k++) {
            // Seconds and nanoseconds are split by whole-number division, and the zero padding is
            // needed for the fraction to read right: 1000000005 ns prints as 1.000000005.
            printf("ring %u %lld.%09lld", first + k, static_cast<long long>(ring[k].timeNs / 1000000000LL),
                   static_cast<long long>(ring[k].timeNs % 1000000000LL));
            for (uint32_t w : ring[k].words)
                printf(" %06X", w);
            printf("\n");
        }
        return 0;
    }
    if (cmd == "pll" && argc >= 2) {
        std::string text;
        // The shell has split the script into words, so they are joined again with single spaces:
        // "after" and "5" reach the parser as "after 5".
        for (int i = 1; i < argc; i++)
            text += std::string(i > 1 ? " " : "") + argv[i];
        uint32_t script, after;
        if (simParsePllScript(text, &script, &after) != 0)
            return usage();
        simFpgaSetPllScript(script, after);
        return 0;
    }
    if (cmd == "refs" && argc >= 2) {
        std::string text;
        for (int i = 1; i < argc; i++)
            text += std::string(" ") + argv[i];
        uint32_t missing;
        // The parser starts from the absence mask in force, or from 0 when the inputs have not
        // been driven yet, so that a command naming one input need not repeat the others.
        if (simParseRefs(text, f.refsDriven.load() ? f.refsMissing.load() : 0, &missing) != 0)
            return usage();
        simFpgaSetRefs(missing);
        return 0;
    }
    if (cmd == "delay" && argc == 2) {
        uint32_t mode, count;
        if (simParseDelayMode(argv[1], &mode, &count) != 0)
            return usage();
        simFpgaSetDelayMode(mode, count);
        return 0;
    }
    if (cmd == "rds" && argc == 1) {
        printf("transfers %u\n", f.rdsCount.load());
        for (int i = 0; i < 6; i++)
            printf("word %d 0x%06X\n", i, f.rdsWords[i]);
        const SimRdsState& r = f.rds;
        printf("fifo %u of %u\n", simRdsFill(), r.capacity);
        printf("taken %u refused %u not-enabled %u underruns %u parity-errors %u\n", r.taken.load(),
               r.refused.load(), r.notEnabled.load(), r.underruns.load(), r.parityErrors.load());
        return 0;
    }
    if (cmd == "rds" && argc == 2 && (std::string(argv[1]) == "groups" || std::string(argv[1]) == "bits")) {
        bool bits = std::string(argv[1]) == "bits";
        static SimRdsAirGroup air[kSimRdsAirLog];
        int n = simRdsAirGroups(air, kSimRdsAirLog);
        for (int k = 0; k < n; k++) {
            for (int b = 0; b < 4; b++) {
                // A block is 26 bits, sent highest bit first, so the loop runs from bit 25 to bit
                // 0, and four blocks make the 104 bits of a group.
                if (bits) {
                    for (int i = 25; i >= 0; i--)
                        putchar((air[k].blocks[b] >> i) & 1u ? '1' : '0');
                } else {
                    // The upper 16 of the 26 bits are the data and the lower 10 the check word,
                    // which the shift drops. A block holding 0x1234 << 10 plus its check word
                    // prints as 1234.
                    printf("%s%04X", b ? " " : "", air[k].blocks[b] >> 10);
                }
            }
            putchar('\n');
        }
        return 0;
    }
    if (cmd == "rds" && argc == 3 && std::string(argv[1]) == "capacity" && number(argv[2], &v)) {
        if (simRdsSetCapacity(v) != 0) {
            fprintf(stderr, "simctl: the RDS FIFO holds 1 to %d groups\n", kSimRdsFifoMax);
            return 1;
        }
        return 0;
    }
    if (cmd == "rds-status" && argc == 2 && number(argv[1], &v)) {
        f.rdsStatus.store(v);
        return 0;
    }
    if (cmd == "keys" && argc == 2) {
        std::vector<uint16_t> codes;
        if (!parseKeys(argv[1], &codes))
            return 1;
        // The mask is built from nothing and replaces the one before: after "keys DOWN", "keys
        // RIGHT" holds only RIGHT. Keys to be held together must come in one list.
        uint32_t mask = 0;
        for (uint16_t code : codes)
            mask |= simFpgaKeyBit(code);
        simFpgaSetKeys(mask);
        return 0;
    }
    if (cmd == "press" && (argc == 2 || argc == 3)) {
        std::vector<uint16_t> codes;
        if (!parseKeys(argv[1], &codes))
            return 1;
        if (codes.size() != 1) {
            fprintf(stderr, "simctl: press takes one key, not %s\n", argv[1]);
            return 1;
        }
        uint32_t bit = simFpgaKeyBit(codes[0]);
        uint32_t ms = 150;
        if (argc == 3 && !number(argv[2], &ms)) {
            fprintf(stderr, "simctl: %s is not a number of milliseconds\n", argv[2]);
            return 2;
        }
        // Only this key's bit is set and cleared: keys held with "keys" stay.
        // The board releases it on time even when this process wakes late.
        simFpgaPressKey(bit, ms);
        return 0;
    }
    if (cmd == "ap") {
        static SimApWrite log[kSimApLogSize];
        // The total counts logged writes, while at most kSimApLogSize records are copied, so
        // "writes" can be larger than the number of lines below it.
        uint32_t total = simFpgaApWrites();
        int n = simFpgaApLog(0, log, kSimApLogSize);
        printf("writes %u\n", total);
        for (int k = 0; k < n; k++)
            printf("%lld.%09lld window %u 0x%08X\n", static_cast<long long>(log[k].timeNs / 1000000000LL),
                   static_cast<long long>(log[k].timeNs % 1000000000LL), log[k].window, log[k].value);
        return 0;
    }
    if (cmd == "id") {
        printf("latched %u\n", f.idLatched.load());
        for (int i = 0; i < 8; i++)
            printf("slot %d 0x%08X\n", i, f.idWords[i]);
        return 0;
    }
    return usage();
}

// Serves both get and set; argv[0] is the device, argv[1] the register, and what follows is a
// count for get or the bytes for set. Flash devices are handled first and only for get, as they
// are read through simNorRead and not through a bus model.
int getSet(bool set, int argc, char** argv)
{
    uint32_t reg;
    if (argc < 2 || !number(argv[1], &reg))
        return usage();
    uint32_t mtd;
    // "mtd0" gives number 0 from its fourth character on. A name that starts with "mtd" but has no
    // number after it goes on to the device lookup below, and so does any mtd name given to set.
    if (!set && strncmp(argv[0], "mtd", 3) == 0 && number(argv[0] + 3, &mtd)) {
        uint32_t count = 1;
        if (argc >= 3 && !number(argv[2], &count))
            return usage();
        std::vector<uint8_t> bytes;
        if (simNorRead(static_cast<int>(mtd), reg, count, &bytes) != 0) {
            fprintf(stderr, "simctl: no range %s %s %u\n", argv[0], argv[1], count);
            return 1;
        }
        for (size_t i = 0; i < bytes.size(); i++)
            printf(i ? " 0x%02X" : "0x%02X", bytes[i]);
        printf("\n");
        return 0;
    }
    SimDevice* d = findDevice(argv[0]);
    SimModel* m = d ? simModelOf(d) : nullptr;
    if (!m) {
        fprintf(stderr, "simctl: no device %s\n", argv[0]);
        return 1;
    }
    std::vector<uint8_t> bytes;
    if (set) {
        // Every byte is parsed before the model is touched, so one bad word leaves the stored
        // values as they were.
        for (int i = 2; i < argc; i++) {
            uint32_t b;
            if (!number(argv[i], &b) || b > 0xFF)
                return usage();
            bytes.push_back(static_cast<uint8_t>(b));
        }
        SimBusGuard g(static_cast<SimBusId>(d->bus));
        // Status 0 needs the model to have taken every byte; a partial poke counts as a failure.
        return m->poke(reg, bytes.data(), bytes.size()) == static_cast<int>(bytes.size()) ? 0 : 1;
    }
    uint32_t count = 1;
    if (argc >= 3 && !number(argv[2], &count))
        return usage();
    // No more than the model holds.
    size_t held = m->storeSize();
    // The limit also bounds the buffer below: without it a count of 0xFFFFFFFF would ask resize
    // for 4 GiB.
    if (count > held)
        count = static_cast<uint32_t>(held);
    bytes.resize(count);
    // The inner block ends the bus guard before anything is printed, so a slow reader of the
    // output cannot hold up the bus. The result n may be below count, and only n bytes are
    // printed.
    int n;
    {
        SimBusGuard g(static_cast<SimBusId>(d->bus));
        n = m->peek(reg, bytes.data(), count);
    }
    if (n < 0)
        return 1;
    for (int i = 0; i < n; i++)
        printf(i ? " 0x%02X" : "0x%02X", bytes[i]);
    printf("\n");
    return 0;
}

// Gets the words after the knob, so argv[0] is the address and argv[1] the mask or the count.
int eepromFault(SimDevice* d, const std::string& knob, int argc, char** argv)
{
    // The default matters only for corrupt, where leaving out the mask inverts all eight bits; a
    // mask of 0x01 turns a stored 0x41 into 0x40. failwrite has no default, as the test below
    // demands its count.
    uint32_t addr, v = knob == "corrupt" ? 0xFF : 0;
    if (argc < 1 || !number(argv[0], &addr) || (knob == "failwrite" && argc < 2) ||
        (argc >= 2 && (!number(argv[1], &v) || (knob == "corrupt" && v > 0xFF))))
        return usage();
    int r = knob == "corrupt" ? simEepromCorruptByte(d, addr, static_cast<uint8_t>(v))
                              : simEepromFailWrites(d, addr, static_cast<int32_t>(v));
    if (r != 0) {
        fprintf(stderr, "simctl: %s is no EEPROM or 0x%X is outside it\n", d->name, addr);
        return 1;
    }
    return 0;
}

// Sets one fault knob of a device. Each knob is a separate atomic store, so knobs add up: "busy"
// after "nack 2" leaves both in force until "clear" or the knob's own opposite.
int fault(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    SimDevice* d = findDevice(argv[0]);
    if (!d) {
        fprintf(stderr, "simctl: no device %s\n", argv[0]);
        return 1;
    }
    std::string knob = argv[1];
    uint32_t n = 0;
    if (knob == "corrupt" || knob == "failwrite")
        return eepromFault(d, knob, argc - 2, argv + 2);
    // The count is checked before any store, so a missing or bad number changes nothing.
    if ((knob == "nack" || knob == "short") && (argc < 3 || !number(argv[2], &n)))
        return usage();
    if (knob == "absent" || knob == "present")
        d->absent.store(knob == "absent");
    else if (knob == "nack")
        d->nackNext.store(static_cast<int32_t>(n));
    else if (knob == "short")
        d->shortNext.store(static_cast<int32_t>(n));
    else if (knob == "busy" || knob == "unbusy")
        d->busy.store(knob == "busy");
    else if (knob == "clear") {
        // Clears the five fields that hold a pending fault. A byte changed by corrupt is stored
        // data and not a knob, so these lines do not turn it back.
        d->absent.store(0);
        d->nackNext.store(0);
        d->shortNext.store(0);
        d->busy.store(0);
        d->failWrites.store(0);
    } else
        return usage();
    return 0;
}

int bus(int argc, char** argv)
{
    // A wrong number of words is turned into -1, the same value as an unknown bus, so one test
    // refuses both. SPI and MDIO are refused too: only the i2c nodes can be taken away.
    int b = argc == 2 ? simBusFromName(argv[0]) : -1;
    if (b < 0 || b == SIM_BUS_SPI0 || b == SIM_BUS_MDIO)
        return usage();
    std::string what = argv[1];
    if (what != "remove" && what != "restore")
        return usage();
    simState()->buses[b].absent.store(what == "remove");
    return 0;
}

int showLog(int argc, char** argv)
{
    int b = argc >= 1 ? simBusFromName(argv[0]) : -1;
    uint32_t count = kSimLogEntries;
    if (b < 0 || argc > 2 || (argc == 2 && !number(argv[1], &count)))
        return usage();
    // No more than the log holds.
    if (count > static_cast<uint32_t>(kSimLogEntries))
        count = kSimLogEntries;
    // At least one record is allocated, so data() points at real storage even when a count of 0
    // was asked for.
    std::vector<SimLogRecord> records(count ? count : 1);
    size_t n = simLogRead(static_cast<SimBusId>(b), 0, records.data(), count);
    for (size_t i = 0; i < n; i++)
        printf("%s\n", simLogFormat(records[i]).c_str());
    return 0;
}

// With the device alone it prints the switch's tables, otherwise it sets one knob. The store is
// looked up first because findDevice also finds devices that are no switch; for those the store is
// null.
int switchCmd(int argc, char** argv)
{
    if (argc < 1)
        return usage();
    SimDevice* d = findDevice(argv[0]);
    SimSwitchStore* s = d ? simSwitchStore(d) : nullptr;
    if (!s) {
        fprintf(stderr, "simctl: no switch %s\n", argv[0]);
        return 1;
    }
    // Held until the function returns, printing included, so the tables, the knobs and the
    // counters are read or changed under one hold of the MDIO bus.
    SimBusGuard g(SIM_BUS_MDIO);
    if (argc == 1) {
        for (const SimVtuEntry& e : s->vtu) {
            if (!e.valid)
                continue;
            printf("vtu vid %u fid %u sid %u tags", e.vid, e.fid, e.sid);
            for (uint8_t t : e.tags)
                printf(" %u", t);
            printf("\n");
        }
        for (const SimStuEntry& e : s->stu) {
            if (!e.valid)
                continue;
            printf("stu sid %u states", e.sid);
            for (uint8_t t : e.states)
                printf(" %u", t);
            printf("\n");
        }
        for (uint16_t ig : s->knobs.ignored)
            if (ig)
                printf("ignores writes 0x%03X\n", ig - 1u);
        printf("smi-busy %u vtu-busy %u vtu-endless %u\n", s->knobs.smiBusy, s->knobs.vtuBusy, s->knobs.vtuEndless);
        printf("port 8 accesses %u, VTU operations %u, transactions %u\n", s->port8Accesses, s->vtuOps,
               d->transfers.load());
        return 0;
    }
    std::string knob = argv[1];
    uint32_t v = 0;
    if (knob == "hang" && argc == 2) {
        // Stores 2 where "fault busy" stores 1: the channel is not busy yet but becomes so at its
        // next command. Both use the same field, so the later of the two wins.
        d->busy.store(2);
        return 0;
    }
    if (knob == "clear" && argc == 2) {
        // A fresh knob set also empties the list of ignored registers. Busy lives in the device
        // and not in these knobs, so it is cleared on its own, which also undoes a "fault busy".
        s->knobs = SimSwitchKnobs{};
        d->busy.store(0);
        return 0;
    }
    if (argc != 3 || !number(argv[2], &v))
        return usage();
    if (knob == "ignore") {
        // The limit follows from device * 32 + register with 32 devices: device 27, register 5 is
        // 869 or 0x365, and the last is 31 * 32 + 31 = 0x3FF. PHY and scratch addresses above it
        // cannot be ignored.
        if (v > 0x3FF || simSwitchIgnoreWrites(s, static_cast<uint16_t>(v)) != 0) {
            fprintf(stderr, "simctl: cannot ignore writes to 0x%X\n", v);
            return 1;
        }
    } else if (knob == "smi-busy") {
        s->knobs.smiBusy = v != 0;
    } else if (knob == "vtu-busy") {
        s->knobs.vtuBusy = v != 0;
    } else if (knob == "vtu-endless") {
        s->knobs.vtuEndless = v != 0;
    } else {
        return usage();
    }
    return 0;
}

// Without words it lists the plant, with "set" it changes one knob. The name is tested apart from
// the value so that the message can tell an unknown knob from a bad value.
int plant(int argc, char** argv)
{
    if (!simPlantPresent()) {
        fprintf(stderr, "simctl: the board has no amplifier plant\n");
        return 1;
    }
    if (argc == 0) {
        for (const auto& [name, value] : simPlantQuantities())
            printf("%s %s\n", name.c_str(), value.c_str());
        return 0;
    }
    if (argc != 3 || strcmp(argv[0], "set") != 0)
        return usage();
    if (!simPlantKnobKnown(argv[1])) {
        fprintf(stderr, "simctl: plant: %s is not a knob; the knobs: %s\n", argv[1], simPlantKnobNames().c_str());
        return 1;
    }
    if (simPlantSet(argv[1], argv[2]) != 0) {
        fprintf(stderr, "simctl: plant: %s is not a value of %s\n", argv[2], argv[1]);
        return 1;
    }
    return 0;
}

// Without words it prints knobs and counters, otherwise it takes exactly a knob and a number. A
// known knob with a number out of its range matches no branch and ends in the usage.
int sps(int argc, char** argv)
{
    // Each process serves the module its board's profile lists; this one's
    // tells whether the board has it.
    SimSpsKnobs* k = simSpsAt("/dev/ttyMAX0");
    if (!k) {
        fprintf(stderr, "simctl: the board has no SPS module\n");
        return 1;
    }
    if (argc == 0) {
        printf("status 0x%04X\nsilent %d\nsplit %d\nshort %d\nbadcrc %d\nacfail %d\n", k->status.load(),
               k->silent.load(), k->split.load(), k->shortReply.load(), k->badCrc.load(), k->acLost.load());
        printf("vout 0x%04X\nmode %u\nminfan %u\npolltimeout %u\n", k->voutWord.load(), k->mode.load(),
               k->minFan.load(), k->pollTimeout.load());
        printf("polls %u\nreads %u\nlast-register 0x%02X\nbad-frames %u\n", k->polls.load(), k->reads.load(),
               k->lastRegister.load(), k->badFrames.load());
        return 0;
    }
    uint32_t v;
    if (argc != 2 || !number(argv[1], &v))
        return usage();
    std::string knob = argv[0];
    if (knob == "status" && v <= 0xFFFF) {
        k->status.store(v);
        return 0;
    }
    if (knob == "acfail" && v <= 1) {
        // Goes through a call rather than a plain store, because losing the AC input also shows in
        // the status and the output and is not one flag alone.
        simSpsSetAcLost(k, static_cast<int>(v));
        return 0;
    }
    // Pairs a word with the atomic it sets, so another plain 0 or 1 knob takes only one more row.
    // The pointers lead into the shared module state, not to copies.
    struct Flag {
        const char* name;
        std::atomic<int>* knob;
    };
    const Flag flags[] = {{"silent", &k->silent}, {"split", &k->split}, {"short", &k->shortReply},
                          {"badcrc", &k->badCrc}};
    for (const Flag& f : flags) {
        if (knob == f.name && v <= 1) {
            f.knob->store(static_cast<int>(v));
            return 0;
        }
    }
    return usage();
}

// Amplifiers are numbered from 1 on the command line and in the listing, but from 0 in units, so
// both directions shift by one.
int extamp(int argc, char** argv)
{
    SimExtAmpKnobs* k = simExtAmpKnobs();
    int count = simExtAmpCount();
    if (!k || count == 0) {
        fprintf(stderr, "simctl: the board has no external amplifiers\n");
        return 1;
    }
    if (argc == 0) {
        for (int n = 0; n < count; n++) {
            SimExtAmpUnit& u = k->units[n];
            // The supply is kept in tenths and printed without floating point: 485 gives 485 / 10
            // and 485 % 10, so "48.5".
            uint8_t st[3];
            simExtAmpStatus(u, st);
            printf("%d status 0x%02X 0x%02X 0x%02X silent %u frequency %u supply %u.%u rf %u reads %u writes %u\n",
                   n + 1, st[0], st[1], st[2], u.silent.load(), u.frequencyMhz.load(),
                   u.supplyDv.load() / 10, u.supplyDv.load() % 10, u.rfEnable.load(), u.reads.load(),
                   u.writes.load());
        }
        printf("bad-frames %u\n", k->badFrames.load());
        return 0;
    }
    uint32_t n = 0, v[3] = {};
    // n must be known to lie in 1 to count before units[n - 1] is formed; 0 would wrap to the
    // largest unsigned value.
    if (argc < 3 || !number(argv[0], &n) || n < 1 || n > static_cast<uint32_t>(count))
        return usage();
    SimExtAmpUnit& u = k->units[n - 1];
    std::string knob = argv[1];
    // All three bytes are parsed and range-checked before the first is stored, so a bad third one
    // leaves the reported status unchanged.
    if (knob == "status" && argc == 5 && number(argv[2], &v[0]) && number(argv[3], &v[1]) &&
        number(argv[4], &v[2]) && v[0] <= 0xFF && v[1] <= 0xFF && v[2] <= 0xFF) {
        u.s0 = v[0];
        u.s1 = v[1];
        u.s2 = v[2];
        return 0;
    }
    if (knob == "silent" && argc == 3 && number(argv[2], &v[0]) && v[0] <= 1) {
        u.silent = v[0];
        return 0;
    }
    return usage();
}

int watchdog(int argc, char** argv)
{
    if (argc == 0) {
        SimWatchdogState w = simWatchdogRead();
        printf("opens %u\nkeepalives %u\ntimeout %d\noptions 0x%X\n", w.opens, w.keepalives, w.timeout,
               static_cast<unsigned>(w.options));
        return 0;
    }
    if (std::string(argv[0]) != "fail")
        return usage();
    std::string words;
    // The words are joined into one space-separated list, so "fail open keepalive" sets both at
    // once, in a single call.
    for (int i = 1; i < argc; i++)
        words += (i > 1 ? " " : "") + std::string(argv[i]);
    return simWatchdogSetFail(words) == 0 ? 0 : 1;
}

int usb(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[0]) == "insert")
        return simUsbInsert(argv[1]) == 0 ? 0 : 1;
    if (argc == 1 && std::string(argv[0]) == "remove")
        return simUsbRemove() == 0 ? 0 : 1;
    return usage();
}

// What can be told from the words alone is checked before the sandbox is
// touched: a first use of a sandbox builds its board. False with one line
// (or the usage) on standard error.
bool wordsValid(int argc, char** argv)
{
    // A command must be listed here as well as in main's dispatch; a name missing here is refused
    // before main gets to it.
    static const char* const kCommands[] = {"devices", "fpga", "get", "set",   "fault", "bus", "log",
                                            "plant",   "switch", "reset", "sps", "watchdog", "usb", "extamp"};
    bool known = false;
    for (const char* c : kCommands)
        known |= strcmp(argv[1], c) == 0;
    if (!known) {
        fprintf(stderr, "simctl: %s is not a command\n", argv[1]);
        usage();
        return false;
    }
    std::vector<uint16_t> codes;
    // Only the verdict counts here and the codes are dropped; fpga() parses the list again. The
    // key and knob lookups used in this function run before platformInit, so they must not need a
    // board.
    if (strcmp(argv[1], "fpga") == 0 && argc >= 4 && (!strcmp(argv[2], "press") || !strcmp(argv[2], "keys")))
        return parseKeys(argv[3], &codes);
    if (strcmp(argv[1], "plant") == 0 && argc == 5 && !strcmp(argv[2], "set") && !simPlantKnobKnown(argv[3])) {
        fprintf(stderr, "simctl: plant: %s is not a knob; the knobs: %s\n", argv[3], simPlantKnobNames().c_str());
        return false;
    }
    return true;
}

// The commands that only look. They refuse a folder without a board rather
// than build one there, which a later ./run would then keep.
bool onlyLooks(int argc, char** argv)
{
    // A command that only prints must be named here, or running it on an empty folder builds a
    // board. The words decide, not just the command: "plant" alone looks, while "plant set"
    // changes something.
    std::string cmd = argv[1], sub = argc > 2 ? argv[2] : "";
    if (cmd == "fpga")
        return sub == "read" || sub == "frame" || sub == "id" || sub == "ap" ||
               (sub == "rds" && (argc == 3 || (argc == 4 && (!strcmp(argv[3], "groups") || !strcmp(argv[3], "bits")))));
    if (cmd == "switch")
        return argc == 3;
    bool bare = argc == 2 && (cmd == "devices" || cmd == "plant" || cmd == "sps" || cmd == "watchdog" ||
                                  cmd == "extamp");
    return bare || cmd == "get" || cmd == "log";
}

} // namespace

// The order of the checks matters: help and usage need no sandbox, wordsValid needs no board, and
// onlyLooks must be asked before platformInit, which may build one.
int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h") || !strcmp(argv[1], "help"))) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (!wordsValid(argc, argv))
        return strcmp(argv[1], "fpga") == 0 || strcmp(argv[1], "plant") == 0 ? 1 : 2;
    // The profile file stands for the board: where it is absent, no board has been built in this
    // folder.
    if (onlyLooks(argc, argv) && access(simFilePath("board.profile").c_str(), F_OK) != 0) {
        fprintf(stderr,
                "simctl: no simulated board at %s (not a sandbox); '%s' only looks and builds none: ./run builds "
                "one\n",
                sandboxRoot().c_str(), argv[1]);
        return 1;
    }
    platformInit();
    if (!simState()) {
        fprintf(stderr, "simctl: no simulated board at %s\n", sandboxRoot().c_str());
        return 1;
    }
    // Handlers get the line without the program name and the command, so their argv[0] is the
    // first word after the command and their argc may be 0.
    std::string cmd = argv[1];
    if (cmd == "devices")
        return devices();
    if (cmd == "fpga")
        return fpga(argc - 2, argv + 2);
    if (cmd == "get" || cmd == "set")
        return getSet(cmd == "set", argc - 2, argv + 2);
    if (cmd == "fault")
        return fault(argc - 2, argv + 2);
    if (cmd == "bus")
        return bus(argc - 2, argv + 2);
    if (cmd == "log")
        return showLog(argc - 2, argv + 2);
    if (cmd == "plant")
        return plant(argc - 2, argv + 2);
    if (cmd == "switch")
        return switchCmd(argc - 2, argv + 2);
    if (cmd == "reset")
        return simBoardReset() == 0 ? 0 : 1;
    if (cmd == "sps")
        return sps(argc - 2, argv + 2);
    if (cmd == "extamp")
        return extamp(argc - 2, argv + 2);
    if (cmd == "watchdog")
        return watchdog(argc - 2, argv + 2);
    if (cmd == "usb")
        return usb(argc - 2, argv + 2);
    // A name added to the list in wordsValid but given no branch above ends here.
    return usage();
}
