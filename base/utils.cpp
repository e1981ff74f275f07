// Common utilities and the internal debug log.
#include "base/utils.h"

#include "platform/clock.h"
#include "platform/io.h"
#include "platform/paths.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr const char* kDebugLast = "/usr/share/VRL/log/internalDebugLast.log";
constexpr const char* kDebugOld = "/usr/share/VRL/log/internalDebugOld.log";
constexpr const char* kLinkLast = "/usr/share/VRL/www/TRN_Equip/Factory/internalDebugLast.log";
constexpr const char* kLinkOld = "/usr/share/VRL/www/TRN_Equip/Factory/internalDebugOld.log";
constexpr long kDebugRotateSize = 150000;

struct UtilsState {
    // Links of the factory pages, made once a run.
    uint8_t lastLinked = 0;
    uint8_t oldLinked = 0;
    // Calls in a row on which the two averages agreed; shared by all users.
    uint8_t stableCount = 0;
};

UtilsState& st()
{
    static UtilsState s;
    return s;
}

// Moves the nonzero entries of a history one place towards its end and puts
// `sample` in front.
void shiftHistory(uint32_t* hist, uint32_t len, uint32_t sample)
{
    // Runs from the far end so that no entry is overwritten before it has moved: {300, 200, 100,
    // 0} with 400 becomes {400, 300, 200, 100}. Zero marks an unfilled slot. len must be at least
    // 1.
    for (uint32_t i = len - 1; i-- > 0;) {
        if (hist[i] != 0)
            hist[i + 1] = hist[i];
    }
    hist[0] = sample;
}

uint32_t average(const uint32_t* hist, uint32_t len)
{
    uint64_t sum = 0;
    for (uint32_t i = 0; i < len; i++)
        sum += hist[i];
    return static_cast<uint32_t>(sum / len);
}

void writeInternalDebug(bool stamped, const char* format, va_list ap)
{
    char msg[256];
    vsnprintf(msg, sizeof msg, format, ap);
    FILE* f = ioFopen(kDebugLast, "a");
    if (!f)
        return;
    if (!st().lastLinked) {
        // Set before the attempt, so a link that fails is not tried again in this run.
        st().lastLinked = 1;
        if (ioSymlink(kDebugLast, kLinkLast) != 0) {
            // Already there from an earlier run, or no web folder.
        }
    }
    if (msg[0]) {
        if (stamped) {
            struct timespec now;
            clockGetTime(CLOCK_REALTIME, &now);
            time_t secs = now.tv_sec;
            struct tm tmv;
            localtime_r(&secs, &tmv);
            char when[32];
            asctime_r(&tmv, when);
            // Drop " YYYY\n": the blank, the year and the newline.
            size_t n = strlen(when);
            // "Tue Nov 14 22:13:20 2023\n" has 25 characters; cutting at 19 leaves the text up to
            // the seconds, ready for the milliseconds.
            when[n >= 6 ? n - 6 : 0] = 0;
            fprintf(f, "%s-%03lld: %s", when, static_cast<long long>(now.tv_nsec / 1000000), msg);
        } else {
            fputs(msg, f);
        }
    }
    // The position after an append is the file's length, and it must be taken before fclose.
    // fflush comes before fsync because fsync can't see bytes still in the stdio buffer.
    long pos = ftell(f);
    fflush(f);
    fsync(fileno(f));
    fclose(f);
    if (pos > kDebugRotateSize) {
        if (!st().oldLinked) {
            st().oldLinked = 1;
            if (ioSymlink(kDebugOld, kLinkOld) != 0) {
                // Already there from an earlier run, or no web folder.
            }
        }
        // The file is already closed, so the next call creates a new one under the old name. If
        // the rename fails, the log keeps growing and the next call tries again.
        if (ioRename(kDebugLast, kDebugOld) != 0)
            perror("Error in renaming file.");
    }
}

} // namespace

void utilsResetForTest()
{
    st() = UtilsState{};
}

uint32_t getCsNow(const struct timespec* ts)
{
    // Whole microseconds in 64 bits keep the product exact; the division drops the remainder, so
    // 12.345678 s gives 1234.
    uint64_t us = static_cast<uint64_t>(ts->tv_sec) * 1000000u + static_cast<uint64_t>(ts->tv_nsec) / 1000u;
    return static_cast<uint32_t>(us * 100u / 1000000u);
}

uint32_t getDeadlineCs(uint32_t offset)
{
    struct timespec now;
    clockGetTime(CLOCK_MONOTONIC, &now);
    return getCsNow(&now) + offset;
}

int checkDeadlineCs(int done, uint32_t deadline, int32_t* remaining)
{
    if (done)
        return 1;
    if (deadline == 0)
        return -1;
    // The unsigned difference read as signed survives the wrap: deadline 50 at now 4294967246
    // gives 100 left, not a huge negative number.
    int32_t left = static_cast<int32_t>(deadline - getDeadlineCs(0));
    if (remaining)
        *remaining = left;
    return left < 0 ? -1 : 0;
}

float roundHalfAwayF(float x)
{
    // Zero takes the second branch and gives -0, which compares equal to 0.
    return x > 0 ? floorf(x + 0.5f) : ceilf(x - 0.5f);
}

double roundHalfAway(double x)
{
    return x > 0 ? floor(x + 0.5) : ceil(x - 0.5);
}

int64_t truncToInt64(double d)
{
    if (std::isnan(d))
        return 0;
    // Converting NaN or a value outside the 64-bit range is undefined in C++, so those are caught
    // first. The limit lies a little inside 2^63, about 9.223e18, so values between the two
    // saturate as well.
    if (d >= 9.2e18)
        return INT64_MAX;
    if (d <= -9.2e18)
        return INT64_MIN;
    return static_cast<int64_t>(d);
}

int64_t roundAway(double d)
{
    return truncToInt64(roundHalfAway(d));
}

int32_t convLinToLogIndex(uint32_t x)
{
    // No power has no level; it reads as the smallest power there is (1),
    // which is also what the inverse gives for any level below it.
    if (x == 0)
        x = 1;
    return static_cast<int32_t>(roundHalfAway(100.0 * log10(x / 10.0)));
}

uint32_t convLogIndexToLin(int32_t i)
{
    double y = 10.0 * pow(10.0, i / 100.0);
    double step;
    if (i < 300)
        step = 1;
    else if (i < 400)
        step = 100;
    else if (i < 500)
        step = 1000;
    else if (i < 600)
        step = 10000;
    else if (i < 700)
        step = 500000;
    else
        return 1;
    uint32_t r = static_cast<uint32_t>(step * floor(y / step + 0.5));
    return r == 0 ? 1 : r;
}

char* formatTimestamp(const time_t* t, char* out)
{
    time_t when = t ? *t : clockWallSeconds();
    struct tm tmv;
    localtime_r(&when, &tmv);
    char text[80];
    snprintf(text, sizeof text, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d ", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
             tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    // The stamp is 20 characters with its closing blank, and the NUL makes 21; a longer year is
    // cut rather than written past the caller's buffer.
    snprintf(out, 21, "%.20s", text);
    return out;
}

void appendLineToFile(const char* path, const char* text)
{
    FILE* f = ioFopen(path, "a");
    if (!f)
        return;
    if (text && text[0]) {
        char stamp[21];
        fprintf(f, "%s %s \n", formatTimestamp(nullptr, stamp), text);
        fflush(f);
        fsync(fileno(f));
    }
    fclose(f);
}

int computeLinearRegression(uint32_t sample, uint32_t n, uint32_t* hist1, uint32_t* avg1, uint32_t* hist2,
                            uint32_t m)
{
    if (n == 0) {
        *avg1 = sample;
        return 0;
    }
    // A zero in the last slot means the history is still filling, and until then the sample itself
    // is the average. A zero sample is not shifted on, so the next one overwrites it.
    shiftHistory(hist1, n, sample);
    if (hist1[n - 1] == 0) {
        *avg1 = sample;
        return 0;
    }
    *avg1 = average(hist1, n);
    if (!hist2 || m == 0)
        return 0;
    shiftHistory(hist2, m, *avg1);
    if (hist2[m - 1] != 0) {
        // Signed 64-bit arithmetic keeps the difference right when the newest average is the
        // larger: 1500 - 2000 is -500, not a wrapped value.
        int64_t diff = static_cast<int64_t>(average(hist2, m)) - *avg1;
        if (diff >= -300 && diff <= 300) {
            // Held at its top so a long stable run never wraps back to 0.
            if (st().stableCount < UINT8_MAX)
                st().stableCount++;
            return st().stableCount > 7 ? 1 : 0;
        }
    }
    // Reached while hist2 is filling or when the stages differ too much. The returns above, taken
    // before the second stage, leave the shared count alone.
    st().stableCount = 0;
    return 0;
}

void writeInternalDebugLog(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    writeInternalDebug(true, format, ap);
    va_end(ap);
}

void writeInternalDebugRaw(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    writeInternalDebug(false, format, ap);
    va_end(ap);
}

char* peerTextForLog(const void* in, size_t n, char* out, size_t size)
{
    if (size == 0)
        return out;
    const auto* b = static_cast<const uint8_t*>(in);
    size_t k = 0;
    for (; k < n && k + 1 < size && b[k] != 0; k++)
        out[k] = b[k] < 0x20 || b[k] > 0x7E ? '?' : static_cast<char>(b[k]);
    out[k] = '\0';
    return out;
}
