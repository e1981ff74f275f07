// Common utilities: the hundredths deadline clock, rounding, the
// logarithmic power index, a two-stage moving average, time stamps and the
// internal debug log. Byte-order packing is platform/byteOrder.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// Hundredths of a second of a time stamp, kept in 32 bits (wraps after about
// 497 days; deadlines are compared by signed difference, so the wrap is
// harmless for deadlines shorter than about 248 days).
uint32_t getCsNow(const struct timespec* ts);
// CLOCK_MONOTONIC now in hundredths plus `offset` (100 = 1 s).
uint32_t getDeadlineCs(uint32_t offset);
// 1 at once when `done` is non-zero; -1 when `deadline` is 0 (none) or has
// passed; 0 while now is at or before it. `remaining` (optional) receives
// deadline - now whenever the clock was read.
int checkDeadlineCs(int done, uint32_t deadline, int32_t* remaining);

float roundHalfAwayF(float x);
double roundHalfAway(double x);
// A double as a 64-bit integer, truncated, saturating far outside the range
// (NaN gives 0); the caller keeps the low bits its width holds.
int64_t truncToInt64(double d);
// Rounded half away from zero, then as truncToInt64.
int64_t roundAway(double d);

// Logarithmic index, 100 steps a decade, index 0 = 10 (a power in 0.1 mW
// becomes a level in 0.1 dBm and back).
int32_t convLinToLogIndex(uint32_t x);
uint32_t convLogIndexToLin(int32_t i);

// Local time of `*t` (now when null) as "YYYY-MM-DD hh:mm:ss " into `out`
// (at least 21 bytes). Returns `out`.
char* formatTimestamp(const time_t* t, char* out);
// Appends "<time stamp> <text> \n" to the file and syncs it; nothing calls it.
void appendLineToFile(const char* path, const char* text);

// Moving average of `n` samples in `hist1` into `*avg1`, optionally followed
// by an average of `m` first-stage averages in `hist2`. Returns 1 once the
// two stages agreed within 300 on more than seven calls in a row, else 0.
int computeLinearRegression(uint32_t sample, uint32_t n, uint32_t* hist1, uint32_t* avg1, uint32_t* hist2,
                            uint32_t m);

// A peer's text made safe for a log line: up to `n` bytes of `in` (ending
// at a NUL), each control character and byte above 0x7E replaced by '?', so
// a peer can neither break a line nor forge one. `out` (of `size` bytes)
// ends with a NUL; returns `out`.
char* peerTextForLog(const void* in, size_t n, char* out, size_t size);

// The internal debug log kept for factory diagnosis (rotated above 150000
// bytes). The first writes a time-stamped message, the second raw text;
// neither adds a newline.
void writeInternalDebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void writeInternalDebugRaw(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The module as a fresh process has it: the factory pages' links not yet
// made (tests).
void utilsResetForTest();
