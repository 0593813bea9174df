// The panel object's host menu: the sound item and the panel window's item (slot 23),
// and the sounders (slot 24, in ShieldState.cpp).
#include "panel/HostMenu.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "korvane/Menus.h"
#include "panel/PanelWindow.h"
#include "panel/ShieldState.h"
#include "platform/TextCase.h"

namespace Korvane {

namespace {

const char* const TopCaption = "Щит СУГ/ЖМТ ";
const char* const MuteCaption = "Отключение звука щита СУГ/НБ";
const char* const PanelWindowCaption = "Управление щитом СУГ...";
const char* const MuteShortCut = "Ctrl+F2";
constexpr uint8_t BothSounders = 3;

std::string WithoutAmpersands(std::string_view Caption)
{
    std::string Text;
    for (char C : Caption)
        if (C != '&')
            Text += C;
    return Text;
}

} // namespace

bool SameMenuCaption(std::string_view A, std::string_view B)
{
    return AnsiSameText(WithoutAmpersands(A), WithoutAmpersands(B));
}

TMenuItem* FindMenuChild(const TMenuItem& Parent, std::string_view Caption)
{
    for (int I = 0; I < Parent.Count(); ++I)
        if (SameMenuCaption(Parent.Items(I)->Caption(), Caption))
            return Parent.Items(I);
    return nullptr;
}

void TShieldThread::InstallMenu(TMainMenu* Menu)
{
    if (Menu == nullptr)
        return;
    TMenuItem* Top = FindMenuChild(*Menu->Items(), TopCaption);
    if (Top == nullptr)
        return;

    auto* Mute = new TMenuItem(Menu);
    Mute->SetCaption(MuteCaption);
    Mute->SetShortCut(TextToShortCut(MuteShortCut));
    // The host keeps its menu longer than this object may live: the item asks for the
    // object each time and does nothing once it has gone.
    Mute->OnClick = [Target = MenuTarget](TObject*) {
        if (TShieldThread* Panel = Target->load())
            Panel->MuteFromMenu();
    };
    Top->Add(Mute);

    if (TMenuItem* Window = FindMenuChild(*Top, PanelWindowCaption))
        Window->OnClick = [](TObject*) { ShowPanelWindow(); };
}

void TShieldThread::MuteFromMenu()
{
    SwitchSound(false, BothSounders);
}

void TShieldThread::ShowPanelWindow()
{
    auto Show = PanelWindowHooks().Show;
    if (Show == nullptr)
        throw std::logic_error("the operator panel window is not linked into this program");
    Show();
}

void TShieldThread::SetManualAggregates(uint8_t Mask)
{
    std::lock_guard<std::mutex> Guard(CommandLock);
    ManualBlock[8] = Mask;
}

} // namespace Korvane
