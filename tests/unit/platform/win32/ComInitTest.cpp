// The poll thread's COM scope: it enters a single-threaded apartment and leaves it.
#include <gtest/gtest.h>

#include <objbase.h>

#include <thread>

#include "platform/ComInit.h"

namespace Korvane {
namespace {

// Runs Body on a fresh thread, which has no COM state of its own yet.
template <typename TBody>
void OnFreshThread(TBody Body)
{
    std::thread Worker(Body);
    Worker.join();
}

TEST(Win32ComInit, AThreadJoinsASingleThreadedApartmentForTheScope)
{
    OnFreshThread([] {
        {
            TComScope Scope;
            EXPECT_TRUE(Scope.Initialised());
            // Inside the scope the apartment is already chosen: a free-threaded one is refused.
            EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
            {
                TComScope Nested;
                EXPECT_TRUE(Nested.Initialised());
            }
        }
        // Both scopes gave their share back, so the thread is free to choose again.
        HRESULT After = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        EXPECT_EQ(After, S_OK);
        if (SUCCEEDED(After))
            ::CoUninitialize();
    });
}

TEST(Win32ComInit, AThreadInAnotherApartmentKeepsIt)
{
    OnFreshThread([] {
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        {
            TComScope Scope;
            EXPECT_FALSE(Scope.Initialised());
        }
        // The scope owed nothing, so the thread's own initialisation is still there.
        EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        ::CoUninitialize();
        ::CoUninitialize();
    });
}

} // namespace
} // namespace Korvane
