// The road of one dispensing at post 1 served by pump 1, through the plug-in's export and
// against the panel simulator: the request, the valves opened one at a time, START at the
// post, the pump mask sent once no valve is opening, STOP withdrawing it at once, and the
// host's withdrawal closing the valves. The dispensing frame's part is played by direct
// calls. A fast clock moves the plug-in and the simulator together.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/ShieldSimulator.h"
#include "korvane/ShieldObject.h"
#include "korvane/Application.h"
#include "korvane/Clock.h"
#include "platform/Codepage.h"
#include "korvane/Controls.h"
#include "korvane/DynLib.h"
#include "support/ObjectPtr.h"
#include "support/PluginHost.h"
#include "support/Sandbox.h"
#include "support/TempDir.h"
#include "support/Valves.h"

namespace Korvane::Test {
namespace {

using namespace std::chrono_literals;

Sim::TShieldSimulator& Simulator()
{
    // Held for the whole process so that the plug-in's load and unload share this one.
    static TDynLib Library;
    static Sim::TShieldSimulator* Panel = [] {
        if (!Library.Load(ModulePath("Shield")))
            throw std::runtime_error(Library.ErrorText());
        return reinterpret_cast<Sim::TShieldSimulatorFunc>(Library.FindEntry(Sim::ShieldSimulatorEntryName))();
    }();
    return *Panel;
}

// One tank, offered for dispensing, well inside its limits.
Variant TankFarm(int32_t Id, int32_t Index)
{
    switch (Id) {
    case 79:
        return Variant(1);
    case 90:
        return Variant(1);
    case 91:
        return Variant(Codepage::ToCp1251("Резервуар 1"));
    case 99:
        return Variant(150.0);
    case 76: {
        Variant Row = Variant::Array({Variant(0), Variant(0), Variant(10), Variant(300)});
        return Variant::Array({Variant(0), Variant(0), Variant::Array({Row}), Variant::Array({})});
    }
    default:
        throw std::runtime_error("no answer for id " + std::to_string(Id) + "/" + std::to_string(Index));
    }
}

// Tank 0: vapour valve 1, liquid valve 2 (wanted while pump 1 has a request: unit 3 sets
// bit 1 of the aggregate state index, 1); post 1's valve 10; pump 1's valve 11 on START.
const char* const Scheme = "[SiloClapan]\r\n0_0=1\r\n0_1=2\r\n"
                           "[MapNasosStateForSilo]\r\n2=1\r\n"
                           "[MapState]\r\n1_1_1=1\r\n"
                           "[TRK]\r\n0=10\r\n"
                           "[AggregateClapan]\r\n2_0=11\r\n"
                           "[ClapanPriority]\r\n0=2\r\n1=10\r\n2=11\r\n";

uint64_t MaskOf(const Sim::TShieldWrite& Write)
{
    uint64_t Mask = 0;
    for (std::size_t I = 0; I < Write.Bytes.size() && I < 8; ++I)
        Mask |= uint64_t{Write.Bytes[I]} << (8 * I);
    return Mask;
}

class DispensingRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        Application().BindMainThread();
        THostLogRecord::Clear();
        std::filesystem::create_directories(Root.File("Ini"));
        WriteBytes(Root.File("Ini/ShemaDevice.ini"), Scheme);
        Simulator().Reset();
        WriteBytes(Config.File("device.dll"), Codepage::ToCp1251(Simulator().DefaultLayoutText()));
        Cwd.emplace(Config.Path());
        // Keeps the poll loop from spinning; simulated time runs 10 times faster, slow
        // enough that a loaded machine stalling the poll thread does not reach a limit.
        Simulator().SetReadDelay(20ms);
        Clock::Install(&Fast);
    }
    void TearDown() override
    {
        Simulator().SetReadDelay(0ms);
        Clock::Install(nullptr);
        Cwd.reset();
    }

    // Pumps the UI loop until Done holds for the panel; false after a generous real time.
    bool PumpUntil(const std::function<bool(const Sim::TShieldSnapshot&)>& Done)
    {
        const auto Until = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < Until) {
            Application().ProcessMessages();
            if (Simulator().WaitUntil(Done, 10ms))
                return true;
        }
        return false;
    }

    std::vector<Sim::TShieldWrite> WritesOf(uint8_t Code)
    {
        std::vector<Sim::TShieldWrite> All = Simulator().Writes(0), Result;
        std::copy_if(All.begin(), All.end(), std::back_inserter(Result), [&](const Sim::TShieldWrite& W) {
            return W.Operation == Sim::TWriteOperation::WriteCommand && W.Code == Code && W.Accepted;
        });
        return Result;
    }

    // What happened, for a failed wait.
    std::string Story()
    {
        const Sim::TShieldSnapshot Now = Simulator().Snapshot();
        std::string Text = "reads " + std::to_string(Now.Reads32) + "/" + std::to_string(Now.Reads40) + " open " +
                           std::to_string(Now.ValveOpen) + " mode " + std::to_string(int(Now.Mode0)) + "\n";
        for (const Sim::TShieldWrite& W : Simulator().Writes(0)) {
            Text += "write " + std::to_string(int(W.Code)) + ":";
            for (uint8_t B : W.Bytes)
                Text += " " + std::to_string(int(B));
            Text += W.Accepted ? "\n" : " refused: " + W.Error + "\n";
        }
        const std::string Journal = Codepage::ToUtf8(ReadBytes(Root.File("LogFiles/Korvane.log")));
        Text += Journal.substr(0, 3000);
        for (const THostLogLine& Line : THostLogRecord::Lines())
            Text += "log " + std::to_string(int(Line.Level)) + " " + Codepage::ToUtf8(Line.Bytes) + "\n";
        return Text;
    }

    bool Logged(uint8_t Level, const std::string& Text)
    {
        for (const THostLogLine& Line : THostLogRecord::Lines())
            if (Line.Level == Level && Line.Bytes == Codepage::ToCp1251(Text))
                return true;
        return false;
    }

    TScaledClock Fast{10.0};
    TSandboxDir Root{ModulePath("Shield")};
    TTempDir Config;
    TEnvGuard ServerEnv{"KORVANE_APPSERVER", ""};
    std::optional<TCurrentDirGuard> Cwd;
};

TEST_F(DispensingRoad, OneDispensingAtPost1ServedByPump1)
{
    TPanel Alarms(nullptr);
    Alarms.SetHeight(400);
    TObjectPtr Object(TPluginLibrary::Instance().Create(1));
    Object->SetHostQuery(&TankFarm);
    Object->SetAlarmPanel(&Alarms);
    Object->Start();
    // The operator's "Рабочий", once the poll thread has queued its own start modes: the
    // storage control works only in mode 1.
    ASSERT_TRUE(Simulator().WaitForReads(1, 20s));
    Object->PostModeCommand(0, 1, false, 0, nullptr);

    // The frame gives post 1 to pump 1 (unit 3); the host asks for the aggregate.
    Object->SetPostUnit(0, 3);
    ASSERT_TRUE(Object->SwitchAggregateOn(1, 0, 0));

    {
        TManualState Table;
        Object->CopySignalTable(Table);
        ASSERT_EQ(Table[9].Number, 9) << "the panel's text library was not read";
        ASSERT_EQ(Table[1].ByteIndex, Simulator().SignalPlace(1)->Byte);
    }
    // The tank's liquid valve first, then the post's valve, each after the previous opened.
    ASSERT_TRUE(PumpUntil([](const Sim::TShieldSnapshot& S) { return S.ValveOpen == Valves({2, 10}); })) << Story();
    std::vector<Sim::TShieldWrite> ValveWrites = WritesOf(17);
    ASSERT_GE(ValveWrites.size(), 2u);
    EXPECT_EQ(MaskOf(ValveWrites[0]), Valves({2}));
    EXPECT_EQ(MaskOf(ValveWrites[1]), Valves({2, 10}));
    EXPECT_GT(ValveWrites[1].Time - ValveWrites[0].Time, 2s) << "the next valve follows the open report";
    EXPECT_TRUE(WritesOf(18).empty()) << "no aggregate before START";

    // START at the dispensing post: pump 1's valve opens, then the pump mask goes out.
    Simulator().Press(Sim::ShieldSignal::DispenseStart);
    ASSERT_TRUE(PumpUntil([](const Sim::TShieldSnapshot& S) { return S.AggregateRunning == 0x04; })) << Story();
    EXPECT_TRUE(Logged(1, "Нажат ПУСК на посту ВЫДАЧИ"));
    // The pump mask is sent again on every choice until the panel reports the pump running.
    std::vector<Sim::TShieldWrite> PumpWrites = WritesOf(18);
    ASSERT_FALSE(PumpWrites.empty());
    for (const Sim::TShieldWrite& W : PumpWrites)
        EXPECT_EQ(W.Bytes, std::vector<uint8_t>{0x04});
    ValveWrites = WritesOf(17);
    const auto WithPumpValve = std::find_if(ValveWrites.begin(), ValveWrites.end(), [](const Sim::TShieldWrite& W) {
        return MaskOf(W) == Valves({2, 10, 11});
    });
    ASSERT_NE(WithPumpValve, ValveWrites.end());
    EXPECT_GT(PumpWrites[0].Time - WithPumpValve->Time, 2s) << "the pump waits for its valve";

    // STOP at the post stops the pump at once; the valves stay while the post asks.
    Simulator().Press(Sim::ShieldSignal::DispenseStop);
    ASSERT_TRUE(PumpUntil([](const Sim::TShieldSnapshot& S) { return S.AggregateCommand == 0; })) << Story();
    EXPECT_TRUE(Logged(1, "Нажат СТОП на посту ВЫДАЧИ"));
    PumpWrites = WritesOf(18);
    EXPECT_EQ(PumpWrites.back().Bytes, std::vector<uint8_t>{0x00});

    // The host withdraws the request: every valve closes.
    Object->SwitchAggregateOff(1, 0, 0);
    ASSERT_TRUE(PumpUntil([](const Sim::TShieldSnapshot& S) { return S.ValveOpen == 0 && S.ValveCommand == 0; })) << Story();
    Object.reset();
    for (const THostLogLine& Line : THostLogRecord::Lines())
        EXPECT_LE(Line.Level, 1) << Codepage::ToUtf8(Line.Bytes) << "\n" << Story();
}

} // namespace
} // namespace Korvane::Test
