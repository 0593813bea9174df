// Windows port: the poll thread joins a single-threaded COM apartment, as CoInitialize
// does, for as long as the scope lives.
#include "platform/ComInit.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>

namespace Korvane {

TComScope::TComScope()
{
    // S_FALSE (already initialised on this thread) also needs its CoUninitialize; a
    // thread already in another apartment (RPC_E_CHANGED_MODE) keeps it and owes nothing.
    HRESULT Result = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Initialised_ = SUCCEEDED(Result);
}

TComScope::~TComScope()
{
    if (Initialised_)
        ::CoUninitialize();
}

} // namespace Korvane
