// The poll loop and the alarm display as a host sees them: the plug-in loaded through its
// export, the scripted driver, a scripted host query and real controls on the test's UI
// thread. A fast clock keeps the loop's pauses short; waits pump the UI loop until what
// they wait for has happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korvane/ShieldObject.h"
#include "korvane/Application.h"
#include "korvane/Clock.h"
#include "platform/Codepage.h"
#include "korvane/Controls.h"
#include "support/ObjectPtr.h"
#include "support/PluginHost.h"
#include "support/Sandbox.h"
#include "support/ScriptedDriverLibrary.h"
#include "support/TempDir.h"

namespace Korvane::Test {
namespace {

using namespace std::chrono_literals;

const std::string LostPrefix = "Нарушена связь с щитом СУГ\\ЖМТ: ";
const std::string RestoredText = "Восстановлена связь с щитом СУГ\\ЖМТ";
const std::string NoLinkText = "Нет связи с щитом СУГ\\ЖМТ";
const std::string DisplayErrorPrefix = "Ошибка при визуализации связи состояния щита СУГ\\ЖМТ:";
const std::string ClosingText = "Завершение работы с щитом СУГ\\ЖМТ";
const std::string NoVersionText = "Версии щита нет";
constexpr TColor AlarmGrey = RGB(191, 190, 194);

TScriptedDriverControl& Driver()
{
    return ScriptedDriver();
}

std::vector<TDriverCall> DriverCalls()
{
    return Driver().CallsCopy();
}

int CallCount(const std::string& Operation)
{
    std::vector<TDriverCall> Calls = DriverCalls();
    return static_cast<int>(std::count_if(Calls.begin(), Calls.end(),
                                          [&](const TDriverCall& Call) { return Call.Operation == Operation; }));
}

// --- the host -----------------------------------------------------------------------------

struct TTank {
    double Level;
    double Lo;
    double Hi;
};

struct TQuery {
    int32_t Id;
    int32_t Index;
    int ReadsBefore;  // driver reads finished when the query came
};

// What the host's query function answers, and a record of what it was asked. The
// function is a plain pointer, so its state is process-wide.
struct THostScript {
    std::mutex Lock;
    std::vector<TTank> Tanks;
    std::vector<TQuery> Queries;

    void Reset(std::vector<TTank> NewTanks)
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Tanks = std::move(NewTanks);
        Queries.clear();
    }
    void ClearQueries()
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Queries.clear();
    }
    std::vector<TQuery> QueriesCopy()
    {
        std::lock_guard<std::mutex> Guard(Lock);
        return Queries;
    }
};

THostScript& Host()
{
    static THostScript Script;
    return Script;
}

Variant QueryHost(int32_t Id, int32_t Index)
{
    THostScript& H = Host();
    std::lock_guard<std::mutex> Guard(H.Lock);
    H.Queries.push_back({Id, Index, Driver().ReadCount()});
    switch (Id) {
    case 79:
        return Variant(static_cast<int>(H.Tanks.size()));
    case 76: {
        // Element 2: per tank a row whose elements 2 and 3 are the lower and upper limit;
        // element 3: per tank a row with its name.
        Variant::TArray Limits, Names;
        for (std::size_t I = 0; I < H.Tanks.size(); ++I) {
            Limits.push_back(Variant::Array({Variant(), Variant(), Variant(H.Tanks[I].Lo), Variant(H.Tanks[I].Hi)}));
            Names.push_back(Variant::Array({Variant(Codepage::ToCp1251("Резервуар " + std::to_string(I + 1)))}));
        }
        return Variant::Array({Variant(), Variant(), Variant::Array(std::move(Limits)), Variant::Array(std::move(Names))});
    }
    case 99:
        return Variant(H.Tanks.at(static_cast<std::size_t>(Index)).Level);
    case 90:
        return Variant(0);
    case 91:
        return Variant(Codepage::ToCp1251("Резервуар " + std::to_string(Index + 1)));
    default:
        return Variant();
    }
}

struct TLogLine {
    int Level;
    std::string Text;  // UTF-8; the host received the same text in Windows-1251

    bool operator==(const TLogLine&) const = default;
};

void PrintTo(const TLogLine& Line, std::ostream* Out)
{
    *Out << "{" << Line.Level << ", \"" << Line.Text << "\"}";
}

std::vector<TLogLine> HostLogLines()
{
    std::vector<TLogLine> Lines;
    for (const THostLogLine& Line : THostLogRecord::Lines())
        Lines.push_back({Line.Level, Codepage::ToUtf8(Line.Bytes)});
    return Lines;
}

int CountLogLines(const std::function<bool(const TLogLine&)>& Match)
{
    std::vector<TLogLine> Lines = HostLogLines();
    return static_cast<int>(std::count_if(Lines.begin(), Lines.end(), Match));
}

bool IsLost(const TLogLine& Line)
{
    return Line.Level == 3 && Line.Text.starts_with(LostPrefix);
}

bool IsRestored(const TLogLine& Line)
{
    return Line.Level == 4 && Line.Text == RestoredText;
}

// --- the UI thread ------------------------------------------------------------------------

// Serves the UI loop until Done holds; false after a generous limit.
bool PumpUntil(const std::function<bool()>& Done)
{
    const auto Limit = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        Application().ProcessMessages();
        if (Done())
            return true;
        if (std::chrono::steady_clock::now() >= Limit)
            return false;
        Application().WaitForWork(2ms);
    }
}

bool PumpReads(int Count)
{
    return PumpUntil([Count] { return Driver().ReadCount() >= Count; });
}

// Lets Passes more passes run and every control change they handed over reach the
// controls: a pass hands its changes over before the next pass reads.
bool PumpPasses(int Passes)
{
    if (!PumpReads(Driver().ReadCount() + Passes + 1))
        return false;
    Application().ProcessMessages();
    return true;
}

// Serves exactly the Synchronize calls that arrive, nothing posted; false after a
// generous limit without one.
bool ServeOneSynchronize()
{
    const auto Limit = std::chrono::steady_clock::now() + 20s;
    while (!Application().CheckSynchronize()) {
        if (std::chrono::steady_clock::now() >= Limit)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Ends the run when a step that must finish hangs, so that a deadlock fails loudly.
class TDeadlockWatch {
public:
    explicit TDeadlockWatch(std::string What)
        : Watcher([this, What = std::move(What)] {
              std::unique_lock<std::mutex> Guard(Lock);
              if (!Changed.wait_for(Guard, 20s, [this] { return Finished; })) {
                  std::fprintf(stderr, "deadlock: %s did not finish\n", What.c_str());
                  std::abort();
              }
          })
    {
    }
    ~TDeadlockWatch()
    {
        {
            std::lock_guard<std::mutex> Guard(Lock);
            Finished = true;
        }
        Changed.notify_all();
        Watcher.join();
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    bool Finished = false;
    std::thread Watcher;
};

TStateBlock40 Block(std::initializer_list<std::pair<int, uint8_t>> Bytes)
{
    TStateBlock40 Result{};
    for (auto [At, Value] : Bytes)
        Result[static_cast<std::size_t>(At)] = Value;
    return Result;
}

// --- the built-in alarm table -------------------------------------------------------------

struct TShownEntry {
    int Index;
    const char* Text;
};

// The entries shown without "message.dll", in the order their texts are created.
const TShownEntry BuiltInShown[] = {
    {6, "Разгерметизация внутреннего резервуара СУГ"},
    {7, "Разгерметизация внешнего резервуара СУГ"},
    {16, "Загазованность ТРК1"},
    {17, "Загазованность ТРК2"},
    {18, "Загазованность РЕЗ1"},
    {19, "Загазованность РЕЗ2"},
    {20, "Загазованность технического блока"},
    {21, "Загазованность на площадке слива СУГ"},
    {22, "Пожарная опасность"},
    {40, "Нажата кнопка \"АВАРИЙНЫЙ СТОП\""},
    {41, "Рабочее питание отключено"},
    {44, "Уровень СУГ в резервуаре меньше нормы"},
    {45, "Уровень СУГ в резервуаре больше нормы"},
    {46, "Вентилятор не включается"},
    {47, "Вентилятор не отключается"},
    {61, ""},
    {120, "Состояние щита"},
    {121, "Состояние щита 2"},
};
constexpr int BuiltInTextCount = static_cast<int>(std::size(BuiltInShown));

TFont AlarmFont(TColor Color)
{
    TFont Font;
    Font.Name = "Arial";
    Font.Size = 11;
    Font.Bold = true;
    Font.Color = Color;
    return Font;
}

// One row of the layout: the height that automatic sizing gives a one-line alarm text.
int RowHeight()
{
    return TextLineHeight(AlarmFont(clBlack));
}

struct TPlace {
    int Left;
    int Top;
    bool operator==(const TPlace&) const = default;
};

void PrintTo(const TPlace& Place, std::ostream* Out)
{
    *Out << "(" << Place.Left << ", " << Place.Top << ")";
}

TPlace PlaceOf(int Position, int Rows)
{
    return {(Position - 1) / Rows * 350 + 3, (Position - 1) % Rows * (RowHeight() + 2) + 2};
}

TPlace PlaceOf(const TControl& Text)
{
    return {Text.Left(), Text.Top()};
}

// The layout position that a text's place stands for.
int PositionAt(const TControl& Text, int Rows)
{
    return (Text.Left() - 3) / 350 * Rows + (Text.Top() - 2) / (RowHeight() + 2) + 1;
}

int RowsOf(const TControl& Panel)
{
    return std::max(1, Panel.Height() / (RowHeight() + 2));
}

TStaticText* FindAlarmText(const TPanel& Panel, const std::string& Caption)
{
    for (int I = 0; I < Panel.ControlCount(); ++I)
        if (Panel.Controls(I)->Caption() == Caption)
            return dynamic_cast<TStaticText*>(Panel.Controls(I));
    return nullptr;
}

// The alarm table, the layout positions, the alarm panel and the state labels are
// process-wide: once a test has made an object, later ones see what it left.
bool ObjectsMade = false;

class PollLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Application().BindMainThread();
        // Loaded before the directory changes: without a configured folder the test
        // binaries are found through the current directory.
        Driver().Reset();
        TPluginLibrary::Instance();
        Cwd.emplace(WorkDir.Path());
        Clock::Install(&FastClock);
        THostLogRecord::Clear();
        Host().Reset({{50.0, 10.0, 100.0}});
        Panel.SetHeight(200);
    }
    void TearDown() override
    {
        Object.reset();
        Clock::Install(nullptr);
        Cwd.reset();
    }

    // Windows-1251, CR LF after every line, in the current directory.
    void WriteTextFile(const std::string& Name, const std::vector<std::string>& Lines)
    {
        std::string Bytes;
        for (const std::string& Line : Lines)
            Bytes += Codepage::ToCp1251(Line) + "\r\n";
        WriteBytes(WorkDir.File(Name), Bytes);
    }

    TObjectPtr NewObject()
    {
        ObjectsMade = true;
        TObjectPtr Result(TPluginLibrary::Instance().Create(1));
        // The state labels are process-wide and an earlier test's are gone.
        Result->SetStateLabels(nullptr, nullptr);
        return Result;
    }

    // Puts the built-in shown entries back after earlier tests of the process changed
    // texts or made other entries shown; the others stay hidden, now without a text.
    void RestoreBuiltInAlarmTexts()
    {
        std::vector<std::string> Lines;
        for (int Index = 0; Index < 122; ++Index) {
            const auto* Entry = std::find_if(std::begin(BuiltInShown), std::end(BuiltInShown),
                                             [Index](const TShownEntry& E) { return E.Index == Index; });
            Lines.push_back(std::to_string(Index) +
                            (Entry != std::end(BuiltInShown) ? ";V;" + std::string(Entry->Text) : std::string(";N;")));
        }
        WriteTextFile("message.dll", Lines);
        TPanel Scratch(nullptr);
        TObjectPtr Restorer = NewObject();
        Restorer->SetAlarmPanel(&Scratch);
        Restorer.reset();
        std::filesystem::remove(WorkDir.File("message.dll"));
    }

    // The alarm panel is process-wide and an earlier test's is gone: a null panel makes
    // the plug-in forget it (the call then fails on the first text it would lay out).
    void ForgetAlarmPanel(TShieldObject& Target)
    {
        EXPECT_ANY_THROW(Target.SetAlarmPanel(nullptr));
    }

    // An object with the host's query and the fixture's alarm panel, not started yet.
    void Configure()
    {
        Object = NewObject();
        Object->SetHostQuery(&QueryHost);
        Object->SetAlarmPanel(&Panel);
    }
    void StartPolling()
    {
        Configure();
        Object->Start();
    }

    TStaticText* Text(int Child) const { return dynamic_cast<TStaticText*>(Panel.Controls(Child)); }
    // The two link texts are created last.
    TStaticText* LinkText(int Which) const { return Text(Panel.ControlCount() - 2 + Which); }
    TStaticText* TextWithCaption(const std::string& Caption) const { return FindAlarmText(Panel, Caption); }
    bool LinkTextsShow(const std::string& Text1, const std::string& Text2) const
    {
        return Panel.ControlCount() >= 2 && LinkText(0)->Caption() == Text1 && LinkText(1)->Caption() == Text2;
    }

    bool LinkTextsRed() const { return LinkText(0)->Font().Color == clRed && LinkText(1)->Font().Color == clRed; }

    void SetBlock(const TStateBlock40& Value)
    {
        std::lock_guard<std::mutex> Guard(Driver().Lock);
        Driver().Block = Value;
    }

    std::string JournalPath() const { return Root.File("LogFiles/Korvane.log"); }

    TScaledClock FastClock{1000.0};
    TSandboxDir Root{ScriptedDriverPath()};
    TTempDir WorkDir;
    // The panel text libraries are read from the current directory.
    std::optional<TCurrentDirGuard> Cwd;
    TPanel Panel{nullptr};
    TObjectPtr Object;
};

// Kept first: it is the one place that sees the process's first layout position.
TEST_F(PollLoopTest, BuiltInAlarmTextsFillColumnsInTheOrderTheyWereCreated)
{
    struct TCase {
        int PanelHeight;
        int Rows;
    };
    // 200 / (17 + 2) rows; a panel lower than one row still gets one.
    const TCase Cases[] = {{200, 10}, {10, 1}};
    bool FirstPanel = !ObjectsMade;
    if (!FirstPanel)
        RestoreBuiltInAlarmTexts();
    for (const TCase& Case : Cases) {
        SCOPED_TRACE("panel height " + std::to_string(Case.PanelHeight));
        TPanel CasePanel(nullptr);
        CasePanel.SetHeight(Case.PanelHeight);
        TObjectPtr CaseObject = NewObject();
        CaseObject->SetAlarmPanel(&CasePanel);
        EXPECT_EQ(CasePanel.RepaintCount(), 1);
        ASSERT_EQ(CasePanel.ControlCount(), BuiltInTextCount);
        ASSERT_EQ(RowsOf(CasePanel), Case.Rows);
        const int First = PositionAt(*CasePanel.Controls(0), Case.Rows);
        if (First + 18 > 255)
            GTEST_SKIP() << "earlier tests of this process used up the layout positions; run it alone";
        if (FirstPanel) {
            EXPECT_EQ(First, 1);
        }
        FirstPanel = false;
        for (int I = 0; I < BuiltInTextCount; ++I) {
            const TShownEntry& Entry = BuiltInShown[I];
            SCOPED_TRACE("entry " + std::to_string(Entry.Index));
            auto* AlarmText = dynamic_cast<TStaticText*>(CasePanel.Controls(I));
            ASSERT_NE(AlarmText, nullptr);
            const bool Link = Entry.Index >= 120;
            EXPECT_EQ(AlarmText->Owner(), &CasePanel);
            EXPECT_EQ(AlarmText->Caption(), Entry.Text);
            EXPECT_EQ(AlarmText->Font(), AlarmFont(Link ? clBlue : AlarmGrey));
            EXPECT_FALSE(AlarmText->AutoSize());
            EXPECT_EQ(AlarmText->BorderStyle(), sbsNone);
            EXPECT_EQ(AlarmText->Width(), 340);
            EXPECT_EQ(AlarmText->Height(), Link ? 2 * RowHeight() : RowHeight());
            // Entry 121 skips the position under entry 120, whose text is two rows high.
            const int Position = First + (Entry.Index == 121 ? 18 : I);
            EXPECT_EQ(PlaceOf(*AlarmText), PlaceOf(Position, Case.Rows));
        }
    }
}

TEST_F(PollLoopTest, ALostLinkBeforeTheAlarmPanelTakesNoLayoutPosition)
{
    SetBlock(Block({{0, 0xC0}, {1, 0xC1}}));
    {
        std::lock_guard<std::mutex> Guard(Driver().Lock);
        Driver().FailOperation = "ReadState40";
        Driver().FailOperationCount = -1;
    }
    if (ObjectsMade)
        RestoreBuiltInAlarmTexts();
    Object = NewObject();
    ForgetAlarmPanel(*Object);
    Object->SetHostQuery(&QueryHost);
    Object->Start();
    ASSERT_TRUE(PumpUntil([] {
        return CountLogLines(IsLost) == 1 && CountLogLines([](const TLogLine& Line) {
                   return Line.Level == 2 && Line.Text.starts_with(DisplayErrorPrefix);
               }) >= 1;
    }));

    Object->SetAlarmPanel(&Panel);
    ASSERT_EQ(Panel.ControlCount(), BuiltInTextCount);
    const int Rows = RowsOf(Panel);
    const int First = PositionAt(*Text(0), Rows);
    if (First + 18 > 255)
        GTEST_SKIP() << "earlier tests of this process used up the layout positions; run it alone";
    EXPECT_EQ(PlaceOf(*Text(0)), PlaceOf(First, Rows));
    EXPECT_EQ(PlaceOf(*LinkText(0)), PlaceOf(First + 16, Rows));
    EXPECT_EQ(PlaceOf(*LinkText(1)), PlaceOf(First + 18, Rows));

    {
        std::lock_guard<std::mutex> Guard(Driver().Lock);
        Driver().FailOperationCount = 0;
    }
    ASSERT_TRUE(PumpUntil([&] { return LinkTextsShow("ЗАКРЫТО", "ОЖИДАНИЕ"); }));
    EXPECT_EQ(PlaceOf(*LinkText(0)), PlaceOf(First + 16, Rows));
    EXPECT_EQ(PlaceOf(*LinkText(1)), PlaceOf(First + 18, Rows));
    EXPECT_EQ(LinkText(0)->Font().Color, clBlue);
    EXPECT_EQ(LinkText(1)->Font().Color, clBlue);
}

TEST_F(PollLoopTest, LevelWordAndTheQueriesOfOnePass)
{
    struct TCase {
        const char* Name;
        std::vector<TTank> Tanks;
        uint32_t Word;
    };
    // Limits 10 and 100: high above 100, near above 94, low below 10.
    const TTank High{120, 10, 100}, Near{96, 10, 100}, Middle{50, 10, 100}, Low{5, 10, 100};
    const TCase Cases[] = {
        // Tank 0 high (and near), tank 1 between the limits, tank 2 low.
        {"three tanks", {High, Middle, Low}, 0x211},
        // Even tanks in bits 0, 1, 4 of their byte, odd ones in 2, 3, 6.
        {"four tanks", {Near, High, Low, Low}, 0x0A54},
        // High flags of tanks 3 and 9; the low flag of tank 8 has no bit.
        {"ten tanks", {Middle, Middle, Middle, High, Middle, Middle, Middle, Middle, Low, High}, 0x208},
        {"no tanks", {}, 0},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Driver().Reset();
        Host().Reset(Case.Tanks);
        // No alarm panel: the level word needs none, and layout positions are scarce.
        Object = NewObject();
        ForgetAlarmPanel(*Object);
        Object->SetHostQuery(&QueryHost);
        Host().ClearQueries();
        Object->Start();
        ASSERT_TRUE(PumpReads(2));
        Object.reset();

        std::vector<uint32_t> Words;
        {
            std::lock_guard<std::mutex> Guard(Driver().Lock);
            Words = Driver().LevelWords;
        }
        ASSERT_GE(Words.size(), 2u);
        EXPECT_EQ(Words[0], Case.Word);
        EXPECT_EQ(Words[1], Case.Word);

        // One round: the tank count, then per tank from the last down its limits and level,
        // in either order. With 9 or more tanks the low flags take a second round.
        const int N = static_cast<int>(Case.Tanks.size());
        std::vector<std::string> Expected{"79"};
        for (int Round = 0; Round < (N < 9 ? 1 : 2); ++Round) {
            Expected.push_back("79");
            for (int Tank = N - 1; Tank >= 0; --Tank) {
                Expected.push_back("76/0");
                Expected.push_back("99/" + std::to_string(Tank));
            }
        }
        // The first pass has no control cycle: its queries all belong to the level word.
        std::vector<std::string> Asked;
        for (const TQuery& Query : Host().QueriesCopy())
            if (Query.ReadsBefore == 0)
                Asked.push_back(Query.Id == 79 ? "79" : std::to_string(Query.Id) + "/" + std::to_string(Query.Index));
        for (std::size_t I = 0; I + 1 < Asked.size(); ++I)
            if (Asked[I] != "79") {
                std::sort(Asked.begin() + static_cast<std::ptrdiff_t>(I), Asked.begin() + static_cast<std::ptrdiff_t>(I) + 2);
                ++I;
            }
        EXPECT_EQ(Asked, Expected);
    }
}

// What a host sees of a pass in storage mode: the same questions in the same order on every
// pass, the control cycle's first, then the level word's.
TEST_F(PollLoopTest, EveryPassInStorageModeAsksTheHostTheSameQuestionsInOneOrder)
{
    const int N = 10;
    Host().Reset(std::vector<TTank>(N, TTank{50, 10, 100}));
    Object = NewObject();
    ForgetAlarmPanel(*Object);
    Object->SetHostQuery(&QueryHost);
    Object->Start();
    // Modes 2 and 3 are queued at the start; mode 1 takes over once they have given way.
    ASSERT_TRUE(PumpReads(3));
    Object->PostModeCommand(0, 1, false, 0, nullptr);
    const int Settled = Driver().ReadCount() + 3;
    ASSERT_TRUE(PumpReads(Settled + 2));
    Object.reset();

    std::vector<std::string> Expected;
    auto Ask = [&Expected](int Id, int Index) { Expected.push_back(std::to_string(Id) + "/" + std::to_string(Index)); };
    // The control cycle: the count, each tank's state, table and level, then the count and
    // every tank's state again.
    Ask(79, 0);
    for (int Tank = 0; Tank < N; ++Tank) {
        Ask(90, Tank);
        Ask(76, 0);
        Ask(99, Tank);
    }
    Ask(79, 0);
    for (int Tank = 0; Tank < N; ++Tank)
        Ask(90, Tank);
    // The level word of 9 tanks or more: the count, then two rounds from the last tank down,
    // each after the count again.
    Ask(79, 0);
    for (int Round = 0; Round < 2; ++Round) {
        Ask(79, 0);
        for (int Tank = N - 1; Tank >= 0; --Tank) {
            Ask(76, 0);
            Ask(99, Tank);
        }
    }
    const std::vector<TQuery> Queries = Host().QueriesCopy();
    for (int Pass = Settled; Pass < Settled + 2; ++Pass) {
        std::vector<std::string> Asked;
        for (const TQuery& Query : Queries)
            if (Query.ReadsBefore == Pass)
                Asked.push_back(std::to_string(Query.Id) + "/" + std::to_string(Query.Index));
        EXPECT_EQ(Asked, Expected) << "the pass after read " << Pass;
    }
}

TEST_F(PollLoopTest, TheVersionStringChoosesTheReadAndTheVersionText)
{
    struct TCase {
        std::string Version;
        const char* Read;  // nullptr: the link is lost
        std::string Text;
    };
    const TCase Cases[] = {
        {"1.5!!!abc", "ReadState40", "abc"},
        {"1.4", "ReadState32", NoVersionText},
        {"1,5", "ReadState40", NoVersionText},
        {"1.49!!!x", "ReadState32", "x"},
        {"2.0!!!", "ReadState40", ""},
        {"1.5!!!Щит №2", "ReadState40", "Щит №2"},
        {"1.", nullptr, ""},
        {"abc", nullptr, ""},
        {"", nullptr, ""},
        {"1x5!!!abc", nullptr, ""},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE("version \"" + Case.Version + "\"");
        Driver().Reset();
        {
            std::lock_guard<std::mutex> Guard(Driver().Lock);
            Driver().Version = Codepage::ToCp1251(Case.Version);
        }
        THostLogRecord::Clear();
        // No alarm panel: its absence is only a display error, and layout positions are scarce.
        Object = NewObject();
        ForgetAlarmPanel(*Object);
        Object->SetHostQuery(&QueryHost);
        Object->Start();
        if (Case.Read != nullptr) {
            ASSERT_TRUE(PumpReads(2));
            std::string VersionText = "unchanged";
            Object->GetVersionText(VersionText);
            EXPECT_EQ(VersionText, Case.Text);
            Object.reset();
            const std::string Other = std::string(Case.Read) == "ReadState40" ? "ReadState32" : "ReadState40";
            EXPECT_GE(CallCount(Case.Read), 2);
            EXPECT_EQ(CallCount(Other), 0);
            EXPECT_EQ(CountLogLines(IsLost), 0);
        } else {
            // The version is asked again on every retry; the link is reported lost once.
            ASSERT_TRUE(PumpUntil([] { return CountLogLines(IsLost) == 1 && CallCount("GetVersionString") >= 4; }));
            Object.reset();
            EXPECT_EQ(CallCount("ReadState32") + CallCount("ReadState40"), 0);
            std::vector<TLogLine> Lines = HostLogLines();
            auto Lost = std::find_if(Lines.begin(), Lines.end(), IsLost);
            ASSERT_NE(Lost, Lines.end());
            EXPECT_EQ(std::count_if(Lines.begin(), Lines.end(), IsLost), 1);
            EXPECT_GT(Lost->Text.size(), LostPrefix.size()) << "the reason follows the prefix";
        }
    }
}

TEST_F(PollLoopTest, LostAndRestoredAreReportedOnceEachAndShownOnTheLinkTexts)
{
    SetBlock(Block({{0, 0xC0}, {1, 0xC1}}));
    {
        std::lock_guard<std::mutex> Guard(Driver().Lock);
        Driver().FailOperation = "ReadState40";
        Driver().FailOperationCount = -1;
    }
    StartPolling();
    ASSERT_TRUE(PumpUntil([&] { return LinkTextsShow(NoLinkText, NoLinkText) && LinkTextsRed(); }));
    // Red link texts keep the border they had.
    EXPECT_EQ(LinkText(0)->BorderStyle(), sbsNone);
    EXPECT_EQ(LinkText(1)->BorderStyle(), sbsNone);
    // More failing passes add nothing.
    ASSERT_TRUE(PumpUntil([] { return CallCount("ReadState40") >= 5; }));

    {
        std::lock_guard<std::mutex> Guard(Driver().Lock);
        Driver().FailOperationCount = 0;
    }
    ASSERT_TRUE(PumpUntil([&] { return LinkTextsShow("ЗАКРЫТО", "ОЖИДАНИЕ"); }));
    EXPECT_EQ(LinkText(0)->Font().Color, clBlue);
    EXPECT_EQ(LinkText(1)->Font().Color, clBlue);
    ASSERT_TRUE(PumpPasses(3));

    // A second, short outage.
    {
        std::lock_guard<std::mutex> Guard(Driver().Lock);
        Driver().FailOperationCount = 2;
    }
    ASSERT_TRUE(PumpUntil([] { return CountLogLines(IsRestored) == 2; }));
    ASSERT_TRUE(PumpPasses(3));
    EXPECT_TRUE(LinkTextsShow("ЗАКРЫТО", "ОЖИДАНИЕ"));

    const TLogLine Lost{3, LostPrefix + "scripted failure of ReadState40"};
    const TLogLine Restored{4, RestoredText};
    EXPECT_EQ(HostLogLines(), (std::vector<TLogLine>{Lost, Restored, Lost, Restored}));
}

TEST_F(PollLoopTest, AlarmChangesAreShownOnlyForBytes8To21)
{
    struct TStep {
        int Byte;
        bool Shown;
    };
    const TStep Steps[] = {{0, false}, {7, false}, {22, false}, {31, false}, {35, false},
                           {8, true},  {21, true}, {15, true},  {16, true},  {21, true}};
    TStateBlock40 Current{};
    {
        std::lock_guard<std::mutex> Guard(Driver().Lock);
        Driver().Blocks.push_back(Current);
        for (const TStep& Step : Steps) {
            Current[static_cast<std::size_t>(Step.Byte)] ^= 0x01;
            Driver().Blocks.push_back(Current);
        }
    }
    StartPolling();
    // The UI thread serves only Synchronize calls here, so each pass that wants the
    // alarm display stops until one is served, and a pass that does not runs through.
    ASSERT_TRUE(Driver().WaitForReads(1));
    for (std::size_t I = 0; I < std::size(Steps); ++I) {
        SCOPED_TRACE("change in byte " + std::to_string(Steps[I].Byte));
        const int Read = static_cast<int>(I) + 2;
        ASSERT_TRUE(Driver().WaitForReads(Read));
        if (Steps[I].Shown) {
            ASSERT_TRUE(ServeOneSynchronize());
        }
    }
    // The last change is shown once, and nothing more.
    ASSERT_TRUE(Driver().WaitForReads(static_cast<int>(std::size(Steps)) + 3));
    EXPECT_FALSE(Application().CheckSynchronize());
}

TEST_F(PollLoopTest, AVersion11DriverLeavesTheAlarmBytesFrom16Alone)
{
    struct TCase {
        std::string Version;
        bool Byte16Shown;
    };
    const TCase Cases[] = {{"1.1", false}, {"1.2", true}};
    WriteTextFile("message.dll", {"64;Y;Загазованность насосной", "0;Y;Кэ1-ТРК не открывается"});
    for (const TCase& Case : Cases) {
        SCOPED_TRACE("version " + Case.Version);
        Driver().Reset();
        THostLogRecord::Clear();
        {
            std::lock_guard<std::mutex> Guard(Driver().Lock);
            Driver().Version = Case.Version;
            Driver().Blocks = {Block({{16, 0x01}}), Block({{8, 0x01}, {16, 0x01}})};
        }
        TPanel CasePanel(nullptr);
        Object = NewObject();
        Object->SetHostQuery(&QueryHost);
        Object->SetAlarmPanel(&CasePanel);
        Object->Start();
        ASSERT_TRUE(PumpReads(3));
        Application().ProcessMessages();

        std::vector<TLogLine> Expected;
        if (Case.Byte16Shown)
            Expected.push_back({3, "Загазованность насосной\r"});
        Expected.push_back({3, "Кэ1-ТРК не открывается\r"});
        EXPECT_EQ(HostLogLines(), Expected);
        TStaticText* Byte16 = FindAlarmText(CasePanel, "Загазованность насосной");
        ASSERT_NE(Byte16, nullptr);
        EXPECT_EQ(Byte16->Font().Color, Case.Byte16Shown ? clRed : AlarmGrey);
        EXPECT_EQ(Byte16->BorderStyle(), Case.Byte16Shown ? sbsSingle : sbsNone);
        Object.reset();
    }
}

TEST_F(PollLoopTest, RaisedAndClearedAlarmsReachTheHostLogOneCallEach)
{
    // 6 and 7 shown and logged, 16 shown only, 100 (byte 20, bit 4) logged only.
    WriteTextFile("message.dll", {"6;Y;Утечка А", "7;Y;Утечка Б", "16;V;Газ у ТРК1", "100;N;Только в журнал"});
    {
        std::lock_guard<std::mutex> Guard(Driver().Lock);
        Driver().Blocks = {Block({{8, 0xC0}, {10, 0x01}, {20, 0x10}}), Block({})};
    }
    StartPolling();
    // Earlier tests of the process may have made more entries shown: the table is process-wide.
    const int TextCount = Panel.ControlCount();
    TStaticText* Shown[] = {TextWithCaption("Утечка А"), TextWithCaption("Утечка Б"), TextWithCaption("Газ у ТРК1")};
    for (TStaticText* AlarmText : Shown)
        ASSERT_NE(AlarmText, nullptr);
    EXPECT_EQ(TextWithCaption("Только в журнал"), nullptr);

    ASSERT_TRUE(Driver().WaitForReads(1));
    ASSERT_TRUE(ServeOneSynchronize());
    for (TStaticText* AlarmText : Shown) {
        SCOPED_TRACE(AlarmText->Caption());
        EXPECT_EQ(AlarmText->Font().Color, clRed);
        EXPECT_EQ(AlarmText->BorderStyle(), sbsSingle);
    }
    EXPECT_EQ(HostLogLines(), (std::vector<TLogLine>{{3, "Утечка А\rУтечка Б\rТолько в журнал\r"}}));

    ASSERT_TRUE(Driver().WaitForReads(2));
    ASSERT_TRUE(ServeOneSynchronize());
    for (TStaticText* AlarmText : Shown) {
        SCOPED_TRACE(AlarmText->Caption());
        EXPECT_EQ(AlarmText->Font().Color, AlarmGrey);
        EXPECT_EQ(AlarmText->BorderStyle(), sbsNone);
    }
    ASSERT_TRUE(PumpPasses(2));
    EXPECT_EQ(Panel.ControlCount(), TextCount);
    EXPECT_EQ(HostLogLines(),
              (std::vector<TLogLine>{{3, "Утечка А\rУтечка Б\rТолько в журнал\r"},
                                     {4, "Снята ошибка: Утечка А\rСнята ошибка: Утечка Б\rСнята ошибка: Только в журнал\r"}}));
}

TEST_F(PollLoopTest, AnAlarmReadInAFailedPassIsReportedByALaterOne)
{
    WriteTextFile("message.dll", {"6;Y;Утечка"});
    SetBlock(Block({{8, 0x40}}));
    {
        // The pass's own version read goes through; the alarm display's fails.
        std::lock_guard<std::mutex> Guard(Driver().Lock);
        Driver().FailOperation = "GetVersionString";
        Driver().FailOperationSkip = 1;
        Driver().FailOperationCount = 1;
    }
    StartPolling();
    ASSERT_TRUE(PumpUntil([] { return CountLogLines([](const TLogLine& Line) { return Line.Text == "Утечка\r"; }) > 0; }));
    ASSERT_TRUE(PumpPasses(3));
    EXPECT_EQ(HostLogLines(), (std::vector<TLogLine>{{3, LostPrefix + "scripted failure of GetVersionString"},
                                                     {4, RestoredText},
                                                     {3, "Утечка\r"}}));
    TStaticText* AlarmText = TextWithCaption("Утечка");
    ASSERT_NE(AlarmText, nullptr);
    EXPECT_EQ(AlarmText->Font().Color, clRed);
}

TEST_F(PollLoopTest, StateLabelsShowTheModeTextsUntilTheyAreHandedBack)
{
    StartPolling();
    TRxLabel Label1(nullptr);
    TStaticText Label2(nullptr);
    Object->SetStateLabels(&Label1, &Label2);

    // Byte 1 read as 0 shows byte 0's text.
    SetBlock(Block({{0, 0xC0}}));
    ASSERT_TRUE(PumpUntil([&] { return Label1.Caption() == "ЗАКРЫТО" && Label2.Caption() == "ЗАКРЫТО"; }));
    SetBlock(Block({{0, 0xC0}, {1, 0xC1}}));
    ASSERT_TRUE(PumpUntil([&] { return Label2.Caption() == "ОЖИДАНИЕ"; }));
    EXPECT_EQ(Label1.Caption(), "ЗАКРЫТО");

    Object->SetStateLabels(nullptr, nullptr);
    SetBlock(Block({{0, 0xDA}, {1, 0xDB}}));
    ASSERT_TRUE(PumpUntil([&] { return LinkTextsShow("РУЧНОЙ РЕЖИМ", "Технологический режим"); }));
    ASSERT_TRUE(PumpPasses(2));
    EXPECT_EQ(Label1.Caption(), "ЗАКРЫТО");
    EXPECT_EQ(Label2.Caption(), "ОЖИДАНИЕ");
}

TEST_F(PollLoopTest, StateLabelsOfOtherKindsAndAMissingFirstLabelAreLeftAlone)
{
    enum TKind { None, Rx, Static, Container };
    struct TCase {
        const char* Name;
        TKind Kind1, Kind2;
        uint8_t Code1, Code2;
        const char* Text1;
        const char* Text2;
        bool Writes1, Writes2;
    };
    const TCase Cases[] = {
        {"a static text first", Static, Rx, 0xC2, 0xC3, "Открытие клапанов на Выдачу", "Ожидание включения насоса выдачи",
         true, true},
        {"a panel is no text control", Container, Rx, 0xC4, 0xC5, "ПРИЕМ. Открытие клапанов",
         "ПРИЕМ. Ожидание включения насоса", false, true},
        {"no second label", Rx, None, 0xC6, 0xC7, "ПРИЕМ. Насос включен", "ПРИЕМ. Насос остановлен", true, false},
        {"no first label writes neither", None, Static, 0xB4, 0xB5, "ВЫДАЧА", "ПРИЕМ", false, false},
    };
    auto Make = [](TKind Kind) -> std::unique_ptr<TControl> {
        switch (Kind) {
        case Rx:
            return std::make_unique<TRxLabel>(nullptr);
        case Static:
            return std::make_unique<TStaticText>(nullptr);
        case Container:
            return std::make_unique<TPanel>(nullptr);
        case None:
            break;
        }
        return nullptr;
    };
    StartPolling();
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::unique_ptr<TControl> Label1 = Make(Case.Kind1), Label2 = Make(Case.Kind2);
        Object->SetStateLabels(Label1.get(), Label2.get());
        SetBlock(Block({{0, Case.Code1}, {1, Case.Code2}}));
        ASSERT_TRUE(PumpUntil([&] { return LinkTextsShow(Case.Text1, Case.Text2); }));
        ASSERT_TRUE(PumpPasses(2));
        if (Label1) {
            EXPECT_EQ(Label1->Caption(), Case.Writes1 ? Case.Text1 : "");
        }
        if (Label2) {
            EXPECT_EQ(Label2->Caption(), Case.Writes2 ? Case.Text2 : "");
        }
        Object->SetStateLabels(nullptr, nullptr);
    }
}

TEST_F(PollLoopTest, APollBeforeTheHostQueryIsALostLinkThatRecovers)
{
    SetBlock(Block({{0, 0xC0}, {1, 0xC1}}));
    Object = NewObject();
    Object->SetAlarmPanel(&Panel);
    Object->Start();
    ASSERT_TRUE(PumpUntil(
        [&] { return CountLogLines(IsLost) == 1 && LinkTextsShow(NoLinkText, NoLinkText) && LinkTextsRed(); }));
    ASSERT_TRUE(PumpUntil([] { return CallCount("GetVersionString") >= 3; }));
    EXPECT_EQ(Driver().ReadCount(), 0);

    Object->SetHostQuery(&QueryHost);
    ASSERT_TRUE(PumpUntil([&] { return LinkTextsShow("ЗАКРЫТО", "ОЖИДАНИЕ"); }));
    ASSERT_TRUE(PumpPasses(2));
    EXPECT_EQ(HostLogLines(), (std::vector<TLogLine>{{3, LostPrefix + "Функция запросов к приложению не задана"},
                                                     {4, RestoredText}}));
}

TEST_F(PollLoopTest, APollBeforeTheAlarmPanelIsADisplayErrorNotALostLink)
{
    SetBlock(Block({{0, 0xC0}, {1, 0xC1}}));
    Object = NewObject();
    ForgetAlarmPanel(*Object);
    Object->SetHostQuery(&QueryHost);
    Object->Start();
    ASSERT_TRUE(PumpUntil([] { return !HostLogLines().empty() && Driver().ReadCount() >= 3; }));
    ASSERT_TRUE(PumpPasses(1));
    const std::vector<TLogLine> Before = HostLogLines();
    for (const TLogLine& Line : Before) {
        SCOPED_TRACE(Line.Text);
        EXPECT_EQ(Line.Level, 2);
        EXPECT_TRUE(Line.Text.starts_with(DisplayErrorPrefix));
        EXPECT_GT(Line.Text.size(), DisplayErrorPrefix.size()) << "the message follows the prefix";
    }

    Object->SetAlarmPanel(&Panel);
    ASSERT_TRUE(PumpUntil([&] { return LinkTextsShow("ЗАКРЫТО", "ОЖИДАНИЕ"); }));
    ASSERT_TRUE(PumpPasses(3));
    EXPECT_EQ(LinkText(0)->Font().Color, clBlue);
    EXPECT_EQ(HostLogLines(), Before);
}

TEST_F(PollLoopTest, DestructionShutsTheDriverDownLastAndJournalsTheEnd)
{
    StartPolling();
    ASSERT_TRUE(PumpReads(3));
    Object.reset();
    std::vector<TDriverCall> Calls = DriverCalls();
    ASSERT_FALSE(Calls.empty());
    EXPECT_EQ(Calls.back().Operation, "Shutdown");
    EXPECT_EQ(Calls.back().Bytes, std::vector<uint8_t>{255});
    EXPECT_EQ(CallCount("Shutdown"), 1);

    std::string Journal = ReadBytes(JournalPath());
    ASSERT_TRUE(Journal.ends_with("\r\n"));
    Journal.resize(Journal.size() - 2);
    const std::string LastLine = Journal.substr(Journal.rfind("\r\n") == std::string::npos ? 0 : Journal.rfind("\r\n") + 2);
    EXPECT_TRUE(LastLine.starts_with("+ ")) << LastLine;
    EXPECT_TRUE(LastLine.ends_with(Codepage::ToCp1251(ClosingText))) << Codepage::ToUtf8(LastLine);
}

TEST_F(PollLoopTest, DestroyingWhileThePollThreadWaitsInSynchronizeFinishesAndDropsItsHandOvers)
{
    WriteTextFile("message.dll", {"6;Y;Утечка"});
    SetBlock(Block({{0, 0xD3}, {8, 0x40}}));
    TRxLabel Label1(nullptr), Label2(nullptr);
    Configure();
    Object->SetStateLabels(&Label1, &Label2);
    Object->Start();
    const std::string LinkBefore = LinkText(0)->Caption();
    ASSERT_NE(LinkBefore, "ПОЖАР. ВКЛЮЧЕН ВЫБРОС В СВЕЧУ");

    // Nothing is served until the object goes: the first pass hands its texts over and
    // then waits in Synchronize for the alarm display.
    ASSERT_TRUE(Driver().WaitForReads(1));
    {
        TDeadlockWatch Watch("destroying the panel object");
        Object.reset();
    }
    // The alarm display ran while the destructor waited.
    EXPECT_EQ(HostLogLines(), (std::vector<TLogLine>{{3, "Утечка\r"}}));
    EXPECT_EQ(DriverCalls().back().Operation, "Shutdown");

    Application().ProcessMessages();
    EXPECT_EQ(Label1.Caption(), "");
    EXPECT_EQ(Label2.Caption(), "");
    EXPECT_EQ(LinkText(0)->Caption(), LinkBefore);
    EXPECT_FALSE(Application().HasPending());
}

} // namespace
} // namespace Korvane::Test
