/*
 * Checks how a post's receipt is found and signalled, and how a host's handle leads to the list of
 * receipts. SignalReceipt looks a post up in the list under its number written as decimal text,
 * passes the arguments on to the object stored there and returns that object's answer.
 * ReceiptListOf turns a Variant holding a handle into the list, with null for no list and
 * EReceiptAnswer for an answer that cannot be one. A recording receipt stands in for the host's
 * object, so a test can compare the arguments that arrived as well as the result.
 */
#include "ui/PrxUnit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "korvane/Application.h"
#include "korvane/Controls.h"
#include "platform/ObjectHandles.h"

namespace Korvane {
namespace {

class TRecordingReceipt : public TReceiptObject {
public:
    explicit TRecordingReceipt(int32_t Answer) : Result(Answer) {}
    int32_t ChangeReceiptState(uint8_t Post, uint8_t Code, const Variant& Param, uint8_t Flag) override
    {
        // std::to_string promotes the uint8_t values to int, so post 12 is recorded as "12" and
        // not as a control character.
        Calls.push_back(std::to_string(Post) + " " + std::to_string(Code) + " " +
                        (Param.IsNull() ? std::string("null") : Param.AsString()) + " " + std::to_string(Flag));
        return Result;
    }
    const int32_t Result;
    std::vector<std::string> Calls;
};

// The message of the error SignalReceipt throws, or "" when it returns.
std::string SignalError(const TReceiptList* List, uint8_t Post)
{
    try {
        SignalReceipt(List, Post, 3, Variant(), 1);
    } catch (const std::exception& Error) {
        return Error.what();
    }
    return "";
}

TEST(PrxUnit, SignalReceiptCallsTheReceiptOfThePostsDecimalTextAndReturnsItsResult)
{
    TReceiptList List(true);
    auto* Zero = new TRecordingReceipt(5);
    auto* Twelve = new TRecordingReceipt(-9);
    List.Add("0", Zero);
    List.Add("12", Twelve);

    EXPECT_EQ(SignalReceipt(&List, 12, 2, Variant(), 1), -9);
    EXPECT_EQ(SignalReceipt(&List, 0, 3, Variant(), 1), 5);
    EXPECT_EQ(Twelve->Calls, std::vector<std::string>{"12 2 null 1"});
    EXPECT_EQ(Zero->Calls, std::vector<std::string>{"0 3 null 1"});
    // What the caller passes goes through unchanged.
    EXPECT_EQ(SignalReceipt(&List, 0, 0, Variant(7), 4), 5);
    EXPECT_EQ(Zero->Calls.back(), "0 0 7 4");
}

TEST(PrxUnit, AMissingReceiptNamesThePostAfterTheLiteralsBlank)
{
    TReceiptList List(true);
    List.Add("01", new TRecordingReceipt(0));  // not the decimal text of 1
    // The trailing blank makes this a different text from "2", so post 2 is still missing; the
    // lookup does not trim.
    List.Add("2 ", new TRecordingReceipt(0));
    List.Add("3", new TRecordingReceipt(0));
    const std::pair<uint8_t, const char*> Cases[] = {
        {1, "Попытка завершить отсутствующий приход 1"},
        {2, "Попытка завершить отсутствующий приход 2"},
        {0, "Попытка завершить отсутствующий приход 0"},
        {255, "Попытка завершить отсутствующий приход 255"},
    };
    // The cast in the failure text prints the post as a number; a uint8_t would be streamed as a
    // character.
    for (const auto& [Post, Text] : Cases)
        EXPECT_EQ(SignalError(&List, Post), Text) << int(Post);
    EXPECT_EQ(SignalError(&List, 3), "");
}

TEST(PrxUnit, ANullOrEmptyListHasNoReceipt)
{
    TReceiptList Empty;
    EXPECT_EQ(SignalError(nullptr, 4), "Попытка завершить отсутствующий приход 4");
    EXPECT_EQ(SignalError(&Empty, 4), "Попытка завершить отсутствующий приход 4");
}

TEST(PrxUnit, AnEntryWithoutAReceiptObjectIsTheHostsFaultNotACrash)
{
    TReceiptList List(true);
    // Two ways to lack a receipt: an entry with no object at all, and one whose object is of
    // another class.
    List.Add("1", nullptr);
    List.Add("2", new TStringList);
    EXPECT_THROW(SignalReceipt(&List, 1, 3, Variant(), 1), EReceiptAnswer);
    EXPECT_THROW(SignalReceipt(&List, 2, 3, Variant(), 1), EReceiptAnswer);
    EXPECT_EQ(SignalError(&List, 1), "У прихода поста 1 нет объекта прихода хоста");
}

TEST(PrxUnit, TheReceiptListIsFoundByItsHandleAndEveryOtherAnswerIsNoListOrAClearError)
{
    Application().BindMainThread();
    TReceiptList List;
    TPanel NotAList(nullptr);
    const int32_t ListHandle = ObjectHandles::Register(&List);
    const int32_t PanelHandle = ObjectHandles::Register(&NotAList);
    // A second registration of the same list. Giving up this handle must leave ListHandle valid,
    // which the first expectation below relies on.
    const int32_t GoneHandle = ObjectHandles::Register(&List);
    ObjectHandles::Unregister(GoneHandle);

    EXPECT_EQ(ReceiptListOf(Variant(ListHandle)), &List);
    EXPECT_EQ(ReceiptListOf(Variant(std::to_string(ListHandle))), &List) << "a number as text converts";
    EXPECT_EQ(ReceiptListOf(Variant()), nullptr) << "null";
    EXPECT_EQ(ReceiptListOf(Variant(0)), nullptr) << "handle 0";
    EXPECT_EQ(ReceiptListOf(Variant(GoneHandle)), nullptr) << "a handle nobody holds";
    EXPECT_THROW(ReceiptListOf(Variant(PanelHandle)), EReceiptAnswer) << "another object";
    EXPECT_THROW(ReceiptListOf(Variant("список")), EReceiptAnswer) << "a text";
    EXPECT_THROW(ReceiptListOf(Variant::Array({})), EReceiptAnswer) << "an array";
    // The low 32 bits of 2^40 are zero, so a plain narrowing would turn it into handle 0 and
    // answer null instead of throwing.
    EXPECT_THROW(ReceiptListOf(Variant(int64_t{1} << 40)), EReceiptAnswer) << "past 32 bits";

    ObjectHandles::Unregister(ListHandle);
    ObjectHandles::Unregister(PanelHandle);
}

} // namespace
} // namespace Korvane
