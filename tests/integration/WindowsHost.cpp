// A small Windows host, built only for Windows: it sits in a folder of its own beside
// Korvane.dll, KorvaneRtl.dll, the compiler's runtime and (maybe) a Shield.dll, the way
// the fuel-station host is deployed, loads the plug-in by name and drives the panel object
// through its operation table. The file "scenario" in its folder names the driver there;
// tests for other scenarios skip.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "drivers/ScriptedDriver.h"
#include "driver/ShieldSimulator.h"
#include "korvane/ShieldObject.h"
#include "korvane/Application.h"
#include "korvane/Controls.h"
#include "korvane/Receipt.h"
#include "platform/ObjectHandles.h"
#include "platform/Codepage.h"

namespace Korvane::Test {
namespace {

namespace fs = std::filesystem;

const fs::path Journal = L"C:\\Velto\\LogFiles\\Korvane.log";

struct THostLogLine {
    uint8_t Level;
    std::string Bytes;
};

std::mutex LogLock;
std::vector<THostLogLine> LogLines;

void HostLogCallback(uint8_t Level, const char* Text)
{
    std::lock_guard<std::mutex> Guard(LogLock);
    LogLines.push_back({Level, Text});
}

std::vector<THostLogLine> HostLogLines()
{
    std::lock_guard<std::mutex> Guard(LogLock);
    return LogLines;
}

fs::path HostFolder()
{
    wchar_t Buffer[MAX_PATH] {};
    ::GetModuleFileNameW(nullptr, Buffer, MAX_PATH);
    return fs::path(Buffer).parent_path();
}

std::string Scenario()
{
    std::ifstream In(HostFolder() / "scenario");
    std::string Name;
    std::getline(In, Name);
    return Name;
}

std::string FileBytes(const fs::path& Path)
{
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Out;
    Out << In.rdbuf();
    return Out.str();
}

struct TLibraryCloser {
    void operator()(HMODULE Module) const { ::FreeLibrary(Module); }
};
using TLibrary = std::unique_ptr<std::remove_pointer_t<HMODULE>, TLibraryCloser>;

template <typename TFunc>
TFunc Entry(HMODULE Module, const char* Name)
{
    FARPROC Address = ::GetProcAddress(Module, Name);
    TFunc Func = nullptr;
    static_assert(sizeof Func == sizeof Address);
    std::memcpy(&Func, &Address, sizeof Func);
    return Func;
}

struct TObjectDeleter {
    void operator()(TShieldObject* Object) const { delete Object; }
};
using TObjectPtr = std::unique_ptr<TShieldObject, TObjectDeleter>;

class WindowsHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (Scenario() != Wanted())
            GTEST_SKIP() << "this folder holds the scenario '" << Scenario() << "'";
        std::error_code Ec;
        fs::remove(Journal, Ec);
        std::lock_guard<std::mutex> Guard(LogLock);
        LogLines.clear();
    }

    // The scenario whose folder the test needs.
    virtual std::string Wanted() const = 0;

    // Loads Korvane.dll by name, as the host does, and creates the panel object.
    TObjectPtr Create(int32_t Port)
    {
        Plugin.reset(::LoadLibraryW(L"Korvane.dll"));
        if (!Plugin)
            throw std::runtime_error("Korvane.dll does not load: error " + std::to_string(::GetLastError()));
        auto Func = Entry<TGetShieldObjectFunc>(Plugin.get(), PluginEntryName);
        if (Func == nullptr)
            throw std::runtime_error("Korvane.dll has no GetShieldObject");
        return TObjectPtr(Func(Port, &HostLogCallback));
    }

    // The scripted Shield.dll beside the host, held so that its script outlives the
    // plug-in's own load and unload.
    TScriptedDriverControl& Script()
    {
        if (!Driver) {
            Driver.reset(::LoadLibraryW(L"Shield.dll"));
            if (!Driver)
                throw std::runtime_error("Shield.dll does not load");
            auto Func = Entry<TScriptedDriverControlFunc>(Driver.get(), ScriptedDriverControlName);
            if (Func == nullptr)
                throw std::runtime_error("Shield.dll is not the scripted driver");
            Func()->Reset();
        }
        return *Entry<TScriptedDriverControlFunc>(Driver.get(), ScriptedDriverControlName)();
    }

    // The host receives Windows-1251 bytes.
    void ExpectOneHostLogLine(uint8_t Level, const std::string& Utf8)
    {
        std::vector<THostLogLine> Lines = HostLogLines();
        ASSERT_EQ(Lines.size(), 1u);
        EXPECT_EQ(Lines[0].Level, Level);
        EXPECT_EQ(Lines[0].Bytes, Codepage::ToCp1251(Utf8));
    }

    // Declared before Plugin, so the plug-in unloads first.
    TLibrary Driver;
    TLibrary Plugin;
};

class ScriptedDriverHost : public WindowsHost {
    std::string Wanted() const override { return "scripted"; }
};
class MissingDriverHost : public WindowsHost {
    std::string Wanted() const override { return "missing"; }
};
class EntrylessDriverHost : public WindowsHost {
    std::string Wanted() const override { return "no-entry"; }
};
class ThrowingDriverHost : public WindowsHost {
    std::string Wanted() const override { return "throwing"; }
};
class SimulatorHost : public WindowsHost {
    std::string Wanted() const override { return "simulator"; }
};

const std::string EndOfWorkLine = "Завершение работы с щитом СУГ\\ЖМТ";

TEST_F(ScriptedDriverHost, AWorkingDriverIsDrivenThroughTheOperationTable)
{
    TScriptedDriverControl& Control = Script();
    TObjectPtr Object = Create(300);
    ASSERT_NE(Object, nullptr);
    EXPECT_TRUE(HostLogLines().empty());
    {
        std::lock_guard<std::mutex> Guard(Control.Lock);
        EXPECT_EQ(Control.EntryCalls, 1);
        EXPECT_EQ(Control.EntryPort, 300 & 0xFF);
    }
    Object->SetPostUnit(7, 4);
    EXPECT_EQ(Object->GetPostUnit(7), 4);
    EXPECT_EQ(Object->GetPumpOutCommand(), 4);
    EXPECT_FALSE(Object->IsManualMode());
    Object->SwitchSound(true, 3);
    Object->Start();
    Object.reset();
    std::vector<TDriverCall> Calls = Control.CallsCopy();
    ASSERT_GE(Calls.size(), 2u);
    EXPECT_EQ(Calls.front().Operation, "SetSound");
    EXPECT_EQ(Calls.front().Bytes, (std::vector<uint8_t>{1, 3}));
    EXPECT_EQ(Calls.back().Operation, "Shutdown");
    EXPECT_EQ(Calls.back().Bytes, std::vector<uint8_t>{255});
    EXPECT_NE(FileBytes(Journal).find(Codepage::ToCp1251(EndOfWorkLine)), std::string::npos);
}

// The host's receipt object, made in the host program; the receipt frame in Korvane.dll
// must know it as a TReceiptObject across the two modules.
class THostReceipt : public TReceiptObject {
public:
    int32_t ChangeReceiptState(uint8_t Post, uint8_t Code, const Variant& Param, uint8_t Flag) override
    {
        Calls.push_back(std::to_string(Post) + " " + std::to_string(Code) + " " + (Param.IsNull() ? "null" : "?") +
                        " " + std::to_string(Flag));
        return 0;
    }
    std::vector<std::string> Calls;
};

int32_t ReceiptListHandle = 0;

Variant ReceiptHost(int32_t Id, int32_t)
{
    return Id == 83 ? Variant(ReceiptListHandle) : Variant(0);
}

TEST_F(ScriptedDriverHost, TheReceiptFrameReachesTheHostsReceiptObjects)
{
    Script();
    TObjectPtr Object = Create(1);
    ASSERT_NE(Object, nullptr);
    TReceiptList Receipts(true);
    auto* Receipt = new THostReceipt;
    Receipts.Add("1", Receipt);
    ReceiptListHandle = ObjectHandles::Register(&Receipts);
    Object->SetHostQuery(&ReceiptHost);
    {
        TPanel Window(nullptr);
        Window.SetWidth(400);
        TReceiptEvent Handler;
        Object->CreateReceiptFrame(&Window, Handler);
        ASSERT_TRUE(Handler);
        EXPECT_EQ(Window.Width(), 632);
        ASSERT_EQ(Window.ControlCount(), 1);
        auto* Frame = dynamic_cast<TWinControl*>(Window.Controls(0));
        ASSERT_NE(Frame, nullptr);
        Handler(1, 1);
        auto* Stop = dynamic_cast<TControl*>(Frame->FindComponent("StopBtn"));
        ASSERT_NE(Stop, nullptr);
        Stop->Click();
        EXPECT_EQ(Receipt->Calls, std::vector<std::string>{"1 3 null 1"});
    }
    ObjectHandles::Unregister(ReceiptListHandle);
}

TEST_F(ScriptedDriverHost, ADriverFailureCrossesThePlugInIntoTheHost)
{
    TScriptedDriverControl& Control = Script();
    TObjectPtr Object = Create(1);
    ASSERT_NE(Object, nullptr);
    {
        std::lock_guard<std::mutex> Guard(Control.Lock);
        Control.FailAt = Control.Calls_ + 1;
    }
    // Thrown in Shield.dll, passed through Korvane.dll, caught here by its type.
    try {
        Object->SwitchSound(true, 1);
        ADD_FAILURE() << "the driver's failure did not arrive";
    } catch (const std::runtime_error& E) {
        EXPECT_STREQ(E.what(), "scripted failure of SetSound");
    }
    {
        std::lock_guard<std::mutex> Guard(Control.Lock);
        Control.FailAt = 0;
    }
}

TEST_F(ScriptedDriverHost, AnUnwritableJournalFolderLeavesThePlugInWorkingAndSilent)
{
    Script();
    // LogFiles is a regular file, so neither the folder nor the journal can be made.
    fs::create_directories(Journal.parent_path().parent_path());
    std::error_code Ec;
    fs::remove_all(Journal.parent_path(), Ec);
    std::ofstream(Journal.parent_path(), std::ios::binary) << "not a folder";
    TObjectPtr Object = Create(1);
    ASSERT_NE(Object, nullptr);
    Object->SetPostUnit(2, 2);
    EXPECT_EQ(Object->GetPostUnit(2), 2);
    Object.reset();
    EXPECT_EQ(FileBytes(Journal.parent_path()), "not a folder");
    EXPECT_TRUE(HostLogLines().empty());
    fs::remove(Journal.parent_path(), Ec);
}

TEST_F(MissingDriverHost, AMissingShieldDllIsReported)
{
    ASSERT_FALSE(fs::exists(HostFolder() / "Shield.dll"));
    TObjectPtr Object = Create(300);
    ASSERT_NE(Object, nullptr);
    ExpectOneHostLogLine(4, "Не найдена библиотека щита СУГ/ЖМТ");
    // Without a driver the object still answers.
    Object->SetPostUnit(5, 2);
    EXPECT_EQ(Object->GetPostUnit(5), 2);
}

TEST_F(EntrylessDriverHost, AShieldDllWithoutItsEntryIsReported)
{
    TObjectPtr Object = Create(300);
    ASSERT_NE(Object, nullptr);
    ExpectOneHostLogLine(4, "Не найдены все нужные функции в библиотеке щита СУГ/ЖМТ");
    // Without a driver the object still answers.
    Object->SetPostUnit(5, 2);
    EXPECT_EQ(Object->GetPostUnit(5), 2);
}

TEST_F(ThrowingDriverHost, AShieldDllWhoseEntryThrowsIsAFailedStart)
{
    // The entry's exception is caught inside Korvane.dll; the host gets the text with the port.
    TObjectPtr Object = Create(300);
    ASSERT_NE(Object, nullptr);
    ExpectOneHostLogLine(3, "Не удается инициализировать библиотеку щита СУГ. Возможно не удается открыть СОМ300");
}

Variant NoTanks(int32_t, int32_t)
{
    return Variant(0);
}

TEST_F(SimulatorHost, ThePanelSimulatorBesideTheHostIsPolledAndShown)
{
    TLibrary Simulator(::LoadLibraryW(L"Shield.dll"));
    ASSERT_TRUE(Simulator);
    auto Func = Entry<Sim::TShieldSimulatorFunc>(Simulator.get(), Sim::ShieldSimulatorEntryName);
    ASSERT_NE(Func, nullptr) << "Shield.dll is not the simulator";
    Sim::TShieldSimulator& Panel = *Func();
    Panel.Reset();

    TPanel Alarms(nullptr);
    Alarms.SetHeight(400);
    TObjectPtr Object = Create(1);
    ASSERT_NE(Object, nullptr);
    Object->SetHostQuery(&NoTanks);
    Object->SetAlarmPanel(&Alarms);
    Object->Start();
    ASSERT_TRUE(Panel.WaitForReads(5, std::chrono::seconds(20)));
    Application().ProcessMessages();
    std::string Version;
    Object->GetVersionText(Version);
    EXPECT_EQ(Version, "Shield simulator");
    // The link text (entry 120, the 17th text made) shows the idle panel's mode.
    ASSERT_GE(Alarms.ControlCount(), 17);
    EXPECT_EQ(Alarms.Controls(16)->Caption(), "ОЖИДАНИЕ");
    Object.reset();
    EXPECT_TRUE(HostLogLines().empty());
    EXPECT_NE(FileBytes(Journal).find(Codepage::ToCp1251(EndOfWorkLine)), std::string::npos);
}

} // namespace
} // namespace Korvane::Test
