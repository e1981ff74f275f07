// Alarm cycle and mute decision.
#pragma once

// 250 ms alarm step: the hold-off test and the edge handlers.
void ScanAlarms();
// The edge handlers of each amplifier family's alarms, run by ScanAlarms
// after those every family has (the family rows, power/ampFamily.h).
void scanAmpAlarms_OSK();
void scanAmpAlarms_VASK();
void scanAmpAlarms_TREL();
// Every main-loop pass: folds the latched alarms and the global mute into
// the mute decision (rfMuteState, base/rfMute.h).
void SetAlarms();

// Tests: no scan run yet, no hold-off and nothing muted or held, as in a fresh process.
void alarmCycleResetForTest();
