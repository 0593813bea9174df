// THostQueryView: the storage control's questions to the host, asked through the host's
// query function, with the tank names as SetHostQuery took them from the host.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "host/HostCallbacks.h"
#include "korvane/StringList.h"
#include "storage/StorageControl.h"

namespace Korvane {

class THostQueryView final : public THostView {
public:
    // Names is read only under NamesLock, as the host's thread may refill it.
    THostQueryView(const THostQuery& HostQuery, const TStringList& Names, std::mutex& NamesLock);

    int32_t TankCount() override;                   // id 79
    int32_t TankState(int32_t Tank) override;       // id 90
    TLimits TankLimits(int32_t Tank) override;      // id 76: the whole table, the tank's row
    double TankLevel(int32_t Tank) override;        // id 99
    bool TankName(int32_t Tank, std::string& Name) override;
    int TankIndex(const std::string& Name) override;

private:
    const THostQuery& Query;
    const TStringList& SiloNames;
    std::mutex& Lock;
};

} // namespace Korvane
