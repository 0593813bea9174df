// The Modbus line end to end: the driver ShieldModbus against korvane-panel on a
// pseudo-terminal, a Modbus tool that nobody here wrote reading the same registers, the
// faults of the line, bad line settings, and the plug-in's lost and restored link over
// the line. Real time throughout; every bound is generous and only tells a return from
// a hang.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "korvane/Driver.h"
#include "panel/PanelProcess.h"
#include "panel/RemotePanel.h"
#include "korvane/Application.h"
#include "platform/Codepage.h"
#include "korvane/Controls.h"
#include "korvane/DynLib.h"
#include "support/ObjectPtr.h"
#include "support/PluginHost.h"
#include "support/Sandbox.h"
#include "support/TempDir.h"

namespace Korvane::Test {
namespace {

using namespace std::chrono_literals;
using Panel::TPanelProcess;
using Panel::TPtyPair;
using Panel::TRemotePanel;

// Goes into ShieldModbus.ini as ResponseTimeout and also sets the fault delays and time bounds
// below. The "silent" case spells out 400 ms in its expected text, so a new value here needs a new
// text there.
constexpr int ResponseMs = 400;
// Ends in a colon and a space because the reason follows in the same message. Matched as a prefix,
// after the logged bytes are turned into UTF-8.
const std::string LostPrefix = "Нарушена связь с щитом СУГ\\ЖМТ: ";
const std::string RestoredText = "Восстановлена связь с щитом СУГ\\ЖМТ";

std::chrono::milliseconds Since(std::chrono::steady_clock::time_point Start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start);
}

// The message of what Call throws; empty when it does not throw.
std::string Failure(const std::function<void()>& Call)
{
    // Success and failure are told apart by the text alone, so an exception with an empty what()
    // would read as success. What does not derive from std::exception passes through to the
    // caller.
    try {
        Call();
    } catch (const std::exception& E) {
        return E.what();
    }
    return {};
}

// A panel process on a fresh pseudo-terminal, and ShieldModbus.ini for port 1 in a
// folder of its own, the current one while the test runs.
class ModbusLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        Cwd.emplace(Dir.Path());
        WriteSettings("");
    }

    void TearDown() override
    {
        // Driver is null when no entry succeeded or when the test has shut it down itself, so
        // Shutdown is not called twice. Failure swallows what Shutdown throws, so a broken line at
        // the end does not fail the test.
        if (Driver != nullptr)
            Failure([&] { Driver->Shutdown(255); });
        Cwd.reset();
    }

    // Extra comes last and so still belongs to [Line]; each setting in it needs its own newline.
    // Retries, Baud and the other keys not written here are left to the driver's defaults.
    void WriteSettings(const std::string& Extra)
    {
        WriteBytes(Dir.File("ShieldModbus.ini"), "[Line]\nDevice1=" + Line.SlavePath() + "\nResponseTimeout=" +
                                                     std::to_string(ResponseMs) + "\nByteTimeout=100\n" + Extra);
    }

    // Loads the module on the first call and reuses it afterwards, so a test can call the entry
    // many times against changing settings. A failed load throws with the loader's own text.
    TGeTShieldFunc Entry()
    {
        if (!Library.Loaded() && !Library.Load(ModulePath("ShieldModbus")))
            throw std::runtime_error("cannot load ShieldModbus: " + Library.ErrorText());
        return reinterpret_cast<TGeTShieldFunc>(Library.FindEntry(DriverEntryName));
    }

    // Port 1 selects Device1 from the ini file. If the entry throws, the assignment does not
    // happen and Driver stays null, so TearDown has nothing to shut down.
    TPanelDriver& Open()
    {
        Driver = Entry()(1, nullptr);
        return *Driver;
    }

    // The order of the members matters: Process takes its descriptor from Line and Remote takes
    // Process, so they are built in that order and destroyed in reverse. Cwd likewise ends before
    // the folder it stands in.
    TTempDir Dir;
    std::optional<TCurrentDirGuard> Cwd;
    TPtyPair Line;
    TPanelProcess Process{{"--rtu-fd", "3"}, Line.Master()};
    TRemotePanel Remote{Process, false};
    TDynLib Library;
    // Not owned through this pointer: the driver ends by Shutdown, which must come before Library
    // is destroyed, since its code lives in that module.
    TPanelDriver* Driver = nullptr;
};

TEST_F(ModbusLine, EveryOperationReachesThePanelAsTheSimulatorRecordsIt)
{
    TPanelDriver& D = Open();
    // The last argument of WriteCommand is the index of the last byte, not a length: these eight
    // bytes go out with 7, the nine of Manual with 8 and the single Units with 0.
    const uint8_t Valves[8] = {0x02, 0x02, 0x08, 0, 0, 0, 0, 0x80};
    const uint8_t Manual[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0x05};
    const uint8_t Units = 0x04;
    // Code is 0 for the operations that have no command number. Bytes holds what the panel should
    // record: the data of a command, or the call's arguments in their order.
    struct TCase {
        std::string Name;
        std::function<void()> Call;
        Sim::TWriteOperation Operation;
        uint8_t Code;
        std::vector<uint8_t> Bytes;
    };
    const std::vector<TCase> Cases = {
        {"valve mask", [&] { D.WriteCommand(17, Valves, 7); }, Sim::TWriteOperation::WriteCommand, 17,
         {Valves, Valves + 8}},
        {"aggregate mask", [&] { D.WriteCommand(18, &Units, 0); }, Sim::TWriteOperation::WriteCommand, 18, {Units}},
        {"manual block", [&] { D.WriteCommand(7, Manual, 8); }, Sim::TWriteOperation::WriteCommand, 7,
         {Manual, Manual + 9}},
        {"sound", [&] { D.SetSound(1, 3); }, Sim::TWriteOperation::SetSound, 0, {1, 3}},
        {"pump", [&] { D.SwitchPump(1); }, Sim::TWriteOperation::SwitchPump, 0, {1}},
        {"pump unit", [&] { D.SwitchPumpUnit(0, 4); }, Sim::TWriteOperation::SwitchPumpUnit, 0, {0, 4}},
    };
    for (const TCase& Case : Cases) {
        // One past the last recorded write, so Writes(Mark) leaves out the earlier cases. If the
        // last sequence was 41, Mark is 42 and this case's write is the one expected back.
        const uint64_t Mark = Remote.Snapshot().LastSequence + 1;
        const uint64_t Requests = Remote.LineStats().Requests;
        ASSERT_EQ(Failure(Case.Call), "") << Case.Name;
        const std::vector<Sim::TShieldWrite> Writes = Remote.Writes(Mark);
        ASSERT_EQ(Writes.size(), 1u) << Case.Name;
        EXPECT_EQ(Writes[0].Operation, Case.Operation) << Case.Name;
        EXPECT_EQ(Writes[0].Code, Case.Code) << Case.Name;
        EXPECT_EQ(Writes[0].Bytes, Case.Bytes) << Case.Name;
        EXPECT_TRUE(Writes[0].Accepted) << Case.Name;
        EXPECT_EQ(Remote.LineStats().Requests, Requests + 1) << Case.Name << ": one request per operation";
    }

    // What the panel refuses is refused on the line too, and recorded there as refused.
    const uint64_t Mark = Remote.Snapshot().LastSequence + 1;
    // Last index 2 offers three bytes where the accepted call above sent eight. The refusal comes
    // from the panel, not from a check in the driver, which is why a record of it exists to look
    // at.
    EXPECT_NE(Failure([&] { D.WriteCommand(17, Valves, 2); }).find("Modbus exception 3"), std::string::npos);
    const std::vector<Sim::TShieldWrite> Refused = Remote.Writes(Mark);
    ASSERT_EQ(Refused.size(), 1u);
    EXPECT_FALSE(Refused[0].Accepted);
}

TEST_F(ModbusLine, OnePollIsOneRequestThatCarriesTheLevelWordAndTheWholeBlock)
{
    // The first argument becomes byte 0 of the state block, checked below. The distinct values and
    // alarms keep a block of zeros from passing as a correct read.
    Remote.SetModeOverride(0xC6, 0xB5);
    Remote.SetAlarm(9, true);
    Remote.SetCompressorFailure(1, true);
    Remote.SetVersion("1.5!!!Щит на линии");
    TPanelDriver& D = Open();
    // The version is set in UTF-8, while the driver hands it over in code page 1251, so the
    // expected text is converted before comparing.
    EXPECT_EQ(D.GetVersionString(), Codepage::ToCp1251("1.5!!!Щит на линии"));

    // Taken after the version was read, so that request does not count towards the poll measured
    // here.
    const Panel::TLineStats Before = Remote.LineStats();
    const TStateBlock40 Block = D.ReadState40(0x00ABCDEF);
    const Sim::TShieldSnapshot Panel = Remote.Snapshot();
    EXPECT_EQ(Block, Panel.Block);
    EXPECT_EQ(Block[0], 0xC6);
    EXPECT_EQ(Panel.LastLevelWord, 0x00ABCDEFu);
    const Panel::TLineStats After = Remote.LineStats();
    EXPECT_EQ(After.Requests, Before.Requests + 1);
    // Function 23: 19 bytes out (3 registers written), 47 back (the echo and 20 registers).
    EXPECT_EQ(After.PollBytesIn - Before.PollBytesIn, 19u);
    // 47 is slave, function and byte count (3), 21 registers (42) and the CRC (2). The 19 bytes of
    // the request are 11 of header, 6 of written data and 2 of CRC.
    EXPECT_EQ(After.PollBytesOut - Before.PollBytesOut, 47u);

    // The short read is compared with the start of the snapshot taken above, which holds because
    // nothing changes the panel's state in between.
    const TStateBlock32 Short = D.ReadState32(7);
    EXPECT_TRUE(std::equal(Short.begin(), Short.end(), Panel.Block.begin()));
    EXPECT_EQ(Remote.Snapshot().Reads32, 1u);
    // Eight bytes less than the long poll: the echo and 16 registers make 34 bytes, plus 5 of
    // framing.
    EXPECT_EQ(Remote.LineStats().PollBytesOut - After.PollBytesOut, 39u);
}

TEST_F(ModbusLine, MbpollReadsTheSameBytesThatTheDriverHandsThePlugin)
{
    Remote.SetModeOverride(0xCA, 0xB4);
    Remote.SetAlarm(3, true);
    Remote.SetAlarm(100, true);
    Remote.SetSignal(128, true);
    TPanelDriver& D = Open();
    const TStateBlock40 Block = D.ReadState40(0);
    // The device must be free before mbpoll opens it: two masters on one line would take each
    // other's answers. Clearing Driver keeps TearDown from shutting it down again.
    D.Shutdown(255);
    Driver = nullptr;

    // Registers 1..20 with PDU addressing, as hexadecimal words, once.
    const std::string Out = Dir.File("mbpoll.out");
    // -0 makes the reference 1 mean address 1 itself rather than 0, -1 polls once, and -o 5 limits
    // the wait to five seconds. Both output streams go to the file so that a failure can show
    // them.
    const std::string Command = "mbpoll -m rtu -b 9600 -P none -a 1 -0 -r 1 -c 20 -t 4:hex -1 -o 5 '" +
                                Line.SlavePath() + "' >'" + Out + "' 2>&1";
    ASSERT_EQ(std::system(Command.c_str()), 0) << ReadBytes(Out);
    const std::string Text = ReadBytes(Out);
    // Group 1 is the register address, group 2 its four hexadecimal digits; other lines that
    // mbpoll prints do not match.
    const std::regex Register(R"(\[(\d+)\]:\s+0x([0-9A-Fa-f]{4}))");
    TStateBlock40 Read{};
    int Count = 0;
    for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Register); It != std::sregex_iterator(); ++It) {
        // Registers start at 1 and the block at 0, two bytes to a register with the high byte
        // first. Register 20 gives At 19 and fills bytes 38 and 39; a value 0x1234 is stored as
        // 0x12, 0x34.
        const int At = std::stoi((*It)[1]) - 1;
        const unsigned Value = static_cast<unsigned>(std::stoul((*It)[2], nullptr, 16));
        ASSERT_TRUE(At >= 0 && At < 20) << Text;
        Read[static_cast<std::size_t>(2 * At)] = static_cast<uint8_t>(Value >> 8);
        Read[static_cast<std::size_t>(2 * At + 1)] = static_cast<uint8_t>(Value);
        ++Count;
    }
    // Read starts zeroed, so without the count a register missing from the output would go
    // unnoticed wherever the block holds zeros.
    EXPECT_EQ(Count, 20) << Text;
    EXPECT_EQ(Read, Block) << Text;
    EXPECT_EQ(Read[0], 0xCA);
}

TEST_F(ModbusLine, LineFaultsFailTheOperationWithTheirReasonWithinItsTimeoutsAndThenPass)
{
    TPanelDriver& D = Open();
    struct TCase {
        std::string Kind;
        int Arg;
        std::string Reason;
    };
    // Arg depends on the kind: the delay in milliseconds for "slow" (1200, three times the
    // timeout), the exception code for "exception", the slave number that answers for "address".
    const std::vector<TCase> Cases = {
        {"silent", 0, "no complete answer from slave 1 within 400 ms"},
        {"slow", 3 * ResponseMs, "no complete answer from slave 1"},
        {"exception", 4, "the panel answered with Modbus exception 4"},
        {"corrupt", 0, "a damaged answer (CRC mismatch)"},
        {"address", 7, "an answer from another slave than 1"},
        {"short", 0, "a malformed answer"},
    };
    for (const TCase& Case : Cases) {
        // A last argument of 0 keeps the fault on until "none" is set, so the driver's repeats
        // meet it too. The test of repeated requests passes 1 to spoil a single answer.
        Remote.SetLineFault(Case.Kind, Case.Arg, 0);
        const auto Start = std::chrono::steady_clock::now();
        const std::string Error = Failure([&] { D.ReadState40(0); });
        EXPECT_NE(Error.find(Case.Reason), std::string::npos) << Case.Kind << ": " << Error;
        EXPECT_NE(Error.find(Line.SlavePath()), std::string::npos) << Case.Kind << ": " << Error;
        // One response timeout and a repeat after a damaged answer, with room for a loaded machine.
        EXPECT_LT(Since(Start), 2 * ResponseMs * 1ms + 3s) << Case.Kind;
        Remote.SetLineFault("none");
        bool Passed = false;
        // An answer delayed by the "slow" case may still arrive after the fault is cleared and
        // spoil a poll, so a few failures are tolerated before one must pass.
        for (int Attempt = 0; Attempt < 10 && !Passed; ++Attempt)
            Passed = Failure([&] { D.ReadState40(0); }).empty();
        EXPECT_TRUE(Passed) << Case.Kind << ": the line does not come back";
    }
}

TEST_F(ModbusLine, ARepeatedRequestIsAnsweredWithoutActingTwice)
{
    TPanelDriver& D = Open();
    // The panel carries the mask out, and its answer is spoilt once: the driver asks again
    // with the same sequence number.
    const uint8_t Valves[8] = {0x01, 0, 0, 0, 0, 0, 0, 0};
    const uint64_t Mark = Remote.Snapshot().LastSequence + 1;
    // Depends on the driver's default allowing at least one repeat, as the settings name no
    // Retries. The call then succeeds, and the single recorded write shows that the repeat was not
    // carried out again.
    Remote.SetLineFault("corrupt", 0, 1);
    EXPECT_EQ(Failure([&] { D.WriteCommand(17, Valves, 7); }), "");
    EXPECT_EQ(Remote.Writes(Mark).size(), 1u);

    // A late answer to a poll that timed out is not taken for the next poll's.
    Remote.SetModeOverride(0xC2, 0);
    // 700 ms: the driver gives up at 400, and the answer comes about 300 ms later with nobody
    // waiting for it.
    Remote.SetLineFault("slow", ResponseMs + 300, 1);
    const uint64_t Reads = Remote.Snapshot().Reads40;
    EXPECT_NE(Failure([&] { D.ReadState40(0); }), "");
    // Lets the late answer arrive and lie unread before the next poll. The mode changes only
    // afterwards, so byte 0 tells the two apart: 0xC2 would be the stale answer, 0xC3 the fresh
    // one.
    std::this_thread::sleep_for(std::chrono::milliseconds(ResponseMs + 600));
    Remote.SetModeOverride(0xC3, 0);
    TStateBlock40 Block{};
    EXPECT_EQ(Failure([&] { Block = D.ReadState40(0); }), "");
    EXPECT_EQ(Block[0], 0xC3);
    // Two reads: the panel carried out the poll that timed out as well as the one that passed.
    EXPECT_EQ(Remote.Snapshot().Reads40, Reads + 2);
}

TEST_F(ModbusLine, BadSettingsOrABusyOrMissingDeviceFailTheEntryWithAClearMessage)
{
    struct TCase {
        std::string Extra;
        std::string Message;
    };
    const std::vector<TCase> Cases = {
        {"Baud=12345\n", "Baud=12345 in [Line] is not a baud rate"},
        {"Parity=X\n", "Parity=X in [Line] is not N, E or O"},
        {"Slave=0\n", "Slave=0 in [Line] is not a whole number 1..247"},
        {"Retries=soon\n", "Retries=soon in [Line] is not a whole number 0..5"},
        {"DataBits=9\n", "DataBits=9 in [Line] is not a whole number 7..8"},
    };
    // The settings are read anew at each entry, so rewriting the file is enough. A failed entry
    // must not keep the port, or the next case would report it as open already.
    for (const TCase& Case : Cases) {
        WriteSettings(Case.Extra);
        const std::string Error = Failure([&] { Entry()(1, nullptr); });
        EXPECT_NE(Error.find(Case.Message), std::string::npos) << Case.Extra << Error;
    }

    WriteBytes(Dir.File("ShieldModbus.ini"), "[Line]\nDevice1=" + Dir.File("no-such-tty") + "\n");
    EXPECT_NE(Failure([&] { Entry()(1, nullptr); }).find("cannot open the serial device"), std::string::npos);

    WriteSettings("");
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. flock
    // belongs to the open file description, so this lock shuts out the driver even though both are
    // in one process.
    const int Held = open(Line.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(Held, 0);
    ASSERT_EQ(flock(Held, LOCK_EX | LOCK_NB), 0);
    EXPECT_NE(Failure([&] { Entry()(1, nullptr); }).find("in use by another program"), std::string::npos);
    // Closing the descriptor drops the lock; Open below would fail while it is held.
    close(Held);

    // Opened, a second entry for the port is refused; data the line cannot carry never leaves.
    TPanelDriver& D = Open();
    EXPECT_NE(Failure([&] { Entry()(1, nullptr); }).find("port 1 is open already"), std::string::npos);
    const uint64_t Requests = Remote.LineStats().Requests;
    // The unchanged request count shows that the driver itself refuses the null data, before
    // anything is sent.
    EXPECT_NE(Failure([&] { D.WriteCommand(17, nullptr, 7); }).find("without data"), std::string::npos);
    EXPECT_EQ(Remote.LineStats().Requests, Requests);
}

// --- the plug-in over the line -------------------------------------------------------------

// A host with no tanks.
Variant QueryNoTanks(int32_t Id, int32_t /*Index*/)
{
    if (Id == 79)
        return Variant(0);
    return Variant::Array({});
}

// Here the plug-in opens the line itself, so Driver stays null. The test thread plays the host's
// main thread: messages are handled only while PumpUntil runs.
class PluginOverTheLine : public ModbusLine {
protected:
    void SetUp() override
    {
        ModbusLine::SetUp();
        Application().BindMainThread();
        // The log record outlives a single test; Lost and Restored count from its start and need
        // it empty.
        THostLogRecord::Clear();
    }
    void TearDown() override
    {
        // The object goes first, while the panel process and the current folder are still there.
        // The base TearDown is not called, so the folder is restored here.
        Object.reset();
        Cwd.reset();
    }

    // The labels, the query function and the alarm panel are handed over before Start, so the
    // object has them when its work begins.
    void StartObject()
    {
        Object.reset(TPluginLibrary::Instance().Create(1));
        ASSERT_NE(Object, nullptr);
        Object->SetStateLabels(nullptr, nullptr);
        Object->SetHostQuery(&QueryNoTanks);
        Object->SetAlarmPanel(&AlarmPanel);
        Object->Start();
    }

    // Handles messages, then tests Done, then the deadline, so Done is asked at least once and
    // sees the effect of the latest messages. With a Done that stays false it simply pumps for the
    // length of Limit.
    static bool PumpUntil(const std::function<bool()>& Done, std::chrono::seconds Limit = 60s)
    {
        const auto Deadline = std::chrono::steady_clock::now() + Limit;
        for (;;) {
            Application().ProcessMessages();
            if (Done())
                return true;
            if (std::chrono::steady_clock::now() >= Deadline)
                return false;
            Application().WaitForWork(5ms);
        }
    }

    // Keeps the order of the log, so front() is the oldest match and back() the newest. The level
    // must match exactly.
    static std::vector<std::string> Log(int Level, const std::string& Prefix)
    {
        std::vector<std::string> Found;
        for (const THostLogLine& L : THostLogRecord::Lines()) {
            const std::string Text = Codepage::ToUtf8(L.Bytes);
            if (L.Level == Level && Text.starts_with(Prefix))
                Found.push_back(Text);
        }
        return Found;
    }
    static std::size_t Lost() { return Log(3, LostPrefix).size(); }
    static std::size_t Restored() { return Log(4, RestoredText).size(); }

    // Counts 40-byte reads at the panel itself, starting from now, so it proves that requests
    // arrive and not merely that the plug-in is running. On a timeout the host log is added to the
    // failure output.
    bool PollsGoOn(uint64_t More)
    {
        const uint64_t Target = Remote.Snapshot().Reads40 + More;
        if (PumpUntil([&] { return Remote.Snapshot().Reads40 >= Target; }, 30s))
            return true;
        for (const THostLogLine& L : THostLogRecord::Lines())
            ADD_FAILURE() << "host log " << int{L.Level} << " " << Codepage::ToUtf8(L.Bytes);
        return false;
    }

    TSandboxDir Root{ModulePath("ShieldModbus")};
    TPanel AlarmPanel{nullptr};
    // Declared last and so destroyed first: it holds the address of AlarmPanel, which must outlive
    // it.
    TObjectPtr Object;
};

TEST_F(PluginOverTheLine, APanelKilledAndStartedAgainGivesOneLostAndOneRestoredMessage)
{
    StartObject();
    ASSERT_TRUE(PollsGoOn(3));
    Process.Kill();
    ASSERT_TRUE(PumpUntil([] { return Lost() >= 1; }));
    // Polls fail for a while: still one message.
    PumpUntil([] { return false; }, 2s);
    Process.Restart();
    ASSERT_TRUE(PumpUntil([] { return Restored() >= 1; }));
    // Five more polls give a surplus message time to appear before the exact counts are checked.
    ASSERT_TRUE(PollsGoOn(5));
    EXPECT_EQ(Lost(), 1u);
    EXPECT_EQ(Restored(), 1u);
    // The pseudo-terminal belongs to the fixture and survives the killed process, so the driver
    // meets silence, not a vanished device.
    EXPECT_NE(Log(3, LostPrefix).front().find("no complete answer"), std::string::npos) << Log(3, LostPrefix).front();
}

TEST_F(PluginOverTheLine, DamagedFramesExceptionsAndSilenceAreLostLinksWithTheReasonInTheHostLog)
{
    StartObject();
    ASSERT_TRUE(PollsGoOn(3));
    const std::vector<std::pair<std::string, std::string>> Faults = {
        {"corrupt", "a damaged answer (CRC mismatch)"},
        {"exception", "Modbus exception 4"},
        {"silent", "no complete answer from slave 1"},
    };
    // The log is not cleared between faults, so the totals grow with the rounds: after the second
    // fault, two losses and two restorations are expected.
    std::size_t Round = 0;
    for (const auto& [Kind, Reason] : Faults) {
        ++Round;
        Remote.SetLineFault(Kind, Kind == "exception" ? 4 : 0, 0);
        ASSERT_TRUE(PumpUntil([&] { return Lost() >= Round; })) << Kind;
        EXPECT_NE(Log(3, LostPrefix).back().find(Reason), std::string::npos) << Kind << ": " << Log(3, LostPrefix).back();
        Remote.SetLineFault("none");
        ASSERT_TRUE(PumpUntil([&] { return Restored() >= Round; })) << Kind;
        ASSERT_TRUE(PollsGoOn(3)) << Kind;
        EXPECT_EQ(Lost(), Round) << Kind;
        EXPECT_EQ(Restored(), Round) << Kind;
    }
}

TEST_F(PluginOverTheLine, DestroyingThePanelObjectDuringAStalledRequestReturnsWithinTheResponseTimeout)
{
    StartObject();
    ASSERT_TRUE(PollsGoOn(3));
    Remote.SetLineFault("silent", 0, 0);
    // Let a poll go out and stall.
    const uint64_t Requests = Remote.LineStats().Requests;
    // The panel counts a request even when it stays silent, so a higher count means that a poll is
    // out and waiting for an answer that will not come.
    ASSERT_TRUE(PumpUntil([&] { return Remote.LineStats().Requests > Requests; }));
    // The bound comes to 2000 ms: 400 for the response, 100 for the ByteTimeout from the settings
    // and 1500 of slack.
    const auto Start = std::chrono::steady_clock::now();
    Object.reset();
    // The stalled poll ends by its timeout; Shutdown after it waits only a byte timeout.
    EXPECT_LT(Since(Start), ResponseMs * 1ms + 100ms + 1500ms);
}

} // namespace
} // namespace Korvane::Test
