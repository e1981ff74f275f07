#include "testing/unitOnAir.h"

#include "Config/keys/alarmsKeys.h"
#include "hw/spiConverters.h"
#include "ids/alarmIds.h"

#include "testing/testSupport.h"

#include <gtest/gtest.h>

bool pressUnitKey(const std::string& root, const char* code, const std::string& bookLine)
{
    return pressUnitKey(root, code, bookLine, scaledMs(5000), testWaitWatch());
}

void expectEachTripReadAsItsOwnAlarm(bool reflectedFalls, const std::function<void(int ms)>& runFor)
{
    struct Trip {
        const char* what;
        int32_t dac;
        uint16_t trip, clear;
        uint8_t fwd, ref;
    };
    uint16_t refTrip = reflectedFalls ? 0xFFFF : 0;
    const Trip trips[] = {{"forward", 1, 0, 0xFFFF, 1, 0},
                          {"reflected", 2, refTrip, static_cast<uint16_t>(0xFFFF - refTrip), 0, 1}};
    for (const Trip& t : trips) {
        runFor(3000);
        EXPECT_EQ(plantQuantity("tripped"), "0") << "before the " << t.what << " trip";
        EXPECT_EQ(getAlarmInput(ALARM_HPA_FWD_POWER), 0) << "before the " << t.what << " trip";
        EXPECT_EQ(getAlarmInput(ALARM_HPA_REF_POWER), 0) << "before the " << t.what << " trip";
        setDacOutput(t.trip, t.dac);
        runFor(1200);
        EXPECT_EQ(plantQuantity("tripped"), t.fwd ? "1" : "2") << t.what;
        EXPECT_EQ(getAlarmInput(ALARM_HPA_FWD_POWER), t.fwd) << t.what;
        EXPECT_EQ(getAlarmInput(ALARM_HPA_REF_POWER), t.ref) << t.what;
        setDacOutput(t.clear, t.dac);
    }
}
