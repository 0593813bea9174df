// POSIX port of the local-time breakdown.
#include "platform/LocalTime.h"

#include <ctime>

namespace Korvane {

TLocalTime LocalTimeOf(std::chrono::system_clock::time_point Instant)
{
    using namespace std::chrono;
    const auto Seconds = floor<seconds>(Instant);
    const std::time_t Time = system_clock::to_time_t(time_point_cast<system_clock::duration>(Seconds));
    // The C library breaks an instant down under a lock of its own, which threads that
    // journal at once would queue on; each thread keeps the breakdown of its last second.
    // The zone's offset changes only on a whole second, so the cache never goes stale.
    thread_local std::time_t CachedTime = -1;
    thread_local std::tm CachedParts {};
    if (Time != CachedTime) {
        std::tm Fresh {};
        // An instant the C library cannot break down gives the zeroed fields (1900-01-00).
        (void)::localtime_r(&Time, &Fresh);
        CachedParts = Fresh;
        CachedTime = Time;
    }
    const std::tm& Parts = CachedParts;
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
