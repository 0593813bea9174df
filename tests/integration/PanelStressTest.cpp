// The poll thread at full speed, with a block that changes on every read, against host
// calls from a second thread while the main thread runs the UI loop. Meant to be run under
// ThreadSanitizer as well; the invariants below hold for any interleaving.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "korvane/ShieldObject.h"
#include "korvane/Application.h"
#include "korvane/Clock.h"
#include "platform/Codepage.h"
#include "korvane/Controls.h"
#include "korvane/StringList.h"
#include "support/ObjectPtr.h"
#include "support/PluginHost.h"
#include "support/Sandbox.h"
#include "support/ScriptedDriverLibrary.h"
#include "support/TempDir.h"

namespace Korvane::Test {
namespace {

using namespace std::chrono_literals;

TScriptedDriverControl& Driver()
{
    return ScriptedDriver();
}

// Every byte of the n-th block is n: mode codes, alarm bits and signals all move on
// every read, and any two blocks differ in bit 0 of every byte.
TStateBlock40 CountingBlock(int Read)
{
    TStateBlock40 Block;
    Block.fill(static_cast<uint8_t>(Read));
    return Block;
}

// Three tanks with fixed levels; stateless, so any thread may ask.
Variant QueryHost(int32_t Id, int32_t Index)
{
    constexpr int Tanks = 3;
    switch (Id) {
    case 79:
        return Variant(Tanks);
    case 76: {
        Variant::TArray Limits, Names;
        for (int I = 0; I < Tanks; ++I) {
            Limits.push_back(Variant::Array({Variant(), Variant(), Variant(10.0), Variant(100.0)}));
            Names.push_back(Variant::Array({Variant("R" + std::to_string(I + 1))}));
        }
        return Variant::Array({Variant(), Variant(), Variant::Array(std::move(Limits)), Variant::Array(std::move(Names))});
    }
    case 99:
        return Variant(40.0 + 30.0 * Index);
    case 91:
        return Variant("R" + std::to_string(Index + 1));
    default:
        return Variant();
    }
}

// The signals of "device.dll": 0..63 and every tenth from 100 spread over all 40 bytes,
// signal k on bit k mod 8, so that with equal bytes each bit position reads alike.
struct TSignalPlace {
    int Byte;
    int Bit;
};

std::optional<TSignalPlace> DefinedPlace(int Position)
{
    if (Position >= 0 && Position < 64)
        return TSignalPlace{Position * 7 % 40, Position % 8};
    if (Position >= 100 && Position <= 200 && Position % 10 == 0)
        return TSignalPlace{Position * 3 % 40, Position % 8};
    return std::nullopt;
}

std::string ControlLibrary()
{
    std::string Text;
    for (int Position = 0; Position <= 200; ++Position)
        if (std::optional<TSignalPlace> Place = DefinedPlace(Position))
            Text += std::to_string(Position) + ";S" + std::to_string(Position) + ";" + std::to_string(Place->Byte) + ";" +
                    std::to_string(Place->Bit) + "\r\n";
    // The receipt counter in bytes 29..31; the last option line stays in the scratch entry.
    Text += "99;PrihodCounter;29\r\n";
    return Text;
}

// What is wrong with a copied table, or "" when it is the decode of one block.
std::string TableFault(const TManualState& Table)
{
    // The byte value of the block, from the signals on bits 0..7.
    unsigned Value = 0;
    for (int Bit = 0; Bit < 8; ++Bit)
        if (Table[Bit].State)
            Value |= 1u << Bit;
    for (int Position = 0; Position <= TManualState::Last; ++Position) {
        const TManualConfigItem& Item = Table[Position];
        std::optional<TSignalPlace> Place = DefinedPlace(Position);
        // An undefined entry follows bit 0 of byte 0.
        const bool Expected = ((Value >> (Place ? Place->Bit : 0)) & 1u) != 0;
        if (Item.State != Expected)
            return "signal " + std::to_string(Position) + " is not from the block of the others";
        const std::string Name = Place ? "S" + std::to_string(Position) : "";
        if (Item.Name != Name || Item.Number != (Place ? Position : 255))
            return "signal " + std::to_string(Position) + " lost its definition";
    }
    if (Table[TManualState::First].Name != "PrihodCounter" || Table[TManualState::First].ByteIndex != 29)
        return "the scratch entry changed";
    return "";
}

class PanelStressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Application().BindMainThread();
        Driver().Reset();
        TPluginLibrary::Instance();
        WriteBytes(WorkDir.File("device.dll"), ControlLibrary());
        Cwd.emplace(WorkDir.Path());
        Clock::Install(&FastClock);
        THostLogRecord::Clear();
        Panel.SetHeight(200);
    }
    void TearDown() override
    {
        Object.reset();
        Clock::Install(nullptr);
        Cwd.reset();
    }

    TScaledClock FastClock{1000.0};
    TSandboxDir Root{ScriptedDriverPath()};
    TTempDir WorkDir;
    // A current directory for the panel text files.
    std::optional<TCurrentDirGuard> Cwd;
    TPanel Panel{nullptr};
    TRxLabel Label1{nullptr};
    TStaticText Label2{nullptr};
    TObjectPtr Object;
};

TEST_F(PanelStressTest, HostCallsRaceThePollThreadWithoutTornStateOrForeignControlChanges)
{
    {
        std::lock_guard<std::mutex> Guard(Driver().Lock);
        Driver().Version = "1.5!!!stress";
        Driver().Generate = &CountingBlock;
    }
    Object.reset(TPluginLibrary::Instance().Create(1));
    Object->SetHostQuery(&QueryHost);
    Object->SetAlarmPanel(&Panel);
    Object->SetStateLabels(&Label1, &Label2);
    Object->Start();

    std::atomic<bool> Stop{false};
    std::mutex FaultLock;
    std::string Fault;
    auto Report = [&](const std::string& What) {
        std::lock_guard<std::mutex> Guard(FaultLock);
        if (Fault.empty())
            Fault = What;
    };
    std::atomic<int> HostRounds{0};
    TShieldObject& Target = *Object;

    std::thread HostCalls([&] {
        TManualState Table;
        for (uint32_t Round = 1; !Stop.load(); ++Round) {
            try {
                Target.CopySignalTable(Table);
                if (std::string Why = TableFault(Table); !Why.empty())
                    Report("CopySignalTable: " + Why);
                std::string Version = "unset";
                Target.GetVersionText(Version);
                if (Version != "stress" && Version != "")
                    Report("GetVersionText gave \"" + Version + "\"");
                (void)Target.IsManualMode();
                const uint32_t Counter = Target.GetReceiptCounter();
                if (Counter != (Counter & 0xFFu) * 0x010101u)
                    Report("GetReceiptCounter mixes blocks: " + std::to_string(Counter));
                const auto Post = static_cast<uint8_t>(Round % 32);
                const auto Unit = static_cast<uint8_t>(Round % 5);
                Target.SetPostUnit(Post, Unit);
                if (Target.GetPostUnit(Post) != Unit)
                    Report("GetPostUnit lost a SetPostUnit");
                if (!Target.IsModeAllowed(2) || Target.IsModeAllowed(11))
                    Report("IsModeAllowed changed");
                const uint64_t Mask = Target.BuildSignalMask("none", 0);
                if (Mask != (Mask & 0xFFu) * 0x0101010101010101ull)
                    Report("BuildSignalMask mixes blocks");
                (void)Target.GetPostUnitMask();
                // Queues that only the control cycle empties get a few entries only.
                if (Round % 64 == 0)
                    Target.PostModeCommand(0, 4, false, Round, nullptr);
                if (Round % 16 == 0) {
                    Target.SwitchAggregateOn(1, 0, 1);
                    Target.SwitchAggregateOff(1, 0, 1);
                }
            } catch (const std::logic_error& E) {
                // Operations still being written elsewhere say so; anything else is a fault.
                if (!std::string(E.what()).ends_with("not built yet"))
                    Report(std::string("host call failed: ") + E.what());
            } catch (const std::exception& E) {
                Report(std::string("host call failed: ") + E.what());
            }
            HostRounds.fetch_add(1);
        }
    });

    // Runs for a few seconds and at least a few hundred passes, whichever is later; the
    // last limit only ends a run that hangs.
    const auto Start = std::chrono::steady_clock::now();
    const auto Enough = Start + 2500ms;
    const auto HangLimit = Start + 120s;
    bool Hung = false;
    for (int Loop = 0;; ++Loop) {
        try {
            Application().ProcessMessages();
        } catch (const std::exception& E) {
            Report(std::string("UI work failed: ") + E.what());
        }
        const auto Now = std::chrono::steady_clock::now();
        if (Now >= Enough && Driver().ReadCount() >= 300 && HostRounds.load() >= 300)
            break;
        if (Now >= HangLimit) {
            Hung = true;
            break;
        }
        // The host's own calls on the UI thread, among them handing the labels back and forth.
        if (Loop % 50 == 0)
            Object->SetStateLabels(nullptr, nullptr);
        else if (Loop % 50 == 25)
            Object->SetStateLabels(&Label1, &Label2);
        std::string Version;
        Object->GetVersionText(Version);
        Application().WaitForWork(1ms);
    }
    Stop.store(true);
    HostCalls.join();
    Object.reset();

    EXPECT_FALSE(Hung) << "reads: " << Driver().ReadCount() << ", host rounds: " << HostRounds.load();
    EXPECT_EQ(Fault, "");
    for (const THostLogLine& Line : THostLogRecord::Lines()) {
        const std::string Text = Codepage::ToUtf8(Line.Bytes);
        SCOPED_TRACE(Text);
        EXPECT_FALSE(Text.starts_with("Нарушена связь с щитом СУГ\\ЖМТ"));
        EXPECT_FALSE(Text.starts_with("Ошибка при визуализации связи состояния щита СУГ\\ЖМТ"));
        EXPECT_EQ(Text.find("outside the UI thread"), std::string::npos);
    }
    std::vector<TDriverCall> Calls = Driver().CallsCopy();
    ASSERT_FALSE(Calls.empty());
    EXPECT_EQ(Calls.back().Operation, "Shutdown");
}

// A second host answer of the same tanks, so that swapping the query mid-run changes
// nothing the poll thread could tell apart.
Variant OtherQueryHost(int32_t Id, int32_t Index)
{
    return QueryHost(Id, Index);
}

TEST_F(PanelStressTest, EveryHostOperationFromSeveralThreadsRacesThePollThreadCleanly)
{
    {
        std::lock_guard<std::mutex> Guard(Driver().Lock);
        Driver().Version = "1.5!!!stress";
        Driver().Generate = &CountingBlock;
        // Long enough for a host's sound call to meet a poll inside the driver.
        Driver().CallHold = 20us;
    }
    // Tank 1 disabled: every save and load while the poll runs must keep it so.
    WriteBytes(Root.File("cnf.INI"), "[Shield]\r\nShieldSilo0=0\r\n");
    Object.reset(TPluginLibrary::Instance().Create(1));
    Object->SetHostQuery(&QueryHost);
    Object->SetAlarmPanel(&Panel);
    Object->SetStateLabels(&Label1, &Label2);
    Object->Start();

    std::atomic<bool> Stop{false};
    std::mutex FaultLock;
    std::string Fault;
    auto Report = [&](const std::string& What) {
        std::lock_guard<std::mutex> Guard(FaultLock);
        if (Fault.empty())
            Fault = What;
    };
    TShieldObject& Target = *Object;
    auto Guarded = [&](const char* Operation, auto&& Call) {
        try {
            Call();
        } catch (const std::logic_error& E) {
            if (!std::string(E.what()).ends_with("not built yet"))
                Report(std::string(Operation) + " failed: " + E.what());
        } catch (const std::exception& E) {
            Report(std::string(Operation) + " failed: " + E.what());
        }
    };

    // Two host threads on the word-sized and locked operations; each keeps to its own posts.
    constexpr int HostThreads = 2;
    std::atomic<int> Rounds[HostThreads] = {};
    std::vector<std::thread> Threads;
    for (int T = 0; T < HostThreads; ++T) {
        Threads.emplace_back([&, T] {
            TManualState Table;
            for (uint32_t Round = 1; !Stop.load(); ++Round) {
                const int32_t Post = 1 + T;  // dispensing posts 1 and 2
                Guarded("SetHostQuery", [&] { Target.SetHostQuery(Round % 2 ? &QueryHost : &OtherQueryHost); });
                Guarded("SwitchAggregateOn", [&] {
                    if (!Target.SwitchAggregateOn(Post, 0, 3))
                        Report("SwitchAggregateOn refused a valid request");
                });
                Guarded("SwitchAggregateOff", [&] { Target.SwitchAggregateOff(Post, 0, 3); });
                Guarded("SetPostUnit", [&] { Target.SetPostUnit(static_cast<uint8_t>(8 + T), static_cast<uint8_t>(Round % 5)); });
                Guarded("GetPostUnit", [&] {
                    if (Target.GetPostUnit(static_cast<uint8_t>(8 + T)) > 4)
                        Report("GetPostUnit gave a unit nobody set");
                });
                Guarded("GetPostUnitMask", [&] {
                    if ((Target.GetPostUnitMask() & ~0x0Fu) != 0)
                        Report("GetPostUnitMask has a bit past the four units");
                });
                if (Round % 64 == 0)
                    Guarded("PostModeCommand", [&] { Target.PostModeCommand(0, 4, false, Round, nullptr); });
                Guarded("BuildSignalMask", [&] {
                    const uint64_t Mask = Target.BuildSignalMask("none", 0);
                    if (Mask != (Mask & 0xFFu) * 0x0101010101010101ull)
                        Report("BuildSignalMask mixes blocks");
                });
                Guarded("CopySignalTable", [&] {
                    Target.CopySignalTable(Table);
                    if (std::string Why = TableFault(Table); !Why.empty())
                        Report("CopySignalTable: " + Why);
                });
                Guarded("GetVersionText", [&] {
                    std::string Version;
                    Target.GetVersionText(Version);
                    if (Version != "stress" && Version != "")
                        Report("GetVersionText gave \"" + Version + "\"");
                });
                Guarded("GetReceiptCounter", [&] {
                    const uint32_t Counter = Target.GetReceiptCounter();
                    if (Counter != (Counter & 0xFFu) * 0x010101u)
                        Report("GetReceiptCounter mixes blocks");
                });
                Guarded("IsManualMode", [&] { (void)Target.IsManualMode(); });
                Guarded("IsModeAllowed", [&] {
                    if (!Target.IsModeAllowed(2) || Target.IsModeAllowed(11))
                        Report("IsModeAllowed changed");
                });
                Rounds[T].fetch_add(1);
            }
        });
    }

    // The UI thread: the loop, the settings, the sounders and the alignment choice, which a
    // host calls from there only.
    TStringList Alignment;
    Alignment.Add("R1");
    Alignment.Add("R3");
    TStringList Unknown;
    Unknown.Add("no such tank");
    const auto Start = std::chrono::steady_clock::now();
    const auto Enough = Start + 2500ms;
    const auto HangLimit = Start + 120s;
    bool Hung = false;
    auto AllRounds = [&] {
        for (const std::atomic<int>& R : Rounds)
            if (R.load() < 200)
                return false;
        return true;
    };
    for (int Loop = 0;; ++Loop) {
        Guarded("ProcessMessages", [&] { Application().ProcessMessages(); });
        const auto Now = std::chrono::steady_clock::now();
        if (Now >= Enough && Driver().ReadCount() >= 300 && AllRounds())
            break;
        if (Now >= HangLimit) {
            Hung = true;
            break;
        }
        switch (Loop % 6) {
        case 0:
            Guarded("SaveSettings", [&] { Object->SaveSettings(); });
            break;
        case 1:
            Guarded("LoadSettings", [&] { Object->LoadSettings(); });
            break;
        case 2:
            Guarded("GetSiloEnableMask", [&] {
                if (const uint8_t Mask = Object->GetSiloEnableMask(); Mask != 0x06)
                    Report("GetSiloEnableMask gave " + std::to_string(Mask) + " for tanks 2 and 3 enabled");
            });
            break;
        case 3:
            Guarded("SwitchSound", [&] { Object->SwitchSound(Loop % 12 == 3, 0x03); });
            break;
        case 4:
            Guarded("SetAlignmentSilos", [&] { Object->SetAlignmentSilos(Loop % 12 == 4 ? &Alignment : nullptr); });
            break;
        default:
            try {
                Object->SetAlignmentSilos(&Unknown);
                Report("SetAlignmentSilos took a tank the host does not have");
            } catch (const std::runtime_error&) {
                // Expected: the previous choice stays.
            }
            break;
        }
        Application().WaitForWork(1ms);
    }
    Stop.store(true);
    for (std::thread& T : Threads)
        T.join();
    Object.reset();

    EXPECT_FALSE(Hung) << "reads: " << Driver().ReadCount() << ", rounds: " << Rounds[0].load() << "/" << Rounds[1].load();
    EXPECT_EQ(Fault, "");
    EXPECT_EQ(Driver().Overlaps.load(), 0) << "a host's driver call overlapped the poll thread's";
    for (const THostLogLine& Line : THostLogRecord::Lines()) {
        const std::string Text = Codepage::ToUtf8(Line.Bytes);
        SCOPED_TRACE(Text);
        EXPECT_FALSE(Text.starts_with("Нарушена связь с щитом СУГ\\ЖМТ"));
        EXPECT_EQ(Text.find("outside the UI thread"), std::string::npos);
    }
}

} // namespace
} // namespace Korvane::Test
