// POSIX port of the local-time breakdown.
#include "platform/LocalTime.h"

#include <ctime>

namespace Korvane {

TLocalTime LocalTimeOf(std::chrono::system_clock::time_point Instant)
{
    using namespace std::chrono;
    const auto Seconds = floor<seconds>(Instant);
    const std::time_t Time = system_clock::to_time_t(time_point_cast<system_clock::duration>(Seconds));
    std::tm Parts {};
    // An instant the C library cannot break down gives the zeroed fields (1900-01-00).
    (void)::localtime_r(&Time, &Parts);
    TLocalTime Result;
    Result.Year = Parts.tm_year + 1900;
    Result.Month = Parts.tm_mon + 1;
    Result.Day = Parts.tm_mday;
    Result.Hour = Parts.tm_hour;
    Result.Minute = Parts.tm_min;
    Result.Second = Parts.tm_sec;
    Result.Millisecond = static_cast<int>(duration_cast<milliseconds>(Instant - Seconds).count());
    return Result;
}

} // namespace Korvane
