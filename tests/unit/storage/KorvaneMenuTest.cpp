// The storage control's item in the host's main menu and the pressure alignment window it
// opens on the panel object: the caption rules that find the host's top-level item, the
// item's place, and the choice that reaches SetAlignmentSilos through the window.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvane/Application.h"
#include "korvane/Dialogs.h"
#include "korvane/Menus.h"
#include "platform/Codepage.h"
#include "storage/KorvaneUnit.h"
#include "storage/StorageControl.h"
#include "support/Sandbox.h"
#include "support/Valves.h"
#include "ui/PressureAlignmentFrm.h"

namespace Korvane {
namespace {

using Korvane::Test::Valves;

const std::string ItemCaption = "Выравнивание давления";

class TMenuProbe : public TKorvane {
public:
    using TKorvane::AddStorageMenuItems;
    using TKorvane::FindShieldMenuItem;
};

// The host: tank names (answers of 91 in Windows-1251) and pressures.
std::vector<std::string> HostNames;
std::vector<int> HostPressures;

Variant AnswerHost(int32_t Id, int32_t Index)
{
    const auto Tank = static_cast<std::size_t>(Index);
    switch (Id) {
    case 76:
        return Variant::Array({});
    case 79:
        return Variant(static_cast<int>(HostNames.size()));
    case 90:
        return Variant(Tank == 0 ? 8 : 0);  // the drain post may be connected
    case 91:
        return Variant(Codepage::ToCp1251(HostNames.at(Tank)));
    case 92:
        return Variant(HostPressures.at(Tank));
    default:
        throw std::runtime_error("unexpected id " + std::to_string(Id));
    }
}

class KorvaneMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        Application().BindMainThread();
        FreePressureAlignment();
        Previous = SetMessageResponder([this](TMessageForm& Box) {
            Boxes.push_back(Box.Text());
            Box.Answer(mrOk);
        });
        HostNames = {"Р1", "Р2", "Р3"};
        HostPressures = {5, 2, 9};
        Panel->SetHostQuery(&AnswerHost);
        Panel->Storage().SiloClapan[0][0] = 11;
        Panel->Storage().SiloClapan[1][0] = 12;
        Panel->Storage().SiloClapan[2][0] = 13;
        Panel->Storage().SlivPF = {22, 23};
    }

    void TearDown() override
    {
        SetMessageResponder(Previous);
        Application().ProcessMessages();
        FreePressureAlignment();
    }

    // A host menu with these top-level captions, each with one child of the host's.
    void MakeMenu(const std::vector<std::string>& Captions)
    {
        Menu = std::make_unique<TMainMenu>(nullptr);
        for (const std::string& Caption : Captions) {
            auto* Top = new TMenuItem(Menu.get());
            Top->SetCaption(Caption);
            Menu->Items()->Add(Top);
            auto* Host = new TMenuItem(Menu.get());
            Host->SetCaption("Управление щитом СУГ...");
            Top->Add(Host);
        }
    }

    // The children of every top-level item that carry the storage control's caption.
    std::vector<std::string> ItemsAdded() const
    {
        std::vector<std::string> Where;
        for (int I = 0; I < Menu->Items()->Count(); ++I) {
            const TMenuItem* Top = Menu->Items()->Items(I);
            for (int J = 0; J < Top->Count(); ++J)
                if (Top->Items(J)->Caption() == ItemCaption)
                    Where.push_back(Top->Caption() + "/" + std::to_string(J));
        }
        return Where;
    }

    TMenuItem* Top(int Index) const { return Menu->Items()->Items(Index); }
    static TPressureAlignmentForm& Window() { return *PressureAlignmentForm(); }

    uint64_t Alignment() const { return Panel->Storage().AlignmentValves.load(); }

    Korvane::Test::TSandboxDir Dir;
    std::unique_ptr<TMenuProbe> Panel = std::make_unique<TMenuProbe>();
    std::unique_ptr<TMainMenu> Menu;
    std::vector<std::string> Boxes;
    TMessageResponder Previous;
};

TEST_F(KorvaneMenu, TheShieldItemIsFoundByItsCaptionWithTheTrailingBlank)
{
    struct TCase {
        const char* Caption;
        bool Found;
    };
    const TCase Cases[] = {
        {"Щит СУГ/ЖМТ ", true},
        {"&Щит СУГ/ЖМТ ", true},
        {"Щит &СУГ/ЖМТ ", true},
        {"щит суг/жмт ", true},
        {"ЩИТ суг/Жмт ", true},
        {"Щ&&ит СУГ/ЖМТ ", true},   // every "&" is left out
        {"&Щит СУГ/ЖМТ &", true},
        {"Щит СУГ/ЖМТ", false},      // no trailing blank
        {"Щит СУГ/ЖМТ  ", false},
        {" Щит СУГ/ЖМТ ", false},
        {"Щит СУГ\\ЖМТ ", false},
        {"Щит СУГ/НБ ", false},
        {"", false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Caption);
        MakeMenu({"Файл", Case.Caption});
        EXPECT_EQ(TMenuProbe::FindShieldMenuItem(Menu.get()), Case.Found ? Top(1) : nullptr);
        Panel->InstallMenu(Menu.get());
        // After the host's own item and the base's sound item.
        EXPECT_EQ(ItemsAdded(), Case.Found ? std::vector<std::string>{std::string(Case.Caption) + "/2"}
                                           : std::vector<std::string>{});
    }
    EXPECT_EQ(TMenuProbe::FindShieldMenuItem(nullptr), nullptr);
    EXPECT_NO_THROW(Panel->InstallMenu(nullptr));
}

TEST_F(KorvaneMenu, OnlyATopLevelItemCounts)
{
    MakeMenu({"Сервис"});
    auto* Nested = new TMenuItem(Menu.get());
    Nested->SetCaption("Щит СУГ/ЖМТ ");
    Top(0)->Add(Nested);
    Panel->InstallMenu(Menu.get());
    EXPECT_EQ(ItemsAdded(), std::vector<std::string>{});
    EXPECT_EQ(Nested->Count(), 0);
}

TEST_F(KorvaneMenu, EachInstallAppendsOneItemOwnedByTheMenuAfterTheOthers)
{
    MakeMenu({"Файл", "Щит СУГ/ЖМТ "});
    Panel->InstallMenu(Menu.get());
    ASSERT_GE(Top(1)->Count(), 2);
    TMenuItem* Item = Top(1)->Items(Top(1)->Count() - 1);
    EXPECT_EQ(Item->Caption(), ItemCaption) << "the last child";
    EXPECT_EQ(Item->Owner(), Menu.get());
    EXPECT_EQ(Item->ShortCut(), 0);
    EXPECT_TRUE(Item->OnClick != nullptr);
    Panel->InstallMenu(Menu.get());
    EXPECT_EQ(ItemsAdded().size(), 2u);
    EXPECT_EQ(Top(1)->Items(Top(1)->Count() - 1)->Caption(), ItemCaption);
    EXPECT_EQ(Top(0)->Count(), 1) << "other items keep their children";

    // The part of the storage control alone, on an item found by whoever calls it.
    auto* Other = new TMenuItem(Menu.get());
    Menu->Items()->Add(Other);
    Panel->AddStorageMenuItems(Menu.get(), Other);
    ASSERT_EQ(Other->Count(), 1);
    EXPECT_EQ(Other->Items(0)->Caption(), ItemCaption);
    EXPECT_EQ(Other->Items(0)->Owner(), Menu.get());
}

// The operator picks the item, chooses Р1, Р2 and Р3 (pressures 5, 2, 9), sorts, starts,
// stops and closes: the panel object's alignment valves follow each step.
TEST_F(KorvaneMenu, TheItemOpensTheWindowOnThePanelsTanksAndItsChoiceReachesSetAlignmentSilos)
{
    MakeMenu({"Щит СУГ/ЖМТ "});
    Panel->InstallMenu(Menu.get());
    TMenuItem* Item = Top(0)->Items(Top(0)->Count() - 1);
    Panel->Storage().AlignmentValves.store(Valves({40}));
    std::vector<uint64_t> Seen;
    std::vector<std::string> Order, AllTanks;
    Application().Post([&] {
        TPressureAlignmentForm& F = Window();
        AllTanks = F.AllSiloList->Items();
        for (const char* Name : {"Р3", "Р1", "Р2"})
            F.AllSiloList->DblClickItem(F.AllSiloList->IndexOfItem(Name));
        F.StartBtn->Click();
        Order = F.AlignmentList->Items();
        Seen.push_back(Alignment());
        F.StartBtn->Click();
        Seen.push_back(Alignment());
        F.StartBtn->Click();
        Seen.push_back(Alignment());
        F.StartBtn->Click();
        Seen.push_back(Alignment());
        F.PressKey(vkEscape);
    });
    Item->Click();
    EXPECT_EQ(AllTanks, (std::vector<std::string>{"Р1", "Р2", "Р3"}));
    EXPECT_EQ(Order, (std::vector<std::string>{"Р2", "Р1", "Р3"}));
    EXPECT_EQ(Seen, (std::vector<uint64_t>{0, Valves({11, 12, 13}), 0, Valves({11, 12, 13})}));
    EXPECT_EQ(Alignment(), 0u) << "closing ends the alignment";
    EXPECT_TRUE(Boxes.empty());
}

// The host renamed its tanks while the window was open: the panel object refuses the old
// name, keeps its choice, and the window stays where it was.
TEST_F(KorvaneMenu, ATankTheHostNoLongerListsIsRefusedAndThePreviousChoiceHolds)
{
    std::vector<uint64_t> Seen;
    uint8_t State = 0;
    Application().Post([&] {
        TPressureAlignmentForm& F = Window();
        F.AllSiloList->DblClickItem(F.AllSiloList->IndexOfItem("Р2"));
        F.AcceptSliv->Click();
        F.StartBtn->Click();
        F.StartBtn->Click();
        Seen.push_back(Alignment());
        F.StartBtn->Click();
        F.AllSiloList->DblClickItem(F.AllSiloList->IndexOfItem("Р3"));
        F.StartBtn->Click();
        Seen.push_back(Alignment());
        HostNames = {"Р1", "Р2", "Резервуар 3"};
        Panel->SetHostQuery(&AnswerHost);
    });
    Application().Post([&] { Window().StartBtn->Click(); });
    Application().Post([&] {
        State = Window().AlignmentState;
        Seen.push_back(Alignment());
        Window().PressKey(vkEscape);
    });
    Panel->ShowAlignmentWindow();
    EXPECT_EQ(Seen, (std::vector<uint64_t>{Valves({22, 23, 12}), Valves({22, 23}), Valves({22, 23})}));
    EXPECT_EQ(State, 1) << "not running";
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_NE(Boxes[0].find("Р3"), std::string::npos) << Boxes[0];
    EXPECT_EQ(Alignment(), 0u);
}

// The host destroys the panel object while the window is open: the window's actions then
// change only its own controls, and the item does nothing any more.
TEST_F(KorvaneMenu, OnceThePanelObjectIsGoneTheWindowAndTheItemReachNothing)
{
    MakeMenu({"Щит СУГ/ЖМТ "});
    Panel->InstallMenu(Menu.get());
    TMenuItem* Item = Top(0)->Items(Top(0)->Count() - 1);
    std::string Caption;
    Application().Post([&] {
        TPressureAlignmentForm& F = Window();
        F.AllSiloList->DblClickItem(0);
        Panel.reset();
        F.StartBtn->Click();
        F.StartBtn->Click();
        Caption = F.StartBtn->Caption();
        F.PressKey(vkEscape);
    });
    Item->Click();
    EXPECT_EQ(Caption, "СТОП");
    EXPECT_TRUE(Boxes.empty());
    bool Opened = false;
    Application().Post([&] {
        Opened = Window().Visible();
        if (Opened)
            Window().PressKey(vkEscape);
    });
    Item->Click();
    Application().ProcessMessages();
    EXPECT_FALSE(Opened);
}

} // namespace
} // namespace Korvane
