// The exciter's nominal power against the range of the power on air, from
// each of its writers: the communication tables, the remote link's process
// data, the slave link and the configuration loads (a file, a preset and a
// USB configuration all pass the loader's elements). With a single
// amplifier it becomes the transmitter's nominal power, so it meets that
// item's range as well as its own; with external amplifiers its own alone.
#include "alarms/onStandby.h"
#include "comtab/comtab.h"
#include "ids/comtabResults.h"
#include "links/changeOver.h"
#include "links/remoteLtx.h"
#include "links/slaveLink.h"
#include "links/tableResponder.h"
#include "persist/xmlSection.h"

#include "Config/xmlLayout.h"
#include "Config/keys/hpaKeys.h"
#include "Config/keys/hwCodesKeys.h"
#include "Config/keys/logicaTxKeys.h"
#include "Config/keys/powerKeys.h"
#include "Config/keys/rfKeys.h"
#include "base/dbPool.h"
#include "hw/tests/boardFixture.h"
#include "power/ampFamily.h"
#include "power/hpaKeyHooks.h"
#include "power/powerManagement.h"
#include "power/powerKeyHooks.h"
#include "power/rfKeyHooks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// A first-family amplifier: 23.0 to 44.0 dBm on air, its exciter's
// analogue range 20.0 to 47.0 dBm (wider than the range its over-power
// comparator can be programmed and its loop locks in, which bounds it).
class NominalPowerWriters : public BoardFixture {
protected:
    void TearDown() override
    {
        releaseAmplifiersForTest();
        BoardFixture::TearDown();
    }
    void SetUp() override
    {
        BoardFixture::SetUp();
        // No derating in force, and no external amplifier in service, as in
        // a new process.
        powerManagementResetForTest();
        releaseAmplifiersForTest();
        setAmpFamily(0);
        setHpaDetected(1);
        setHpaMinPower(230);
        setHpaDriverLevel(440);
        setHpaMinPowerAn(200);
        setHpaMaxPowerAn(470);
        setAmplifierNumber(0);
        setTransmitterNominalPower(400, 0);
    }
};

uint32_t u16(int32_t level)
{
    return static_cast<uint32_t>(level) & 0xffffu;
}

TEST_F(NominalPowerWriters, EveryWriterMeetsTheRangeOfThePowerOnAir)
{
    struct Case {
        int32_t level;
        bool single, external; // taken with one amplifier, with external ones
    } cases[] = {
        {440, true, true},   // the top
        {230, true, true},   // the bottom
        {441, false, false}, // past the top, within the analogue limits
        {460, false, false}, // 2 dB past it
        {229, false, false}, // below the bottom
        {471, false, false}, // past the analogue top
        {199, false, false}, // below the analogue bottom
    };
    // Each writer's result code and the code of a value it refuses (the
    // links answer theirs); for a load 0 when the element was taken and 11
    // when the loader refused it with its line.
    struct Writer {
        const char* name;
        uint32_t refused;
        std::function<uint32_t(int32_t)> write;
    };
    const Writer writers[] = {
        {"communication table (5,6)", COMTAB_OUT_OF_RANGE, [](int32_t v) { return COMTAB_WriteElement(5, 6, u16(v)); }},
        {"remote link process data (3,2)", COMTAB_REFUSED,
         [](int32_t v) { return static_cast<uint32_t>(TR_WriteElement(remoteLtxTableSet(0), 3, 2, u16(v))); }},
        {"slave link (6,2)", COMTAB_REFUSED,
         [](int32_t v) { return static_cast<uint32_t>(TR_WriteElement(slaveTableSet(), 6, 2, u16(v))); }},
        {"configuration load", COMTAB_OUT_OF_RANGE,
         [](int32_t v) {
             std::string text = std::to_string(v);
             size_t before = book().size();
             xmlApplySectionKey(XS_POWER_MANAGEMENT, nullptr, "Exciter_nominal_power", text.c_str());
             std::string line = "element Exciter_nominal_power \"" + text + "\" refused, the value held is kept";
             return book().find(line, before) != std::string::npos ? COMTAB_OUT_OF_RANGE : COMTAB_OK;
         }},
    };
    for (uint32_t amplifiers : {0u, 1u}) {
        for (const Writer& w : writers) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(w.name) + ", " + std::to_string(amplifiers) + " external, level " +
                             std::to_string(c.level));
                setAmplifierNumber(0);
                setTransmitterNominalPower(400, 0);
                setExciterNominalPower(400, 0);
                setAmplifierNumber(amplifiers);
                bool taken = amplifiers == 0 ? c.single : c.external;
                EXPECT_EQ(w.write(c.level), taken ? COMTAB_OK : w.refused);
                int32_t exciter = taken ? c.level : 400;
                EXPECT_EQ(getExciterNominalPower(), exciter);
                EXPECT_EQ(getDriverPower(), exciter);
                // A single amplifier's transmitter power follows what was
                // taken; another one's is its own.
                EXPECT_EQ(static_cast<int16_t>(getTransmitterNominalPower()), amplifiers == 0 ? exciter : 400);
            }
        }
    }
}

// With external amplifiers the transmitter's nominal power is their output
// (what (6,1) shows), bounded by the exciter's amplifier only where the
// family bounds it by its amplifier; the exciter's own range is its
// amplifier's analogue limits, or where the amplifier gives none (a compact
// unit) the range its driver power is held to, and a start-up brings a
// stored power outside it to the nearest edge.
TEST_F(NominalPowerWriters, ExternalAmplifiersTakeTheirOutputAndTheExcitersOwnRange)
{
    struct Case {
        const char* unit;
        uint32_t family;
        int32_t minAn, maxAn;
        int32_t exciterLow, exciterHigh; // the exciter's range
        int32_t txOutside;               // a transmitter power past its amplifier
        bool txOutsideTaken;             // taken with external amplifiers
    } cases[] = {
        {"first family", 0, 200, 470, 230, 440, 640, true},
        {"compact", 1, 0, 0, 480, 615, 640, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        setAmpFamily(c.family);
        setHpaMinPower(c.family == 1 ? 480 : 230);
        setHpaDriverLevel(c.family == 1 ? 615 : 440);
        setTxMaxNomPower(c.family == 1 ? 615 : 440);
        setHpaMinPowerAn(c.minAn);
        setHpaMaxPowerAn(c.maxAn);
        setAmplifierNumber(0);
        setTransmitterNominalPower(static_cast<uint32_t>(c.exciterLow), 0);
        EXPECT_EQ(COMTAB_WriteElement(5, 1, u16(c.txOutside)), COMTAB_OUT_OF_RANGE) << "one amplifier";
        setAmplifierNumber(1);
        EXPECT_EQ(COMTAB_WriteElement(5, 1, u16(c.txOutside)), c.txOutsideTaken ? COMTAB_OK : COMTAB_OUT_OF_RANGE);
        EXPECT_EQ(getDriverPower(), c.exciterLow) << "the transmitter's power drives nothing";
        for (int32_t v : {c.exciterLow, c.exciterHigh, c.exciterLow - 1, c.exciterHigh + 1}) {
            bool taken = v >= c.exciterLow && v <= c.exciterHigh;
            EXPECT_EQ(COMTAB_WriteElement(5, 6, u16(v)), taken ? COMTAB_OK : COMTAB_OUT_OF_RANGE) << v;
        }
        EXPECT_EQ(getDriverPower(), c.exciterHigh);
        // A stored power below the range (the section's default on an
        // amplifier whose range lies above it) and one above it.
        for (int32_t stored : {c.exciterLow - 200, c.exciterHigh + 30}) {
            setExciterNominalPower(u16(stored), 0);
            clampExciterNominalPower();
            int32_t edge = stored < c.exciterLow ? c.exciterLow : c.exciterHigh;
            EXPECT_EQ(getExciterNominalPower(), edge) << stored;
            EXPECT_EQ(getDriverPower(), edge) << stored;
        }
    }
}

// The compact units' amplifier carries no identity to detect: its range
// comes with its supplies and bounds the driver power all the same.
TEST_F(NominalPowerWriters, TheCompactUnitsDriverPowerIsBoundWithNoAmplifierDetected)
{
    setAmpFamily(1);
    setHpaDetected(0);
    setHpaMinPower(480);
    setHpaDriverLevel(615);
    setTxMaxNomPower(615);
    setHpaMinPowerAn(0);
    setHpaMaxPowerAn(0);
    setTransmitterNominalPower(500, 0);
    EXPECT_EQ(COMTAB_WriteElement(5, 6, 616), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(getDriverPower(), 500);
    EXPECT_EQ(COMTAB_WriteElement(5, 6, 615), COMTAB_OK);
    EXPECT_EQ(getDriverPower(), 615);
    // The driver power's own item, as every writer by its key meets it.
    EXPECT_EQ(driverPowerInRange(616), 0);
    EXPECT_EQ(driverPowerInRange(615), 1);
}

// The driver power a load (a configuration, a preset or a USB configuration)
// holds is not put on air, nor refused: at the load's end the driver power
// in force is the exciter's nominal power less the derating, as at start-up,
// with the nominal power the load holds or the one held.
TEST_F(NominalPowerWriters, ALoadPutsTheNominalPowerLessTheDeratingInForce)
{
    struct Case {
        const char* driverPower; // the file's driver_power
        const char* exciter;     // the file's Exciter_nominal_power, or none
        int32_t inForce;
    } cases[] = {
        {"440", "400", 400},   // the held nominal power: its driver power stays
        {"440", nullptr, 400}, // no nominal power in the file
        {"32767", "300", 300}, // a new one, the driver power past every top
        {"-5", "430", 430},
    };
    for (uint32_t amplifiers : {0u, 1u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(amplifiers) + " external, " + c.driverPower);
            setAmplifierNumber(amplifiers);
            takeAmplifiersIntoService();
            setExciterNominalPower(400, 0);
            ASSERT_EQ(getDriverPower(), 400);
            size_t before = book().size();
            beginPowerLoad();
            xmlApplySectionKey(XS_OUTPUT, nullptr, "driver_power", c.driverPower);
            EXPECT_EQ(getDriverPower(), 400) << "nothing on air while the load runs";
            if (c.exciter)
                xmlApplySectionKey(XS_POWER_MANAGEMENT, nullptr, "Exciter_nominal_power", c.exciter);
            endPowerLoad();
            EXPECT_EQ(book().find("refused", before), std::string::npos);
            EXPECT_EQ(getDriverPower(), c.inForce);
            EXPECT_EQ(readDbAreaCell(CELL_DRIVER_POWER), static_cast<uint32_t>(c.inForce));
        }
    }
}

// On air, a load that moves the power runs as a power change; one that
// moves nothing starts none.
TEST_F(NominalPowerWriters, OnAirOnlyALoadThatMovesThePowerIsAPowerChange)
{
    setTxOnState(1);
    for (const char* exciter : {"400", "350"}) {
        SCOPED_TRACE(exciter);
        LogicaTx_SetTxStatus(0);
        beginPowerLoad();
        xmlApplySectionKey(XS_OUTPUT, nullptr, "driver_power", "440");
        xmlApplySectionKey(XS_POWER_MANAGEMENT, nullptr, "Exciter_nominal_power", exciter);
        endPowerLoad();
        bool moved = std::string(exciter) != "400";
        EXPECT_EQ(LogicaTx_IsPowerChanging(), moved ? 1 : 0);
        EXPECT_EQ(getDriverPower(), moved ? 350 : 400);
    }
}

// The amplifiers that bound a write are the ones in service, those the unit
// started with: Amplifier_number written since then bounds nothing. And no
// writer takes the power chain (the nominal power with the power offsets)
// past the exciter's top: each refuses with its own code, the links with
// theirs, a load with its line.
TEST_F(NominalPowerWriters, NoWriterTakesTheChainPastTheTop)
{
    setAmplifierNumber(0);
    takeAmplifiersIntoService();
    setTransmitterNominalPower(440, 0);
    ASSERT_EQ(getDriverPower(), 440);
    EXPECT_EQ(COMTAB_WriteElement(3, 5, 1), COMTAB_OK);
    EXPECT_EQ(amplifiersInService(), 0);
    EXPECT_EQ(COMTAB_WriteElement(5, 6, 460), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(COMTAB_WriteElement(5, 1, 460), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(getDriverPower(), 440);

    // At the top the offsets cannot rise, from any writer; below it they
    // can, as far as the top.
    EXPECT_EQ(COMTAB_WriteElement(5, 9, 1), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(COMTAB_WriteElement(5, 10, 1), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(TR_WriteElement(remoteLtxTableSet(0), 3, 3, 30), COMTAB_REFUSED);
    EXPECT_EQ(TR_WriteElement(remoteLtxTableSet(0), 3, 4, 10), COMTAB_REFUSED);
    EXPECT_EQ(TR_WriteElement(slaveTableSet(), 6, 3, 30), COMTAB_REFUSED);
    size_t before = book().size();
    xmlApplySectionKey(XS_FACTORY, nullptr, "driver_power_offset", "30");
    EXPECT_NE(book().find("element driver_power_offset \"30\" refused", before), std::string::npos);
    EXPECT_EQ(getDriverPowerOffset(), 0);
    EXPECT_EQ(getPowerOffsetFine(), 0);
    EXPECT_EQ(COMTAB_WriteElement(5, 9, u16(-30)), COMTAB_OK);
    EXPECT_EQ(COMTAB_WriteElement(5, 10, 10), COMTAB_OK);
    EXPECT_EQ(COMTAB_WriteElement(5, 9, u16(-10)), COMTAB_OK);
    EXPECT_EQ(COMTAB_WriteElement(5, 9, u16(-9)), COMTAB_OUT_OF_RANGE) << "44.0 dBm + 0.1 dB";
    EXPECT_EQ(COMTAB_WriteElement(5, 9, 31), COMTAB_OUT_OF_RANGE) << "past the offset's own range";
    // With the offsets at +1.0 dB, the power rises only as far as the top
    // less them.
    EXPECT_EQ(COMTAB_WriteElement(5, 1, 430), COMTAB_OK);
    EXPECT_EQ(COMTAB_WriteElement(5, 9, 0), COMTAB_OK);
    EXPECT_EQ(COMTAB_WriteElement(5, 1, 431), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(COMTAB_WriteElement(5, 6, 431), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(COMTAB_WriteElement(5, 1, 420), COMTAB_OK);
    EXPECT_EQ(getDriverPower(), 420);

    // Taken into service at a start, the external amplifier's output is the
    // transmitter's power; the exciter keeps its top.
    EXPECT_EQ(COMTAB_WriteElement(5, 10, 0), COMTAB_OK);
    EXPECT_EQ(COMTAB_WriteElement(5, 1, 440), COMTAB_OK);
    takeAmplifiersIntoService();
    EXPECT_EQ(amplifiersInService(), 1);
    EXPECT_EQ(COMTAB_WriteElement(5, 1, 640), COMTAB_OK);
    EXPECT_EQ(COMTAB_WriteElement(5, 6, 441), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(COMTAB_WriteElement(5, 6, 440), COMTAB_OK);
    EXPECT_EQ(getDriverPower(), 440);
}

// The output frequency moves the power on air by the band-edge offsets'
// share (second and third families): no frequency writer takes the power
// chain past the top or lower below the bottom, as no offset writer does;
// each refuses. A load's frequency is the channel it must radiate: at the
// load's end its nominal power goes to the nearest one whose chain the
// range holds, with a line.
TEST_F(NominalPowerWriters, NoFrequencyWriterNorLoadTakesTheChainOutOfTheRange)
{
    setAmpFamily(2);
    setHpaBand(87500000, 108000000);
    setOutputRFfrequency(98000000, 0);
    setAmplifierNumber(0);
    takeAmplifiersIntoService();
    setTransmitterNominalPower(440, 0);
    ASSERT_EQ(COMTAB_WriteElement(5, 18, 30), COMTAB_OK) << "nothing at 98 MHz";
    EXPECT_EQ(COMTAB_WriteElement(5, 11, 107900000), COMTAB_OUT_OF_RANGE) << "+2.9 dB past the top";
    // 30 x 333 kHz / 10 MHz = 0.999: nothing at 0.1 dB steps; 334 kHz is 0.1 dB.
    EXPECT_EQ(COMTAB_WriteElement(5, 11, 98333500), COMTAB_OK);
    EXPECT_EQ(COMTAB_WriteElement(5, 12, 500), COMTAB_OUT_OF_RANGE) << "98.334 MHz";
    EXPECT_EQ(COMTAB_WriteElement(5, 12, u16(-500) | 0xffff0000u), COMTAB_OK);
    EXPECT_EQ(COMTAB_WriteElement(14, 20, 1000), COMTAB_OUT_OF_RANGE) << "98.3345 MHz";
    EXPECT_EQ(COMTAB_WriteElement(14, 20, 999), COMTAB_OK);
    EXPECT_EQ(COMTAB_WriteElement(5, 12, 0), COMTAB_OUT_OF_RANGE) << "98.334499 MHz";
    EXPECT_EQ(COMTAB_WriteElement(5, 12, 501), COMTAB_OUT_OF_RANGE) << "the offset's own range";
    EXPECT_EQ(COMTAB_WriteElement(14, 20, 0), COMTAB_OK);
    EXPECT_EQ(COMTAB_WriteElement(5, 12, 0), COMTAB_OK);
    EXPECT_EQ(getOutputRFfrequency(), 98333500u);
    EXPECT_EQ(COMTAB_WriteElement(5, 11, 87600000), COMTAB_OK) << "the other edge moves nothing";
    EXPECT_EQ(COMTAB_WriteElement(5, 1, 412), COMTAB_OK);
    EXPECT_EQ(COMTAB_WriteElement(5, 11, 107900000), COMTAB_OUT_OF_RANGE) << "41.2 dBm + 2.9 dB";
    EXPECT_EQ(COMTAB_WriteElement(5, 1, 411), COMTAB_OK);
    EXPECT_EQ(COMTAB_WriteElement(5, 11, 107900000), COMTAB_OK) << "41.1 dBm + 2.9 dB: the top";

    // At the bottom a negative edge offset: a frequency that takes the chain
    // lower is refused, one that heads back is taken.
    EXPECT_EQ(COMTAB_WriteElement(5, 11, 98000000), COMTAB_OK);
    EXPECT_EQ(COMTAB_WriteElement(5, 1, 230), COMTAB_OK);
    ASSERT_EQ(COMTAB_WriteElement(5, 18, u16(-30)), COMTAB_OK);
    EXPECT_EQ(COMTAB_WriteElement(5, 11, 107900000), COMTAB_OUT_OF_RANGE) << "-2.9 dB below the bottom";
    EXPECT_EQ(COMTAB_WriteElement(5, 11, 98000000), COMTAB_OK);
    EXPECT_EQ(getOutputRFfrequency(), 98000000u);

    // Loads: the frequency of a file, with and without its power.
    struct Case {
        const char* what;
        int32_t held;       // the nominal power before the load
        int16_t last;       // (5,18)
        const char* power;  // the file's Exciter_nominal_power, or none
        int32_t set;        // the nominal power after the load
    } cases[] = {
        {"bottom, -3.0 dB at the last edge", 230, -30, nullptr, 259},
        {"top, +3.0 dB at the last edge", 440, 30, nullptr, 411},
        {"top, with a power that fits", 440, 30, "400", 400},
        {"top, with a power that does not", 300, 30, "440", 411},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setOutputRFfrequency(98000000, 0);
        setPowerOffsetLastFreq(0);
        setTransmitterNominalPower(u16(c.held), 0);
        setPowerOffsetLastFreq(u16(c.last));
        size_t before = book().size();
        beginStoredFrequencyLoad();
        beginPowerLoad();
        xmlApplySectionKey(XS_OUTPUT, nullptr, "output_RFfrequency", "107900000");
        if (c.power)
            xmlApplySectionKey(XS_POWER_MANAGEMENT, nullptr, "Exciter_nominal_power", c.power);
        endStoredFrequencyLoad();
        endPowerLoad();
        EXPECT_EQ(getOutputRFfrequency(), 107900000u);
        EXPECT_EQ(static_cast<int16_t>(getTransmitterNominalPower()), c.set);
        EXPECT_EQ(static_cast<int16_t>(getExciterNominalPower()), c.set);
        EXPECT_EQ(getDriverPower(), c.set);
        bool moved = c.set != (c.power ? std::stoi(c.power) : c.held);
        EXPECT_EQ(book().find("dBm set: with its offsets at 107.900000 Mhz", before) != std::string::npos, moved);
    }
}

// The derating override becomes the derating in force: no writer of it
// takes the power chain below the exciter's bottom (each refuses with its
// link's code and nothing is written), and while it is in force no writer
// of the power or the offsets takes the chain there either. A value that
// takes no more off than the derating in force is taken.
TEST_F(NominalPowerWriters, NoDeratingTakesTheChainBelowTheBottom)
{
    struct Writer {
        const char* name;
        const TableSet* (*set)();
        uint8_t table, element;
    } writers[] = {
        {"remote link process data (3,5)", [] { return remoteLtxTableSet(0); }, 3, 5},
        {"change-over (6,15)", changeOverTableSet, 6, 15},
        {"slave link (6,5)", slaveTableSet, 6, 5},
    };
    struct Case {
        uint32_t override;
        bool taken;
        int32_t driver; // the driver power in force after it
    } cases[] = {
        {70, true, 230},   // to the bottom, 30.0 - 7.0 dB
        {71, false, 230},  // 0.1 dB below it
        {999, false, 230}, // the most the row takes
        {30, true, 270},   {0, true, 300}, {71, false, 300}, {999, false, 300},
    };
    for (const Writer& w : writers) {
        setTransmitterNominalPower(300, 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(w.name) + " := " + std::to_string(c.override));
            uint16_t before = getDeratingOverride();
            EXPECT_EQ(TR_WriteElement(w.set(), w.table, w.element, c.override), c.taken ? COMTAB_OK : COMTAB_REFUSED);
            EXPECT_EQ(getDeratingOverride(), c.taken ? c.override : before);
            EXPECT_EQ(getDriverPower(), c.driver);
        }
    }

    // At the bottom by the override: the power and the offsets may not take
    // the chain lower, from any writer; they may raise it.
    ASSERT_EQ(TR_WriteElement(remoteLtxTableSet(0), 3, 5, 70), COMTAB_OK);
    ASSERT_EQ(getDriverPower(), 230);
    EXPECT_EQ(COMTAB_WriteElement(5, 1, 299), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(COMTAB_WriteElement(5, 6, 299), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(COMTAB_WriteElement(5, 9, u16(-1)), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(COMTAB_WriteElement(5, 10, u16(-1)), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(TR_WriteElement(remoteLtxTableSet(0), 3, 3, u16(-30)), COMTAB_REFUSED);
    EXPECT_EQ(TR_WriteElement(slaveTableSet(), 6, 3, u16(-30)), COMTAB_REFUSED);
    EXPECT_EQ(getDriverPower(), 230);
    EXPECT_EQ(COMTAB_WriteElement(5, 1, 320), COMTAB_OK);
    EXPECT_EQ(getDriverPower(), 250);
    // Raised 2.0 dB, the offsets may take 2.0 dB off, the override 2.0 dB more.
    EXPECT_EQ(COMTAB_WriteElement(5, 9, u16(-20)), COMTAB_OK);
    EXPECT_EQ(COMTAB_WriteElement(5, 10, u16(-1)), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(TR_WriteElement(changeOverTableSet(), 6, 15, 71), COMTAB_REFUSED);
    EXPECT_EQ(COMTAB_WriteElement(5, 9, 0), COMTAB_OK);
    EXPECT_EQ(TR_WriteElement(changeOverTableSet(), 6, 15, 90), COMTAB_OK);
    EXPECT_EQ(getDriverPower(), 230);
    EXPECT_EQ(TR_WriteElement(changeOverTableSet(), 6, 15, 0), COMTAB_OK);
    EXPECT_EQ(getDriverPower(), 320);
}

// With one amplifier a write of the exciter's power publishes the
// transmitter's with its linear value (5,19).
TEST_F(NominalPowerWriters, TheExcitersPowerPublishesTheTransmittersLinearValue)
{
    EXPECT_EQ(COMTAB_WriteElement(5, 6, 300), COMTAB_OK);
    EXPECT_EQ(static_cast<int16_t>(readDbAreaCell(CELL_TRANSMITTER_NOMINAL_POWER)), 300);
    EXPECT_EQ(readDbAreaCell(5, 19), 10000u) << "30.0 dBm: 1 W in 0.1 mW";
}

} // namespace
