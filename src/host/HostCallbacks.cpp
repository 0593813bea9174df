/*
 * Holds the process-wide log pointer in an atomic and converts text to Windows-1251 on the way to
 * the host and to UTF-8 on the way back.
 */
#include "host/HostCallbacks.h"

#include "platform/Codepage.h"

namespace Korvane {

namespace {

std::atomic<THostLogFunc> HostLogSlot{nullptr};

} // namespace

void SetHostLog(THostLogFunc Func)
{
    HostLogSlot.store(Func, std::memory_order_release);
}

THostLogFunc CurrentHostLog()
{
    return HostLogSlot.load(std::memory_order_acquire);
}

void HostLog(uint8_t Level, const std::string& Text)
{
    // One load serves both the test and the call, so a concurrent SetHostLog cannot put a null in
    // between.
    if (THostLogFunc Func = CurrentHostLog())
        Func(Level, Codepage::ToCp1251(Text).c_str());
}

EHostQueryMissing::EHostQueryMissing() : std::runtime_error("Функция запросов к приложению не задана")
{
}

Variant THostQuery::Query(int32_t Id, int32_t Index) const
{
    THostQueryFunc Func = Get();
    if (Func == nullptr)
        throw EHostQueryMissing();
    return Func(Id, Index);
}

std::string THostQuery::Text(const Variant& Value)
{
    return Codepage::ToUtf8(Value.AsString());
}

} // namespace Korvane
