/*
 * Exercises the process-wide table that gives objects positive integer handles and turns a handle
 * back into the same pointer. Tests register local objects, look them up and unregister them
 * before the objects go out of scope, since the table outlives each test. Two threads registering
 * together must still get distinct handles, and the last test follows a handle down to a virtual
 * call on a receipt object.
 */
#include "platform/ObjectHandles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "korvane/Receipt.h"
#include "korvane/StringList.h"

namespace Korvane {
namespace {

TEST(ObjectHandlesTest, FindsWhatIsRegisteredUntilItIsUnregistered)
{
    TStringList First, Second;
    const int32_t A = ObjectHandles::Register(&First);
    const int32_t B = ObjectHandles::Register(&Second);
    EXPECT_GT(A, 0);
    EXPECT_GT(B, 0);
    EXPECT_NE(A, B);
    EXPECT_EQ(ObjectHandles::Find(A), &First);
    EXPECT_EQ(ObjectHandles::Find(B), &Second);

    ObjectHandles::Unregister(A);
    EXPECT_EQ(ObjectHandles::Find(A), nullptr);
    EXPECT_EQ(ObjectHandles::Find(B), &Second);

    // The stale handle is not handed out again to the next object.
    TStringList Third;
    const int32_t C = ObjectHandles::Register(&Third);
    EXPECT_NE(C, A);
    EXPECT_EQ(ObjectHandles::Find(A), nullptr);
    ObjectHandles::Unregister(B);
    ObjectHandles::Unregister(C);
    ObjectHandles::Unregister(C);  // twice is harmless
    EXPECT_EQ(ObjectHandles::Find(C), nullptr);
}

TEST(ObjectHandlesTest, ZeroAndUnknownHandlesFindNothingAndNullIsRefused)
{
    // Zero, a negative number and the largest int32_t value stand for handles that were not
    // issued.
    for (int32_t Handle : {0, -1, 0x7FFFFFFF})
        EXPECT_EQ(ObjectHandles::Find(Handle), nullptr) << Handle;
    ObjectHandles::Unregister(0);
    EXPECT_THROW(ObjectHandles::Register(nullptr), std::invalid_argument);
}

TEST(ObjectHandlesTest, TheSameObjectRegisteredTwiceGetsTwoHandles)
{
    TStringList List;
    const int32_t A = ObjectHandles::Register(&List);
    const int32_t B = ObjectHandles::Register(&List);
    EXPECT_NE(A, B);
    // Handles belong to registrations, not to objects, so dropping one must leave the other
    // working.
    ObjectHandles::Unregister(A);
    EXPECT_EQ(ObjectHandles::Find(B), &List);
    ObjectHandles::Unregister(B);
}

TEST(ObjectHandlesTest, ThreadsRegisteringAtOnceGetDistinctHandles)
{
    constexpr int PerThread = 200;
    // Both vectors get their full size up front. No reallocation can then move a registered list,
    // and each thread writes only its own half of Handles: 0 to 199 here and 200 to 399 in the
    // other thread.
    std::vector<TStringList> Lists(2 * PerThread);
    std::vector<int32_t> Handles(Lists.size());
    auto Work = [&](std::size_t From) {
        for (std::size_t I = From; I < From + PerThread; ++I) {
            Handles[I] = ObjectHandles::Register(&Lists[I]);
            EXPECT_EQ(ObjectHandles::Find(Handles[I]), &Lists[I]);
        }
    };
    std::thread Other(Work, PerThread);
    Work(0);
    // The lambda captures the vectors by reference, so the other thread must finish before they
    // are read below or destroyed.
    Other.join();

    std::vector<int32_t> Sorted = Handles;
    std::sort(Sorted.begin(), Sorted.end());
    // After sorting, equal handles would be neighbours, so finding no adjacent pair proves them
    // distinct. The smallest being above zero then covers the rest.
    EXPECT_EQ(std::adjacent_find(Sorted.begin(), Sorted.end()), Sorted.end());
    EXPECT_GT(Sorted.front(), 0);
    for (std::size_t I = 0; I < Lists.size(); ++I) {
        EXPECT_EQ(ObjectHandles::Find(Handles[I]), &Lists[I]);
        ObjectHandles::Unregister(Handles[I]);
    }
}

// The receipt frame's path: handle -> list -> entry "0" -> the receipt object's third slot.
class TRecordingReceipt : public TReceiptObject {
public:
    int32_t ChangeReceiptState(uint8_t Post, uint8_t Code, const Variant& Param, uint8_t Flag) override
    {
        Calls.push_back({Post, Code, Param.IsNull(), Flag});
        // An arbitrary result that the caller checks, to show that the virtual call reached this
        // override.
        return 7;
    }
    struct TCall {
        uint8_t Post, Code;
        bool NullParam;
        uint8_t Flag;
    };
    std::vector<TCall> Calls;
};

TEST(ObjectHandlesTest, AReceiptListIsReachedThroughItsHandle)
{
    TReceiptList Receipts(true);
    auto* Receipt = new TRecordingReceipt;
    Receipts.Add("0", Receipt);
    const int32_t Handle = ObjectHandles::Register(&Receipts);

    // The table knows only the base object type, so the caller must cast down and check for null.
    auto* List = dynamic_cast<TReceiptList*>(ObjectHandles::Find(Handle));
    ASSERT_NE(List, nullptr);
    const int Index = List->IndexOf("0");
    ASSERT_EQ(Index, 0);
    auto* Found = dynamic_cast<TReceiptObject*>(List->Object(0));
    ASSERT_EQ(Found, Receipt);
    EXPECT_EQ(Found->ChangeReceiptState(0, 3, Variant(), 1), 7);
    ASSERT_EQ(Receipt->Calls.size(), 1u);
    EXPECT_EQ(Receipt->Calls[0].Code, 3);
    EXPECT_TRUE(Receipt->Calls[0].NullParam);
    EXPECT_EQ(Receipt->Calls[0].Flag, 1);
    // The recorder does not override this slot, so the inherited version answers, and it throws.
    EXPECT_THROW(Found->Reserved0(), std::logic_error);
    ObjectHandles::Unregister(Handle);
}

} // namespace
} // namespace Korvane
