// The dispensing frames as the host and the operator meet them: placed by the panel
// object on the host's control inside the dispensing window, prepared and confirmed
// through slots 26 and 27, driven by clicks, picks and switches, with a host that
// answers the frame's questions and records them.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvane/DispenseWindow.h"
#include "korvane/Forms.h"
#include "panel/ShieldGlobals.h"
#include "platform/Codepage.h"
#include "storage/KorvaneUnit.h"
#include "support/ControlChanges.h"
#include "support/Sandbox.h"
#include "ui/RsxFrameUnit.h"

namespace Korvane {
namespace {

// The error texts StartDispense can give, in the order of its checks: weighing, tank, aggregate,
// vapour tank. When several things are missing, the earliest of them is reported.
const std::string Weigh = "Необходимо взвесить газовоз";
const std::string NoSilo = "Не выбран резервуар из которого осуществляется налив";
const std::string NoAggregate = "Невыбран агрегат для налива";
const std::string NoVapour = "Не выбран резервуар отбора паровой фазы";

// One tank as the host describes it. A nonzero State preselects the tank when its product matches;
// a nonzero Blocked keeps it out of the lists offered to the operator.
struct TTank {
    std::string Name;
    std::string Product;
    int State = 0;
    int Blocked = 0;
};

// The host behind the query function: its tanks, the phase of each post, the weighing
// answer, answers that replace the usual ones (wrong shapes), and every question asked.
struct TFakeHost {
    std::vector<TTank> Tanks;
    // Indexed by post. 0 is the first phase and 1 the second; a negative value counts as second
    // when the frame is shown but as first when it is committed.
    std::array<int, 2> Phase{};
    bool Weighing = true;
    // Keyed by question id and looked up before the usual answer, so one entry replaces the answer
    // for every index of that id.
    std::map<int32_t, Variant> Override;
    // Pairs of id and index in the order they were asked. Tests clear it just before the step
    // whose questions they want to check.
    std::vector<std::pair<int32_t, int32_t>> Asked;

    int Count(int32_t Id) const
    {
        int N = 0;
        for (const auto& [I, Index] : Asked)
            N += I == Id;
        return N;
    }
    // Keeps the order of asking and any repeats, so a test can compare the exact sequence of
    // indexes.
    std::vector<int32_t> Indexes(int32_t Id) const
    {
        std::vector<int32_t> Found;
        for (const auto& [I, Index] : Asked)
            if (I == Id)
                Found.push_back(Index);
        return Found;
    }
};

// Global because the panel is given Answer as a plain function, which has no object to carry
// state. SetUp replaces it, so nothing passes from one test to the next.
TFakeHost Host;

Variant Answer(int32_t Id, int32_t Index)
{
    // Recorded before the answer is chosen, so a question that ends in a wrong shape or an
    // exception is counted too.
    Host.Asked.emplace_back(Id, Index);
    if (auto It = Host.Override.find(Id); It != Host.Override.end())
        return It->second;
    // Looked up on demand, because for several ids the index is not a tank. A tank index out of
    // range throws from at() instead of reading past the list.
    const auto Tank = [&]() -> const TTank& { return Host.Tanks.at(static_cast<std::size_t>(Index)); };
    switch (Id) {
    case 76:
        return Variant::Array({Variant(0), Variant(0), Variant::Array({}), Variant::Array({})});
    case 79:
        return Variant(static_cast<int>(Host.Tanks.size()));
    case 86:
        return Variant(Host.Phase.at(static_cast<std::size_t>(Index)));
    case 90:
        return Variant(Tank().State);
    case 91:
        // Names and products leave here in code page 1251, while the tests compare against the
        // source's own literals, so the frame has to convert them before showing or matching them.
        return Variant(Codepage::ToCp1251(Tank().Name));
    case 93:
        return Variant(Tank().Blocked);
    case 94:
        // The answer is null; what the tests examine for this id is the index it was asked with.
        return Variant();
    case 95:
        return Variant(Codepage::ToCp1251(Tank().Product));
    case 96:
        return Variant(0);
    case 97:
        return Variant(Host.Weighing);
    default:
        // An id the fake does not know fails the test loudly, so a newly added question cannot
        // slip by unnoticed.
        throw std::runtime_error("unexpected id " + std::to_string(Id));
    }
}

std::vector<std::string> Lines(const TStringList& List)
{
    std::vector<std::string> Result;
    for (std::size_t I = 0; I < List.Count(); ++I)
        Result.push_back(List[I]);
    return Result;
}

// Builds a window with a host panel, has the panel object create both frames on it, and gives the
// tests short ways to show a frame, commit it and read back what was stored. The frame unit keeps
// state outside the frames, so it is reset before and after each test.
class RsxFrames : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetRsxFrameUnit();
        Host = TFakeHost{};
        // For ПБА, tank 1 is preselected, tank 2 is a free choice and tank 4 is blocked. Tank 3 is
        // the one tank of ПА and is not flagged.
        Host.Tanks = {{"Резервуар 1", "ПБА", 1, 0},
                      {"Резервуар 2", "ПБА", 0, 0},
                      {"Резервуар 3", "ПА", 0, 0},
                      {"Резервуар 4", "ПБА", 0, 1}};
        Window->SetName("DispenseWindow");
        Window->OnWindowMessage = [this](TObject*, uint32_t Msg, intptr_t W, intptr_t L) {
            Messages.push_back({Msg, W, L});
        };
        Parent->SetParent(Window.get());
        Parent->SetBounds(0, 0, 500, 430);
        Window->Show();
        Panel.SetHostQuery(&Answer);
        Panel.CreateDispenseFrames(Parent);
        // Delivers the messages posted while the frames were made, so that clearing Messages below
        // really drops them. Without this they would turn up in a test's first TakeMessages.
        Application().ProcessMessages();
        Frame1 = dynamic_cast<TRsxFrame*>(Parent->FindComponent("RsxFrame1"));
        Frame2 = dynamic_cast<TRsxFrame*>(Parent->FindComponent("RsxFrame2"));
        ASSERT_NE(Frame1, nullptr);
        ASSERT_NE(Frame2, nullptr);
        // Questions and messages from the creation are dropped; a test sees what its own steps
        // cause.
        Host.Asked.clear();
        Messages.clear();
    }
    void TearDown() override { ResetRsxFrameUnit(); }

    struct TMessage {
        uint32_t Msg;
        intptr_t W, L;
        bool operator==(const TMessage&) const = default;
    };

    // Pumps the queue first, because the messages are posted and reach the recorder later. The
    // exchange leaves an empty list, so the next call returns newer messages alone.
    std::vector<TMessage> TakeMessages()
    {
        Application().ProcessMessages();
        return std::exchange(Messages, {});
    }

    // The host's slot 26 for post index 0 and the ПБА product, parameter 7.
    void Show(uint8_t Post = 0, const std::string& Product = "ПБА") { Panel.ShowDispenseFrame(Post, 7, Product); }

    // The first phase at post 1 made ready for a pump: weighed, Резервуар 1 chosen.
    void PrepareFirstPhase()
    {
        Show();
        Frame1->BeforeMassaBtn->Click();
    }

    // Turns the outcome into text: the message of the error, or "" when the commit went through.
    std::string StartError(uint8_t Post = 0)
    {
        try {
            Panel.StartDispense(Post);
        } catch (const std::exception& E) {
            return E.what();
        }
        return "";
    }

    std::vector<std::string> Silos(uint8_t Post)
    {
        TStringList Names;
        Panel.Storage().CopyDispenseSilos(Post, Names);
        return Lines(Names);
    }

    Korvane::Test::TSandboxDir Dir;
    // Members are destroyed in reverse order, so the window goes before the panel object and the
    // sandbox directory goes last. Parent is initialised from Window and must stay declared after
    // it.
    TKorvane Panel;
    std::unique_ptr<TForm> Window = std::make_unique<TForm>(nullptr);
    TPanel* Parent = new TPanel(Window.get());
    TRsxFrame* Frame1 = nullptr;
    TRsxFrame* Frame2 = nullptr;
    std::vector<TMessage> Messages;
};

TEST_F(RsxFrames, AreMadeHiddenOnTheHostControlAtTheSameLeftWithTheirMessages)
{
    for (TRsxFrame* Frame : {Frame1, Frame2}) {
        EXPECT_EQ(Frame->Owner(), Parent);
        EXPECT_EQ(Frame->Parent(), Parent);
        EXPECT_FALSE(Frame->Visible());
        EXPECT_EQ(Frame->Left(), 690);
        EXPECT_EQ(Frame->Width(), 228);
        EXPECT_EQ(Frame->Height(), 422);
    }
    EXPECT_EQ(Frame1->PostIndex, 0);
    EXPECT_EQ(Frame2->PostIndex, 1);

    // Made again to see the messages, which the fixture's made already delivered.
    TPanel Other(nullptr);
    // The new control is 300 wide where the fixture's is 500, and the messages expected are still
    // fixed numbers.
    Other.SetParent(Window.get());
    Other.SetWidth(300);
    Panel.CreateDispenseFrames(&Other);
    // One pair of messages per frame, hence the same pair twice.
    const std::vector<TMessage> Expected = {{1031, 3, 420}, {1035, 0, 99999}, {1031, 3, 420}, {1035, 0, 99999}};
    EXPECT_EQ(TakeMessages(), Expected);
}

// One row of the design table. An empty Parent stands for the frame itself; the four numbers are
// left, top, width and height.
struct TDesignCase {
    const char* Name;
    const char* Parent;
    int L, T, W, H;
    const char* Caption;
    bool Enabled;
    bool Visible;
};

TEST_F(RsxFrames, HoldTheirDesign)
{
    // The rows follow the order in which the frame owns its controls, and that order is compared
    // too, so Nasos2 before Nasos1 is deliberate and the table must not be sorted.
    const std::vector<TDesignCase> Cases = {
        {"CompressorGroup", "", 0, 178, 226, 136, "Выбор компрессора", true, true},
        {"Compressor1", "CompressorGroup", 2, 16, 102, 90, "Не использовать", true, true},
        {"Compressor2", "CompressorGroup", 115, 16, 100, 90, "Не использовать", true, true},
        {"NasosGroup", "", 0, 313, 226, 106, "Выбор насоса", true, true},
        {"Nasos2", "NasosGroup", 115, 16, 100, 88, "Не использовать", true, true},
        {"Nasos1", "NasosGroup", 2, 16, 102, 88, "Использовать", true, true},
        {"PFSilo", "CompressorGroup", 137, 112, 80, 21, "", false, true},
        {"Label1", "CompressorGroup", 3, 113, 128, 16, "Резервуар отбора ПФ", true, true},
        {"SiloBox", "", 0, 83, 227, 96, "Выдача из резервуаров", true, true},
        {"SiloListEdit", "SiloBox", 9, 13, 77, 80, "", true, true},
        {"AddSiloBtn", "SiloBox", 92, 28, 81, 59, " Добавить резервуар", false, true},
        {"SiloSelect", "SiloBox", 96, 47, 73, 21, "", true, false},
        {"Vesy", "", 0, -5, 227, 88, "", true, true},
        {"BeforeMassa", "Vesy", 9, 24, 97, 27, "", false, true},
        {"AfterMassa", "Vesy", 121, 24, 94, 27, "", false, true},
        {"Label2", "Vesy", 9, 9, 97, 16, "Масса пустого", true, true},
        {"Label3", "Vesy", 121, 9, 100, 16, "Масса полного", true, true},
        {"BeforeMassaBtn", "Vesy", 9, 54, 97, 30, "Взвесить", true, true},
        {"AfterMassaBtn", "Vesy", 121, 54, 94, 30, "Взвесить", true, true},
    };
    // Comparing the whole list of names also catches a control that the table lacks, which the
    // lookup by name further down could not notice.
    std::vector<std::string> Order;
    for (TControl* C : OwnedControls(*Frame1))
        Order.push_back(C->Name());
    std::vector<std::string> Names;
    for (const TDesignCase& Case : Cases)
        Names.push_back(Case.Name);
    EXPECT_EQ(Order, Names);
    for (const TDesignCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        auto* C = dynamic_cast<TControl*>(Frame1->FindComponent(Case.Name));
        // Stops the test here on a missing control, as the lines after it dereference the pointer.
        ASSERT_NE(C, nullptr);
        const TControl* Expected = *Case.Parent ? dynamic_cast<TControl*>(Frame1->FindComponent(Case.Parent)) : Frame1;
        EXPECT_EQ(C->Parent(), Expected);
        EXPECT_EQ(C->Left(), Case.L);
        EXPECT_EQ(C->Top(), Case.T);
        EXPECT_EQ(C->Width(), Case.W);
        EXPECT_EQ(C->Height(), Case.H);
        EXPECT_EQ(C->Caption(), Case.Caption);
        EXPECT_EQ(C->Enabled(), Case.Enabled);
        EXPECT_EQ(C->Visible(), Case.Visible);
    }
    EXPECT_TRUE(Frame1->Nasos1->StateOn());
    EXPECT_FALSE(Frame1->Nasos2->StateOn() || Frame1->Compressor1->StateOn() || Frame1->Compressor2->StateOn());
    EXPECT_EQ(Frame1->Compressor1->GlyphOn().Width, 88);
    EXPECT_EQ(Frame1->Nasos1->GlyphOff().Height, 59);
    EXPECT_EQ(Frame1->Compressor1->TextPosition(), tpBelow);
    EXPECT_EQ(Frame1->PFSilo->Style(), csDropDownList);
    EXPECT_EQ(Frame1->SiloSelect->DropDownCount(), 14);
    EXPECT_TRUE(Frame1->SiloListEdit->ReadOnly());
    EXPECT_EQ(Frame1->SiloListEdit->ScrollBars(), ssVertical);
    EXPECT_FALSE(Frame1->SiloListEdit->WordWrap());
    EXPECT_TRUE(Frame1->AddSiloBtn->WordWrap());
    // This starting text stays until a first phase empties the field, so a frame first shown in
    // the second phase still reports -1 as its weight.
    EXPECT_EQ(Frame1->AfterMassa->Text(), "-1");
    // A non-empty starting text counts as a weight: a frame first shown in the second phase can
    // finish without an empty weighing of its own.
    EXPECT_NE(Frame1->BeforeMassa->Text(), "");
    EXPECT_TRUE(Frame1->BeforeMassa->ReadOnly() && Frame1->AfterMassa->ReadOnly());
    EXPECT_TRUE(Frame1->Label2->Font().Bold && Frame1->BeforeMassaBtn->Font().Bold);
    EXPECT_EQ(Frame1->Label1->Font().Name, "Tahoma");
    EXPECT_GT(Frame1->BeforeMassa->Font().Size, Frame1->Label1->Font().Size);
}

TEST_F(RsxFrames, ShowInTheFirstPhasePreselectsTheFlaggedTanksOfTheProduct)
{
    Show();
    EXPECT_TRUE(Frame1->Visible() && Frame1->Enabled());
    EXPECT_FALSE(Frame2->Visible());
    EXPECT_EQ(CurrentRsxFrame(), Frame1);
    // Tank 1 alone qualifies: tank 2 has the product but no flag, tank 3 another product, and tank
    // 4 is blocked and not flagged.
    EXPECT_EQ(Frame1->SiloListEdit->Lines(), std::vector<std::string>{"Резервуар 1"});
    // Disabled because a tank was preselected. With none, the button is enabled so that the
    // operator can add one.
    EXPECT_FALSE(Frame1->AddSiloBtn->Enabled());
    EXPECT_EQ(Frame1->BeforeMassa->Text(), "");
    EXPECT_EQ(Frame1->AfterMassa->Text(), "");
    EXPECT_TRUE(Frame1->BeforeMassaBtn->Enabled());
    EXPECT_FALSE(Frame1->AfterMassaBtn->Enabled());
    EXPECT_TRUE(Frame1->CompressorGroup->Enabled());
    EXPECT_EQ(Frame1->PostParam, 7);
    EXPECT_EQ(Frame1->Product, "ПБА");
    // The frame hands its two callbacks to the window as addresses in the last message parameter,
    // so their signatures must match the types the host casts them to.
    const std::vector<TMessage> Expected = {
        {1034, 0, reinterpret_cast<intptr_t>(&GetWeightText)},
        {1036, 0, reinterpret_cast<intptr_t>(&GetNetMass)},
    };
    EXPECT_EQ(TakeMessages(), Expected);
    // The host calls them through what it was handed.
    EXPECT_EQ(reinterpret_cast<DispenseWindow::TGetWeightText>(Expected[0].L)(0), "Пост 1 Вес1: ");
    EXPECT_EQ(reinterpret_cast<DispenseWindow::TGetNetMass>(Expected[1].L)(), -1);
}

TEST_F(RsxFrames, AProductWithoutFlaggedTanksLeavesTheListEmptyAndTheAddButtonEnabled)
{
    // Tank 3 is the one tank of ПА and its State is 0, so nothing is preselected.
    Show(0, "ПА");
    EXPECT_EQ(Frame1->SiloListEdit->LineCount(), 0);
    EXPECT_TRUE(Frame1->AddSiloBtn->Enabled());
}

TEST_F(RsxFrames, TheHostDecidesWhetherTheEmptyWeighingIsOffered)
{
    // The answer to id 97. Even in the first phase, a refusal keeps the empty weighing disabled.
    Host.Weighing = false;
    Show();
    EXPECT_FALSE(Frame1->BeforeMassaBtn->Enabled());
    EXPECT_FALSE(Frame1->AfterMassaBtn->Enabled());
}

TEST_F(RsxFrames, WhileAPumpServesTheReceivingPostOnlyThePumpsCanBeChosen)
{
    Panel.SwitchAggregateOn(0, 0, 3);
    Show();
    EXPECT_FALSE(Frame1->CompressorGroup->Enabled());
    // A click on a switch inside the disabled group must have no effect, so the state is still off
    // afterwards.
    Frame1->Compressor1->Click();
    EXPECT_FALSE(Frame1->Compressor1->StateOn());
    Frame1->Nasos2->Click();
    EXPECT_TRUE(Frame1->Nasos2->StateOn());

    // Withdrawn with the same three numbers it was made with, so the request on the next line is
    // the one left standing when the frame is shown again.
    Panel.SwitchAggregateOff(0, 0, 3);
    Panel.SwitchAggregateOn(1, 0, 3);  // a dispensing post's request leaves the compressors free
    Show();
    EXPECT_TRUE(Frame1->CompressorGroup->Enabled());
}

TEST_F(RsxFrames, WeighingEntersFixedTextsAndAsksIdNinetySixOncePerProcess)
{
    PrepareFirstPhase();
    // The value is a fixed text, not a measurement: 123 for the empty weighing and 321 for the
    // full one.
    EXPECT_EQ(Frame1->BeforeMassa->Text(), "123");
    EXPECT_FALSE(Frame1->BeforeMassaBtn->Enabled());
    EXPECT_EQ(GetWeightText(0), "Пост 1 Вес1: 123");
    EXPECT_EQ(Host.Count(96), 1);

    // The other frame, and this one again: not asked again.
    Show(1);
    Frame2->BeforeMassaBtn->Click();
    Show(0);
    Frame1->BeforeMassaBtn->Click();
    EXPECT_EQ(Host.Count(96), 1);

    // The reset makes the question due again although the frames are the same objects, so the note
    // that it was asked is kept in the unit and not in a frame.
    ResetRsxFrameUnit();
    Show(0);
    Frame1->BeforeMassaBtn->Click();
    EXPECT_EQ(Host.Count(96), 2);
}

// A row lists the switches to click, in order, and the state they should end in. PFSiloEnabled is
// expected to be true exactly when a compressor ends up on.
struct TSwitchCase {
    const char* Name;
    std::vector<const char*> Clicks;
    std::array<bool, 4> On;  // Compressor1, Compressor2, Nasos1, Nasos2
    bool PFSiloEnabled;
};

TEST_F(RsxFrames, TheFourSwitchesExcludeEachOther)
{
    const std::vector<TSwitchCase> Cases = {
        {"design", {}, {false, false, true, false}, false},
        {"compressor 1", {"Compressor1"}, {true, false, false, false}, true},
        {"compressor 2 after 1", {"Compressor1", "Compressor2"}, {false, true, false, false}, true},
        {"pump 2 after a compressor", {"Compressor2", "Nasos2"}, {false, false, false, true}, false},
        {"pump 1 after pump 2", {"Nasos2", "Nasos1"}, {false, false, true, false}, false},
        {"pump 1 off", {"Nasos1"}, {false, false, false, false}, false},
        {"compressor 1 off", {"Compressor1", "Compressor1"}, {false, false, false, false}, false},
    };
    for (const TSwitchCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Show();
        // One frame serves all the rows, so the switches are first put back to the design state.
        // After the row "compressor 1", for instance, the compressor would otherwise still be on
        // and the next click would turn it off.
        for (const char* Name : {"Compressor1", "Compressor2", "Nasos2"})
            static_cast<TRxSwitch*>(Frame1->FindComponent(Name))->SetStateOn(false);
        Frame1->Nasos1->SetStateOn(true);
        for (const char* Name : Case.Clicks)
            static_cast<TRxSwitch*>(Frame1->FindComponent(Name))->Click();
        const std::array<TRxSwitch*, 4> Switches = {Frame1->Compressor1, Frame1->Compressor2, Frame1->Nasos1,
                                                    Frame1->Nasos2};
        for (std::size_t I = 0; I < 4; ++I) {
            EXPECT_EQ(Switches[I]->StateOn(), Case.On[I]) << Switches[I]->Name();
            // The caption has to follow the state of switches that were turned off by another one,
            // not just of the one clicked.
            EXPECT_EQ(Switches[I]->Caption(), Case.On[I] ? "Использовать" : "Не использовать") << Switches[I]->Name();
        }
        EXPECT_EQ(Frame1->PFSilo->Enabled(), Case.PFSiloEnabled);
    }
}

TEST_F(RsxFrames, ASwitchTurnedOffInsideAHandlerRunsItsOwnHandlerThereAndThen)
{
    Show();
    // This also turns off the first pump, so compressor 1 is the one switch on when recording
    // starts.
    Frame1->Compressor1->Click();
    // Created after the first click, so the notices of that click stay out of the comparison.
    Korvane::Test::TControlChanges Changes;
    Frame1->Compressor2->Click();
    std::vector<std::string> Seen;
    // Keeps the switches' states and captions and the enabling of PFSilo. PFSilo's own caption
    // notices are dropped, as they do not belong to the order being checked.
    for (const std::string& Notice : Changes.Take())
        if (Notice.ends_with(".Checked") || (Notice.ends_with(".Caption") && !Notice.starts_with("PFSilo")) ||
            Notice == "PFSilo.Enabled")
            Seen.push_back(Notice);
    // Compressor 1's off handler runs inside compressor 2's on handler; the pumps were
    // off already, so theirs do not run.
    const std::vector<std::string> Expected = {"Compressor2.Checked", "Compressor1.Checked", "Compressor1.Caption",
                                               "PFSilo.Enabled",      "Compressor2.Caption", "PFSilo.Enabled"};
    // PFSilo.Enabled comes twice: compressor 1 going off disables the box, then compressor 2
    // enables it again. If the off handler ran last, the box would end up disabled with a
    // compressor on.
    EXPECT_EQ(Seen, Expected);
}

TEST_F(RsxFrames, SwitchingFromCodeRunsTheHandlersAsAClickDoes)
{
    Show();
    // No click is involved, so the exclusion and the captions must hang on the state change
    // itself.
    Frame1->Compressor2->SetStateOn(true);
    EXPECT_FALSE(Frame1->Nasos1->StateOn());
    EXPECT_EQ(Frame1->Nasos1->Caption(), "Не использовать");
    EXPECT_TRUE(Frame1->PFSilo->Enabled());
}

TEST_F(RsxFrames, AChosenTankLeavesBothChoicesAndADoubleClickBringsThemBack)
{
    Show();
    Frame1->Compressor1->Click();
    // Tank 1 is already chosen for dispensing, tank 3 holds another product and tank 4 is blocked,
    // which leaves tank 2.
    EXPECT_EQ(Frame1->PFSilo->Items(), std::vector<std::string>{"Резервуар 2"});
    // Empties the chosen list, so tank 1 becomes available again in both boxes.
    Frame1->SiloListEdit->DblClick();
    EXPECT_EQ(Frame1->SiloListEdit->LineCount(), 0);
    const std::vector<std::string> All = {"Резервуар 1", "Резервуар 2"};
    EXPECT_EQ(Frame1->PFSilo->Items(), All);
    EXPECT_EQ(Frame1->SiloSelect->Items(), All);
    // The button keeps its state.
    EXPECT_FALSE(Frame1->AddSiloBtn->Enabled());
}

TEST_F(RsxFrames, TheAddButtonOffersTheChoicesAndAPickAppendsTheTank)
{
    Show(0, "ПА");
    Frame1->AddSiloBtn->Click();
    EXPECT_TRUE(Frame1->SiloSelect->Visible());
    EXPECT_TRUE(Frame1->SiloSelect->DroppedDown());
    EXPECT_TRUE(Frame1->SiloSelect->Focused());
    EXPECT_EQ(Frame1->SiloSelect->Items(), std::vector<std::string>{"Резервуар 3"});
    // A pick does three things: it appends the tank, hides the box and empties its items.
    Frame1->SiloSelect->PickItem(0);
    EXPECT_EQ(Frame1->SiloListEdit->Lines(), std::vector<std::string>{"Резервуар 3"});
    EXPECT_FALSE(Frame1->SiloSelect->Visible());
    EXPECT_EQ(Frame1->SiloSelect->ItemCount(), 0);

    // Leaving the list without a pick hides it.
    Frame1->AddSiloBtn->Click();
    EXPECT_TRUE(Frame1->SiloSelect->Visible());
    // The click takes the focus away from the open box, which is what hides it.
    Frame1->BeforeMassaBtn->Click();
    EXPECT_FALSE(Frame1->SiloSelect->Visible());
}

TEST_F(RsxFrames, ChoosingACompressorAgainForgetsTheEarlierVapourTank)
{
    Show();
    Frame1->Compressor1->Click();
    // Item 0 is tank 2, because the chosen tank 1 is not offered.
    Frame1->PFSilo->PickItem(0);
    EXPECT_EQ(Frame1->PFSilo->Text(), "Резервуар 2");
    Frame1->Nasos1->Click();
    EXPECT_FALSE(Frame1->PFSilo->Enabled());
    Frame1->Compressor1->Click();
    // An old choice left in place would let StartDispense pass its vapour check with a tank the
    // operator did not pick for this compressor.
    EXPECT_EQ(Frame1->PFSilo->ItemIndex(), -1);
    EXPECT_EQ(Frame1->PFSilo->Text(), "");
}

// The checks of StartDispense, each after the operator's steps that lead to it.
struct TCheckCase {
    const char* Name;
    // Runs after the frame is shown in the first phase with tank 1 preselected and the first pump
    // on, so a step that clicks Nasos1 turns it off.
    std::function<void(TRsxFrame&)> Steps;
    std::string Error;
};

TEST_F(RsxFrames, StartDispenseChecksTheChoicesInTheirOrderAndHandsNothingOn)
{
    // The rows leave more than one thing undone where that shows the order. The first lacks both
    // weighing and tank and reports the weighing; the second lacks the tank and the vapour tank
    // and reports the tank.
    const std::vector<TCheckCase> Cases = {
        {"nothing done, no tank either", [](TRsxFrame& F) { F.SiloListEdit->DblClick(); }, Weigh},
        {"weighed, no tank",
         [](TRsxFrame& F) {
             F.BeforeMassaBtn->Click();
             F.SiloListEdit->DblClick();
             F.Compressor1->Click();
         },
         NoSilo},
        {"weighed, a tank, no aggregate",
         [](TRsxFrame& F) {
             F.BeforeMassaBtn->Click();
             F.Nasos1->Click();
         },
         NoAggregate},
        {"compressor without its vapour tank",
         [](TRsxFrame& F) {
             F.BeforeMassaBtn->Click();
             F.Compressor2->Click();
         },
         NoVapour},
    };
    for (const TCheckCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        ResetRsxFrameUnit();
        // A recognisable earlier list: if a refused start stored anything, it would be gone.
        Panel.Storage().SetDispenseSilos(0, {"earlier"});
        Panel.SetPostUnit(0, 2);
        Show();
        // An earlier row may have left the pump off or a compressor on; turning it on restores the
        // starting state through the exclusion.
        Frame1->Nasos1->SetStateOn(true);
        Case.Steps(*Frame1);
        // Drops the questions asked by showing and by the steps, so the count of id 94 below
        // concerns StartDispense alone.
        Host.Asked.clear();
        EXPECT_EQ(StartError(), Case.Error);
        EXPECT_TRUE(Frame1->Visible() && Frame1->Enabled());
        EXPECT_EQ(Silos(0), std::vector<std::string>{"earlier"});
        EXPECT_EQ(Panel.GetPostUnit(0), 2);
        EXPECT_EQ(Host.Count(94), 0);
    }
}

TEST_F(RsxFrames, TheFirstPhaseHandsTheTanksAndThePumpToThePanelObject)
{
    PrepareFirstPhase();
    Frame1->Nasos2->Click();
    Host.Asked.clear();
    Panel.StartDispense(0);
    EXPECT_EQ(Silos(0), std::vector<std::string>{"Резервуар 1"});
    EXPECT_EQ(Silos(1), std::vector<std::string>{});
    // The recorded numbers are 1 and 2 for the compressors, 3 for Nasos1 and 4 for Nasos2.
    EXPECT_EQ(Panel.GetPostUnit(0), 4);
    // The index packs several values into one number: the parameter 7 given to Show sits above the
    // low byte, which holds the tank's index, so tank 0 gives 7 * 256 + 0 = 1792.
    EXPECT_EQ(Host.Indexes(94), std::vector<int32_t>{0 * 65536 + 7 * 256 + 0});
    EXPECT_FALSE(Frame1->Visible());
    EXPECT_FALSE(Frame1->Enabled());
}

TEST_F(RsxFrames, ACompressorTakesItsVapourFromTheFirstTankOfThatName)
{
    Host.Tanks.push_back({"Резервуар 2", "ПБА", 0, 1});  // a second tank of the name, at index 4
    Host.Tanks.push_back({"Резервуар 1", "ПА", 0, 0});   // and of the first chosen name, at 5
    PrepareFirstPhase();
    Frame1->Compressor2->Click();
    Frame1->PFSilo->PickItem(Frame1->PFSilo->IndexOfItem("Резервуар 2"));
    // A marker for compressor 1. Choosing compressor 2 must write its own value and leave this one
    // at 9.
    Panel.Storage().SetVapourSilo(1, 9);
    Panel.StartDispense(0);
    EXPECT_EQ(Panel.GetPostUnit(0), 2);
    // The stored number is the tank's index plus one: the first tank of that name is at index 1,
    // giving 2. Taking the later one at index 4 would give 5.
    EXPECT_EQ(Panel.Storage().VapourSilo2.load(), 2);
    EXPECT_EQ(Panel.Storage().VapourSilo1.load(), 9);
    // Here each tank with the chosen name is reported, not just the first, and its product does
    // not matter: index 0 gives 1792 and index 5 gives 1797.
    EXPECT_EQ(Host.Indexes(94), (std::vector<int32_t>{7 * 256 + 0, 7 * 256 + 5}));
}

TEST_F(RsxFrames, AVapourTankTheHostNoLongerListsLeavesTheCompressorsTank)
{
    PrepareFirstPhase();
    Frame1->Compressor1->Click();
    Frame1->PFSilo->PickItem(0);
    // A marker that must survive, since the chosen name can no longer be turned into a number.
    Panel.Storage().SetVapourSilo(1, 3);
    // Shrinks the list after the pick, leaving tank 1, so the vapour tank is still chosen on the
    // frame but unknown to the host at commit time.
    Host.Tanks.resize(1);
    Panel.StartDispense(0);
    EXPECT_EQ(Panel.Storage().VapourSilo1.load(), 3);
    // The vanished tank is no error: the rest of the start goes through and compressor 1 is
    // recorded.
    EXPECT_EQ(Panel.GetPostUnit(0), 1);
}

TEST_F(RsxFrames, TheSecondPhaseWithResultFourFinishesTheDispensing)
{
    PrepareFirstPhase();
    Panel.StartDispense(0);
    ASSERT_EQ(Silos(0), std::vector<std::string>{"Резервуар 1"});

    // Changed after the first commit, as the phase is asked afresh both when showing and when
    // committing.
    Host.Phase[0] = 1;
    Show();
    EXPECT_FALSE(Frame1->BeforeMassaBtn->Enabled());
    EXPECT_TRUE(Frame1->AfterMassaBtn->Enabled());
    EXPECT_EQ(Frame1->SiloListEdit->Lines(), std::vector<std::string>{"Резервуар 1"});
    // The empty weight has to survive this second showing, because the net mass is computed from
    // it; a showing in the first phase would have emptied it.
    EXPECT_EQ(Frame1->BeforeMassa->Text(), "123");
    Frame1->AfterMassaBtn->Click();
    EXPECT_EQ(Frame1->AfterMassa->Text(), "321");
    EXPECT_FALSE(Frame1->AfterMassaBtn->Enabled());

    Window->SetModalResult(DispenseWindow::ResultFinish);
    // Overwrites the 3 recorded by the first phase, so finding 3 again below proves that finishing
    // records the aggregate itself.
    Panel.SetPostUnit(0, 1);
    Host.Asked.clear();
    Panel.StartDispense(0);
    EXPECT_EQ(Silos(0), std::vector<std::string>{});
    EXPECT_EQ(Panel.GetPostUnit(0), 3);  // recorded once more
    EXPECT_EQ(Host.Count(94), 0);
    EXPECT_FALSE(Frame1->Visible());
    EXPECT_EQ(GetWeightText(0), "Пост 1 Вес2: 321");
    // The full weight less the empty one: 321 - 123 = 198.
    EXPECT_EQ(GetNetMass(), 198);
}

TEST_F(RsxFrames, ARefusedFinishLeavesThePostsTankListInPlace)
{
    PrepareFirstPhase();
    Panel.StartDispense(0);
    Host.Phase[0] = 1;
    Show();
    Window->SetModalResult(DispenseWindow::ResultFinish);
    Panel.SetPostUnit(0, 1);
    // The full weighing was not done. The check runs before the tank list is emptied, so the
    // refusal leaves the list, the recorded unit and the visible frame as they were.
    EXPECT_EQ(StartError(), Weigh);
    EXPECT_EQ(Silos(0), std::vector<std::string>{"Резервуар 1"});
    EXPECT_EQ(Panel.GetPostUnit(0), 1);
    EXPECT_TRUE(Frame1->Visible());
}

TEST_F(RsxFrames, TheSecondPhaseWithAnotherResultKeepsTheTanksAndRecordsTheAggregate)
{
    PrepareFirstPhase();
    Panel.StartDispense(0);
    Host.Phase[0] = 1;
    Show();
    Window->SetModalResult(mrOk);
    Frame1->Nasos2->Click();
    // The full weight is still empty here. That refuses a finish, but with this result the commit
    // goes through.
    Panel.StartDispense(0);
    EXPECT_EQ(Silos(0), std::vector<std::string>{"Резервуар 1"});
    EXPECT_EQ(Panel.GetPostUnit(0), 4);
    EXPECT_FALSE(Frame1->Visible());
}

TEST_F(RsxFrames, ACancelledWindowOnlyHidesTheFrame)
{
    Show();
    Frame1->Nasos1->Click();  // nothing would pass the checks
    Window->SetModalResult(DispenseWindow::ResultCancelled);
    Panel.Storage().SetDispenseSilos(0, {"earlier"});
    Host.Asked.clear();
    Panel.StartDispense(0);
    EXPECT_FALSE(Frame1->Visible());
    EXPECT_FALSE(Frame1->Enabled());
    EXPECT_EQ(Silos(0), std::vector<std::string>{"earlier"});
    // The cancelled result is looked at before anything else, so not even the phase is asked.
    EXPECT_TRUE(Host.Asked.empty());
}

TEST_F(RsxFrames, TheCallbacksAnswerEmptyAndMinusOneWithoutAFrameOrAWeight)
{
    // The frames exist but none has been shown, so there is no current frame to report on.
    EXPECT_EQ(GetWeightText(0), "");
    EXPECT_EQ(GetNetMass(), -1);
    Show();
    EXPECT_EQ(GetNetMass(), -1);  // both weights emptied by the first phase
    Frame1->BeforeMassaBtn->Click();
    EXPECT_EQ(GetNetMass(), -1);  // the full weight still empty
    // Deleting the current frame must also clear the unit's references to it. Otherwise the
    // callbacks and the two calls on the panel object below would use a dangling pointer.
    delete Frame1;
    EXPECT_EQ(CurrentRsxFrame(), nullptr);
    EXPECT_EQ(GetWeightText(0), "");
    EXPECT_EQ(GetNetMass(), -1);
    EXPECT_THROW(Panel.StartDispense(0), std::out_of_range);
    EXPECT_THROW(Panel.ShowDispenseFrame(0, 0, "ПБА"), std::out_of_range);
}

TEST_F(RsxFrames, ANegativePhaseIsASecondPhaseToShowButAFirstPhaseToCommit)
{
    PrepareFirstPhase();
    Host.Phase[0] = -1;
    Show();
    EXPECT_FALSE(Frame1->BeforeMassaBtn->Enabled());
    EXPECT_TRUE(Frame1->AfterMassaBtn->Enabled());
    // The label says the second weight, and the text after it is empty because the first phase
    // cleared that field.
    EXPECT_EQ(GetWeightText(0), "Пост 1 Вес2: ");
    Window->SetModalResult(DispenseWindow::ResultFinish);
    Host.Asked.clear();
    // Although the window's result is to finish, the commit takes the first-phase path: the tank
    // list is kept and id 94 is asked once for tank 1. Finishing would have emptied the list and
    // asked nothing under that id.
    Panel.StartDispense(0);
    EXPECT_EQ(Silos(0), std::vector<std::string>{"Резервуар 1"});
    EXPECT_EQ(Host.Count(94), 1);
}

TEST_F(RsxFrames, AFrameFirstShownInTheSecondPhaseStandsForItsOwnPost)
{
    Host.Phase[1] = 1;
    Show(1);
    // No first phase has emptied this frame, so its weight still reads -1 from the design.
    EXPECT_EQ(GetWeightText(0), "Пост 2 Вес2: -1");
    // Asked once by showing the frame and once by GetWeightText, both times with the frame's own
    // post index 1 even though the callback was given 0.
    EXPECT_EQ(Host.Indexes(86), (std::vector<int32_t>{1, 1}));
    // A tank list left from a first phase of an earlier run of the host's window.
    Frame2->SiloListEdit->AddLine("Резервуар 2");
    Frame2->AfterMassaBtn->Click();
    // Different lists for the two posts, so the checks below show that finishing empties the list
    // of post 2 and leaves that of post 1 alone.
    Panel.Storage().SetDispenseSilos(0, {"post 1"});
    Panel.Storage().SetDispenseSilos(1, {"post 2"});
    Window->SetModalResult(DispenseWindow::ResultFinish);
    Panel.StartDispense(1);
    EXPECT_EQ(Silos(0), std::vector<std::string>{"post 1"});
    EXPECT_EQ(Silos(1), std::vector<std::string>{});
    EXPECT_EQ(Panel.GetPostUnit(1), 3);
    EXPECT_EQ(Host.Indexes(86).back(), 1);
}

// One wrong answer: the question id to override and the value to give for it.
struct TShapeCase {
    const char* Name;
    int32_t Id;
    Variant Answer;
};

TEST_F(RsxFrames, AnAnswerOfTheWrongShapeIsAnErrorThatChangesNothing)
{
    // This local name hides the fixture's Show, which is why the calls further down are written
    // with this->.
    const std::vector<TShapeCase> Show = {
        {"phase as text", 86, Variant("first")},
        {"count as text", 79, Variant("many")},
        {"state as text", 90, Variant("x")},
        {"weighing as text", 97, Variant("perhaps")},
        {"name as an array", 91, Variant::Array({})},
    };
    for (const TShapeCase& Case : Show) {
        SCOPED_TRACE(Case.Name);
        Host.Override = {{Case.Id, Case.Answer}};
        EXPECT_THROW(Panel.ShowDispenseFrame(0, 7, "ПБА"), EHostAnswer);
        EXPECT_FALSE(Frame1->Visible());
        // No frame may become current after a failed showing, or the callbacks would report on one
        // that was not prepared.
        EXPECT_EQ(CurrentRsxFrame(), nullptr);
        // The weight is still the design's text, so the answers have to be read and checked before
        // the first control is changed.
        EXPECT_EQ(Frame1->AfterMassa->Text(), "-1");
    }

    Host.Override.clear();
    // ПА has no preselected tank, which leaves the add button enabled so that the click below
    // reaches its handler.
    this->Show(0, "ПА");
    const std::vector<std::string> Before = Frame1->SiloSelect->Items();
    // The blocked flag is asked while the choices are rebuilt. The new list must be complete
    // before it replaces the old one, or the box would be left half filled.
    Host.Override = {{93, Variant("blocked")}};
    EXPECT_THROW(Frame1->AddSiloBtn->Click(), EHostAnswer);
    EXPECT_EQ(Frame1->SiloSelect->Items(), Before);

    for (const TShapeCase& Case : std::vector<TShapeCase>{{"phase", 86, Variant("x")}, {"name", 91, Variant::Array({})}}) {
        SCOPED_TRACE(Case.Name);
        Host.Override.clear();
        this->Show();
        Frame1->BeforeMassaBtn->Click();
        // Set and not clicked, because the pump may still be on from the first round; a click
        // would then turn it off and the start would fail for lack of an aggregate.
        Frame1->Nasos2->SetStateOn(true);
        Panel.Storage().SetDispenseSilos(0, {"earlier"});
        Panel.SetPostUnit(0, 1);
        Host.Override = {{Case.Id, Case.Answer}};
        // The phase and the tank names are both asked during the commit, and a bad answer to
        // either must come before the tank list or the unit is written.
        EXPECT_THROW(Panel.StartDispense(0), EHostAnswer);
        EXPECT_EQ(Silos(0), std::vector<std::string>{"earlier"});
        EXPECT_EQ(Panel.GetPostUnit(0), 1);
        EXPECT_TRUE(Frame1->Visible());
    }
    Host.Override = {{86, Variant("x")}};
    // The callback asks the phase as well, to choose between the two weights, so it can throw on a
    // bad answer.
    EXPECT_THROW(GetWeightText(0), EHostAnswer);
}

TEST_F(RsxFrames, WithoutAPanelObjectTheFrameChangesOnlyItsOwnControls)
{
    Panel.Storage().SetDispenseSilos(0, {"earlier"});
    Panel.SetPostUnit(0, 2);
    // Takes the panel object away from the frame unit; the fixture still calls Panel directly to
    // show the frame.
    SetShieldObject(nullptr);
    PrepareFirstPhase();
    EXPECT_TRUE(Frame1->CompressorGroup->Enabled());
    Frame1->Nasos2->Click();
    // Calls the unit's commit itself. The frame is hidden as usual, while the tank list and the
    // unit number, which belong to the panel object, stay as set above.
    CommitRsxFrame(Frame1);
    SetShieldObject(&Panel);
    EXPECT_FALSE(Frame1->Visible());
    EXPECT_EQ(Silos(0), std::vector<std::string>{"earlier"});
    EXPECT_EQ(Panel.GetPostUnit(0), 2);
}

TEST_F(RsxFrames, APostWithoutAFrameIsAnErrorNotACrash)
{
    // Post indexes 0 and 1 have frames; 2 is the first one past them.
    EXPECT_THROW(Panel.ShowDispenseFrame(2, 0, "ПБА"), std::out_of_range);
    EXPECT_THROW(Panel.StartDispense(2), std::out_of_range);
    // The frames are owned by this control and go with it, so post 1 must then be reported as
    // having no frame.
    delete Parent;
    EXPECT_THROW(Panel.ShowDispenseFrame(1, 0, "ПБА"), std::out_of_range);
}

} // namespace
} // namespace Korvane
