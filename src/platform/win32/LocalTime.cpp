// Windows port of the local-time breakdown: the instant as a FILETIME, turned into the
// local time of the system's time zone with that zone's rules for the instant's year.
#include "platform/LocalTime.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>

namespace Korvane {

namespace {

// 100-nanosecond intervals from 1601-01-01 (FILETIME's epoch) to 1970-01-01.
constexpr int64_t UnixEpochAsFileTime = 116444736000000000;

} // namespace

TLocalTime LocalTimeOf(std::chrono::system_clock::time_point Instant)
{
    using namespace std::chrono;
    using TTicks = duration<int64_t, std::ratio<1, 10000000>>;
    const int64_t Ticks = floor<TTicks>(Instant.time_since_epoch()).count() + UnixEpochAsFileTime;
    TLocalTime Result;
    // An instant before 1601 cannot be broken down and gives the zeroed fields.
    if (Ticks < 0)
        return Result;
    FILETIME Utc {};
    Utc.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(Ticks) & 0xFFFFFFFFu);
    Utc.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(Ticks) >> 32);
    SYSTEMTIME UtcParts {};
    SYSTEMTIME Parts {};
    if (!::FileTimeToSystemTime(&Utc, &UtcParts) || !::SystemTimeToTzSpecificLocalTime(nullptr, &UtcParts, &Parts))
        return Result;
    Result.Year = Parts.wYear;
    Result.Month = Parts.wMonth;
    Result.Day = Parts.wDay;
    Result.Hour = Parts.wHour;
    Result.Minute = Parts.wMinute;
    Result.Second = Parts.wSecond;
    Result.Millisecond = Parts.wMilliseconds;
    return Result;
}

} // namespace Korvane
