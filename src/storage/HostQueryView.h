// THostQueryView: the storage control's questions to the host, asked through the host's
// query function, with the tank names as SetHostQuery took them from the host.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/HostCallbacks.h"
#include "korvane/StringList.h"
#include "storage/StorageControl.h"

namespace Korvane {

class THostQueryView final : public THostView {
public:
    // Names is read only under NamesLock, as the host's thread may refill it; Refills
    // counts the refills, made under NamesLock.
    THostQueryView(const THostQuery& HostQuery, const TStringList& Names, std::mutex& NamesLock,
                   const std::atomic<uint32_t>& Refills);

    int32_t TankCount() override;                   // id 79
    int32_t TankState(int32_t Tank) override;       // id 90
    TLimits TankLimits(int32_t Tank) override;      // id 76: the whole table, the tank's row
    double TankLevel(int32_t Tank) override;        // id 99
    // Poll thread: from a copy of the names, taken again only after a refill.
    const std::string* TankName(int32_t Tank) override;
    int TankIndex(const std::string& Name) override;

private:
    const THostQuery& Query;
    const TStringList& SiloNames;
    std::mutex& Lock;
    const std::atomic<uint32_t>& NameRefills;
    // The poll thread's copy and the refill it was taken after.
    std::vector<std::string> PollNames;
    uint32_t PollNamesRefill = 0;
    bool PollNamesTaken = false;
};

} // namespace Korvane
