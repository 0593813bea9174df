// The host's two callbacks as the plug-in calls them. Texts are UTF-8 on this side and
// Windows-1251 on the host's.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "korvane/Host.h"

namespace Korvane {

// The process-wide HostLog slot; GetShieldObject fills it before it constructs the panel
// object, because construction already reports through it.
void SetHostLog(THostLogFunc Func);
THostLogFunc CurrentHostLog();
// Converts Text and calls the host's log; does nothing while no log function is set.
void HostLog(uint8_t Level, const std::string& Text);

// HostQuery is asked before the host supplied it.
class EHostQueryMissing : public std::runtime_error {
public:
    EHostQueryMissing();
};

// The host's query function, set from the UI thread and read by the poll thread.
class THostQuery {
public:
    void Set(THostQueryFunc Func) { Func_.store(Func, std::memory_order_release); }
    THostQueryFunc Get() const { return Func_.load(std::memory_order_acquire); }
    bool Assigned() const { return Get() != nullptr; }

    // The host's answer as it is (strings in Windows-1251); throws EHostQueryMissing.
    Variant Query(int32_t Id, int32_t Index) const;
    int32_t Integer(int32_t Id, int32_t Index) const { return Query(Id, Index).AsInteger(); }
    double Real(int32_t Id, int32_t Index) const { return Query(Id, Index).AsReal(); }
    bool Boolean(int32_t Id, int32_t Index) const { return Query(Id, Index).AsBool(); }
    // A string answer converted to UTF-8.
    std::string String(int32_t Id, int32_t Index) const { return Text(Query(Id, Index)); }
    // A string inside a host value, converted to UTF-8.
    static std::string Text(const Variant& Value);

private:
    std::atomic<THostQueryFunc> Func_{nullptr};
};

} // namespace Korvane
