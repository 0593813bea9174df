// The local-time breakdown agrees with the C runtime's, which reads the same time zone.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "platform/LocalTime.h"

namespace Korvane {
namespace {

TEST(Win32LocalTime, AgreesWithTheRuntimeDownToTheMillisecond)
{
    using namespace std::chrono;
    struct TCase {
        int64_t UnixSeconds;
        int Millisecond;
    };
    const TCase Cases[] = {
        {1298970307, 250},  // 2011-03-01 09:05:07 UTC
        {951868799, 999},   // 2000-02-29 23:59:59 UTC, a leap day
        {1609459199, 0},    // the last second of 2020
        {1719792000, 1},    // summer, when a zone keeps daylight-saving time
        {0, 0},
    };
    for (const TCase& Case : Cases) {
        const system_clock::time_point Instant =
            system_clock::time_point(seconds(Case.UnixSeconds)) + milliseconds(Case.Millisecond);
        const std::time_t Time = static_cast<std::time_t>(Case.UnixSeconds);
        const std::tm* Parts = std::localtime(&Time);
        ASSERT_NE(Parts, nullptr);
        const TLocalTime Local = LocalTimeOf(Instant);
        EXPECT_EQ(Local.Year, Parts->tm_year + 1900) << Case.UnixSeconds;
        EXPECT_EQ(Local.Month, Parts->tm_mon + 1) << Case.UnixSeconds;
        EXPECT_EQ(Local.Day, Parts->tm_mday) << Case.UnixSeconds;
        EXPECT_EQ(Local.Hour, Parts->tm_hour) << Case.UnixSeconds;
        EXPECT_EQ(Local.Minute, Parts->tm_min) << Case.UnixSeconds;
        EXPECT_EQ(Local.Second, Parts->tm_sec) << Case.UnixSeconds;
        EXPECT_EQ(Local.Millisecond, Case.Millisecond) << Case.UnixSeconds;
    }
}

} // namespace
} // namespace Korvane
