#include "platform/ObjectHandles.h"

#include <limits>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace Korvane::ObjectHandles {

namespace {

struct TTable {
    std::mutex Lock;
    std::unordered_map<int32_t, TObject*> Objects;
    int32_t Last = 0;
};

TTable& Table()
{
    // Never destroyed: objects held by other statics may unregister during exit.
    static TTable* const Instance = new TTable;
    return *Instance;
}

} // namespace

int32_t Register(TObject* Obj)
{
    if (Obj == nullptr)
        throw std::invalid_argument("no object to register");
    TTable& T = Table();
    std::lock_guard<std::mutex> Guard(T.Lock);
    // After a wrap, skip handles that are still in use.
    do
        T.Last = T.Last == std::numeric_limits<int32_t>::max() ? 1 : T.Last + 1;
    while (T.Objects.contains(T.Last));
    T.Objects.emplace(T.Last, Obj);
    return T.Last;
}

void Unregister(int32_t Handle)
{
    TTable& T = Table();
    std::lock_guard<std::mutex> Guard(T.Lock);
    T.Objects.erase(Handle);
}

TObject* Find(int32_t Handle)
{
    TTable& T = Table();
    std::lock_guard<std::mutex> Guard(T.Lock);
    const auto It = T.Objects.find(Handle);
    return It != T.Objects.end() ? It->second : nullptr;
}

} // namespace Korvane::ObjectHandles
