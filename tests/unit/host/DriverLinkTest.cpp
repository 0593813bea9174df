/*
 * Loads small driver modules through TDriverLink and checks how it reports failed opens, refuses
 * calls without a driver, passes calls on and keeps them from overlapping. The tests that look
 * inside the driver load the scripted module a second time through TDynLib and fetch its control
 * object by name. They depend on both loads sharing one module instance: what is set on that
 * object then steers the driver behind the link, and calls made through the link show up in its
 * record.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "drivers/ScriptedDriver.h"
#include "host/DriverLink.h"
#include "platform/Codepage.h"
#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace Korvane {
namespace {

std::string Fixture(const std::string& Name)
{
    return FileSystem::Join(Korvane::Test::BinDir(), Name + KORVANE_TEST_MODULE_SUFFIX);
}

TEST(DriverLink, OpenTellsEachWayOfFailing)
{
    using R = TDriverLink::TOpenResult;
    struct TCase {
        std::string Library;
        R Expected;
    };
    const TCase Cases[] = {
        {Fixture("NoSuchDriver"), R::LibraryMissing},
        {Fixture("NotALibrary"), R::LibraryMissing},
        {Fixture("TestDriverNoEntry"), R::EntryMissing},
        {Fixture("TestDriverThrowing"), R::StartFailed},
        {Fixture("TestDriverNull"), R::StartFailed},
        {Fixture("TestDriverScripted"), R::Opened},
    };
    for (const TCase& Case : Cases) {
        // A fresh link for each case, so neither an opened driver nor an error text carries over
        // from the case before.
        TDriverLink Link;
        EXPECT_EQ(Link.Open(Case.Library, 1, nullptr), Case.Expected) << Case.Library;
        EXPECT_EQ(Link.Present(), Case.Expected == R::Opened) << Case.Library;
        EXPECT_EQ(Link.ErrorText().empty(), Case.Expected == R::Opened) << Case.Library;
    }
    TDriverLink Link;
    Link.Open(Fixture("TestDriverThrowing"), 1, nullptr);
    // The text thrown by the driver while starting has to come out of ErrorText unchanged.
    EXPECT_EQ(Link.ErrorText(), "port cannot be opened");
}

TEST(DriverLink, WithoutADriverEveryOperationFailsClearly)
{
    TDriverLink Link;
    // A valid pointer for WriteCommand, so that the missing driver is the one thing wrong with
    // that call.
    const uint8_t Byte = 0;
    const std::function<void()> Operations[] = {
        [&] { Link.GetVersionString(); },
        [&] { Link.SetSound(1, 3); },
        [&] { Link.SwitchPump(1); },
        [&] { Link.Shutdown(255); },
        [&] { Link.SwitchPumpUnit(1, 4); },
        [&] { Link.WriteCommand(18, &Byte, 0); },
        [&] { Link.ReadState32(0); },
        [&] { Link.ReadState40(0); },
    };
    for (const auto& Operation : Operations)
        EXPECT_THROW(Operation(), EDriverMissing);
}

TEST(DriverLink, PassesCallsThroughAndConvertsTheVersionText)
{
    TDriverLink Link;
    ASSERT_EQ(Link.Open(Fixture("TestDriverScripted"), 44, nullptr), TDriverLink::TOpenResult::Opened);
    TDynLib Library;
    ASSERT_TRUE(Library.Load(Fixture("TestDriverScripted")));
    auto& Control = *reinterpret_cast<Korvane::Test::TScriptedDriverControlFunc>(
        Library.FindEntry(Korvane::Test::ScriptedDriverControlName))();
    // Drops whatever Open itself left in the record, so the counts below start from zero.
    Control.Reset();
    // The driver speaks Windows-1251 and the link returns UTF-8: these 9 bytes must come back as
    // 12, since each of the three Cyrillic letters grows from one byte to two.
    Control.Version = Codepage::ToCp1251("1.5!!!Щит");
    EXPECT_EQ(Link.GetVersionString(), "1.5!!!Щит");
    const uint8_t Mask[] = {5, 0, 0, 0, 0, 0, 0, 0};
    Link.WriteCommand(17, Mask, 7);
    std::vector<Korvane::Test::TDriverCall> Calls = Control.CallsCopy();
    // GetVersionString is recorded too, as entry 0, which puts WriteCommand at index 1.
    ASSERT_EQ(Calls.size(), 2u);
    EXPECT_EQ(Calls[1].Operation, "WriteCommand");
    // The command number comes first, then the mask. A last argument of 7 yields eight mask bytes,
    // so it acts as the highest index, not as a length.
    EXPECT_EQ(Calls[1].Bytes, (std::vector<uint8_t>{17, 5, 0, 0, 0, 0, 0, 0, 0}));
    Link.Close();
    EXPECT_FALSE(Link.Present());
    EXPECT_THROW(Link.GetVersionString(), EDriverMissing);
}

// The poll thread reads while the host's thread switches the sounders: the driver
// never sees one call begin while another is still on its line.
TEST(DriverLink, CallsFromTwoThreadsNeverOverlapInTheDriver)
{
    TDriverLink Link;
    ASSERT_EQ(Link.Open(Fixture("TestDriverScripted"), 1, nullptr), TDriverLink::TOpenResult::Opened);
    TDynLib Library;
    ASSERT_TRUE(Library.Load(Fixture("TestDriverScripted")));
    auto& Control = *reinterpret_cast<Korvane::Test::TScriptedDriverControlFunc>(
        Library.FindEntry(Korvane::Test::ScriptedDriverControlName))();
    Control.Reset();
    // Stretches each driver call so that the two loops are very likely to collide if the link did
    // not serialise them.
    Control.CallHold = std::chrono::microseconds(300);
    std::thread Poll([&] {
        for (int I = 0; I < 100; ++I)
            Link.ReadState40(0);
    });
    for (int I = 0; I < 100; ++I)
        Link.SetSound(1, 3);
    // The record is complete and no longer changing only after the join; 100 reads and 100
    // switches make the 200 calls expected below.
    Poll.join();
    EXPECT_EQ(Control.Overlaps.load(), 0);
    EXPECT_EQ(Control.CallsCopy().size(), 200u);
    Control.Reset();
}

} // namespace
} // namespace Korvane
