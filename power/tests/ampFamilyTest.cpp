// The amplifier family and model rows: every row complete, every model in a
// family that exists, and the rows in force following the stored codes.
#include "power/ampFamily.h"

#include "Config/StrutturaDati.h"
#include "Config/keyTable.h"
#include "Config/keys/hpaKeys.h"
#include "Config/keys/hwCodesKeys.h"
#include "Config/keys/keyIds.h"
#include "hw/ampBoard.h"
#include "hw/ioExpanders.h"
#include "testing/sandboxTest.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

namespace {

// A family row acts through every entry: a null one would be called.
void expectComplete(const AmpFamily& f)
{
    SCOPED_TRACE(f.name ? f.name : "(no name)");
    EXPECT_NE(f.name, nullptr);
    EXPECT_NE(f.init, nullptr);
    EXPECT_NE(f.controlLoop, nullptr);
    EXPECT_NE(f.calcOverPowerThreshold, nullptr);
    EXPECT_NE(f.calcRefPowerThreshold, nullptr);
    EXPECT_NE(f.scanAlarms, nullptr);
    EXPECT_GE(f.apcDacScale, 0.0);
    // A fixed SMS unit type has its test-SMS form; none: both by the cabinet.
    EXPECT_EQ(f.smsUnitType == nullptr, f.smsTestUnitType0dBm == nullptr);
    // The only keys a family restores from the output section, or none.
    EXPECT_TRUE(f.lastValidDriveKey == KEY_LastValidVdac || f.lastValidDriveKey == KEY_LastValidHpsVout ||
                f.lastValidDriveKey == KEY_COUNT)
        << f.lastValidDriveKey;
}

void expectComplete(const HpaModel& m)
{
    EXPECT_NE(m.fanControl, nullptr);
    EXPECT_NE(m.driveStartValues, nullptr);
    EXPECT_NE(m.readAdcChannel, nullptr);
    EXPECT_NE(m.measureTemperature, nullptr);
    EXPECT_NE(m.cabinet2U, nullptr);
    EXPECT_GE(m.detectorSlope.forward, 0.0);
    EXPECT_GE(m.detectorSlope.reflected, 0.0);
    EXPECT_GE(m.thresholdScale.forward, 0.0);
    EXPECT_GE(m.thresholdScale.reflected, 0.0);
    EXPECT_GT(m.refThresholdDivisor, 0.0);
    EXPECT_GT(m.adcVoltsPerCount, 0.0);
    EXPECT_GE(m.finalAmpsPerVolt, 0.0);
    EXPECT_LE(m.loopLockBand, m.loopUnlockBand);
}

void expectComplete(const AmpBoard& b)
{
    EXPECT_NE(b.configureFanController, nullptr);
    for (const AmpExpanderInit* e : {b.expanders, b.expandersHps3}) {
        ASSERT_NE(e, nullptr);
        EXPECT_LE(e->count, std::size(e->writes));
    }
}

TEST(AmpFamilyRows, EveryFamilyAndModelRowIsComplete)
{
    std::set<uint32_t> codes;
    for (const AmpFamily& f : kAmpFamilies) {
        expectComplete(f);
        EXPECT_TRUE(codes.insert(f.code).second) << "family code " << f.code << " twice";
        EXPECT_EQ(&ampFamilyOf(f.code), &f);
    }
    // A code of no known family still gets a row that can be acted through.
    const AmpFamily& none = ampFamilyOf(0xFF);
    expectComplete(none);
    EXPECT_EQ(codes.count(none.code), 0u);

    codes.clear();
    for (const HpaModel& m : kHpaModels) {
        SCOPED_TRACE("model " + std::to_string(m.code));
        EXPECT_TRUE(codes.insert(m.code).second) << "model code " << m.code << " twice";
        EXPECT_EQ(&hpaModelOf(m.code), &m);
        expectComplete(m);
        // The model has its own board row, and it is complete.
        EXPECT_EQ(ampBoardOf(m.code).model, m.code);
        expectComplete(ampBoardOf(m.code));
        // The model's family is one of the rows, not the row of no family.
        EXPECT_EQ(ampFamilyOf(m.family).code, m.family);
    }
    // Every board row is a model's.
    for (const AmpBoard& b : kAmpBoards)
        EXPECT_EQ(hpaModelOf(b.model).code, b.model);
    // Every family has a model.
    for (const AmpFamily& f : kAmpFamilies) {
        bool found = false;
        for (const HpaModel& m : kHpaModels)
            found = found || m.family == f.code;
        EXPECT_TRUE(found) << f.name;
    }
}

// What a model's family reads of it is there: a family that works its
// thresholds from detector counts has models with detector scales and
// moving-mean thresholds; one that works them from the calibration tables
// reads the forward and temperature signals of the first family's board.
TEST(AmpFamilyRows, EachModelHoldsWhatItsFamilyReads)
{
    for (const HpaModel& m : kHpaModels) {
        SCOPED_TRACE("model " + std::to_string(m.code));
        if (ampFamilyOf(m.family).thresholdsByCalibration) {
            EXPECT_GE(m.adcSignals[AMP_ADC_FWD - AMP_ADC_FWD], 0);
            EXPECT_GE(m.adcSignals[AMP_ADC_TEMP - AMP_ADC_FWD], 0);
        } else {
            EXPECT_GT(m.detectorSlope.forward, 0.0);
            EXPECT_GT(m.detectorSlope.reflected, 0.0);
            EXPECT_GT(m.thresholdScale.forward, 0.0);
            EXPECT_GT(m.thresholdScale.reflected, 0.0);
            EXPECT_GT(m.meanThresholds.jump, 0);
            EXPECT_GT(m.meanThresholds.ceiling, 0);
        }
    }
}

class AmpFamilyInForce : public SandboxTest {
protected:
    AmpFamilyInForce() : SandboxTest(0) {}
};

// The rows in force, the model's board row too, are those of the codes the
// image holds when asked: a code stored by its setter or by the key engine
// (as a configuration write stores it), or put back by a cleared image, is
// seen by the very next call, with nothing else called.
TEST_F(AmpFamilyInForce, RowsFollowTheStoredCodesAtOnce)
{
    EXPECT_EQ(&ampFamily(), &kAmpFamilies[0]);
    EXPECT_EQ(&hpaModel(), &kHpaModels[0]);
    EXPECT_EQ(&ampBoard(), &kAmpBoards[0]);

    const struct {
        uint32_t model, family;
        bool byEngine; // stored through the key engine, not the setters
    } kSteps[] = {{4, 1, false}, {5, 2, true}, {99, 9, false}, {2, 0, true}, {3, 1, false}};
    for (const auto& s : kSteps) {
        if (s.byEngine) {
            cfgSetElement(cfgRow_HpaModelCode, 0, s.model);
            cfgSetElement(cfgRow_PsuTypeCode, 0, s.family);
        } else {
            setHpaModelCode(s.model);
            setAmpFamily(s.family);
        }
        EXPECT_EQ(&hpaModel(), &hpaModelOf(s.model)) << s.model;
        EXPECT_EQ(&ampBoard(), &ampBoardOf(s.model)) << s.model;
        EXPECT_EQ(&ampFamily(), &ampFamilyOf(s.family)) << s.family;
    }
    systemImageResetForTest();
    EXPECT_EQ(&ampFamily(), &kAmpFamilies[0]);
    EXPECT_EQ(&hpaModel(), &kHpaModels[0]);
    EXPECT_EQ(&ampBoard(), &kAmpBoards[0]);
}

} // namespace
