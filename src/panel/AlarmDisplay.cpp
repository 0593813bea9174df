// Mode texts on the host's labels, the alarm texts on the alarm panel, and the reports of
// raised and cleared alarms.
//
// Every control is touched on the UI thread only: the host calls SetAlarmPanel and
// SetStateLabels there, ShowAlarmChanges reaches it through Synchronize, and the poll
// thread hands its label and link-text changes over through PostCoalesced.
#include <atomic>
#include <stdexcept>

#include "journal/Logger.h"
#include "panel/HexText.h"
#include "panel/AlarmTable.h"
#include "panel/ShieldState.h"
#include "korvane/Application.h"
#include "korvane/Controls.h"

namespace Korvane {

namespace {

constexpr uint8_t LinkText1 = 120;
constexpr uint8_t LinkText2 = 121;
constexpr std::size_t AlarmFirst = 8;
constexpr std::size_t AlarmEnd = 22;
constexpr int ColumnPitch = 350;
constexpr int AlarmTextWidth = 340;

// Coalescing slots of the poll thread's hand-over, one per group of controls.
enum : int { SlotStateLabels = 1, SlotLinkTexts = 2 };

const char* const NoLinkText = "Нет связи с щитом СУГ\\ЖМТ";
const char* const DisplayErrorText = "Ошибка при визуализации связи состояния щита СУГ\\ЖМТ:";

// Process-wide display state. The alarm panel and the position counter live on the UI
// thread; the state labels are also looked at by the poll thread.
TWinControl* AlarmPanel = nullptr;
std::atomic<TControl*> StateLabel1{nullptr};
std::atomic<TControl*> StateLabel2{nullptr};
int NextAlarmPosition = 1;

// Forgets the process-wide references to host controls that the host destroys.
class TDisplayReferences : public TComponent {
public:
    TDisplayReferences() : TComponent(nullptr) {}
    void Watch(TComponent* Control)
    {
        if (Control != nullptr)
            Control->FreeNotification(this);
    }

protected:
    void Notification(TComponent* Component, TOperation Operation) override
    {
        if (Operation != opRemove)
            return;
        if (AlarmPanel == Component)
            AlarmPanel = nullptr;
        TControl* Expected = StateLabel1.load();
        if (Expected == Component)
            StateLabel1.compare_exchange_strong(Expected, nullptr);
        Expected = StateLabel2.load();
        if (Expected == Component)
            StateLabel2.compare_exchange_strong(Expected, nullptr);
    }
};

TDisplayReferences& DisplayReferences()
{
    static TDisplayReferences Instance;
    return Instance;
}

// Forgets the alarm texts of one panel object that go with their panel; their layout
// positions stay taken, and the next SetAlarmText puts a new text there.
class TAlarmTextWatch : public TComponent {
public:
    explicit TAlarmTextWatch(std::array<TControl*, TShieldThread::AlarmCount>& Watched)
        : TComponent(nullptr), Texts(Watched)
    {
    }

protected:
    void Notification(TComponent* Component, TOperation Operation) override
    {
        if (Operation == opRemove)
            for (TControl*& Text : Texts)
                if (Text == Component)
                    Text = nullptr;
    }

private:
    std::array<TControl*, TShieldThread::AlarmCount>& Texts;
};

class EAlarmPanelMissing : public std::runtime_error {
public:
    EAlarmPanelMissing() : std::runtime_error("Не задана панель аварий щита СУГ\\ЖМТ") {}
};

class ELinkTextMissing : public std::runtime_error {
public:
    ELinkTextMissing() : std::runtime_error("Не создан текст состояния щита СУГ\\ЖМТ") {}
};

struct TModeText {
    uint8_t Code;
    const char* Text;
};

const char* const DispensingPumpOn = "ВЫДАЧА. Насос включен";
const char* const EmergencyPumpOn = "АВАРИЙНЫЙ СЛИВ. Насос выдачи включен";
const char* const StopToClosedByAlarm = "Команда \"СТОП\" по АВАРИИ, перейти в режим \"ЗАКРЫТО\"";

const TModeText BuiltInModeTexts[] = {
    {0x00, ""},
    {0xA0, "СЛИВ. Открытие клапанов"},
    {0xA1, "СЛИВ. Ожидание включения насоса"},
    {0xA2, "СЛИВ. Насос включен"},
    {0xA3, "СЛИВ. Насос остановлен"},
    {0xA4, "СЛИВ. Ошибка. Насос остановлен"},
    {0xA5, "ПРИЕМ. Ошибка. Насос остановлен"},
    {0xB0, "ПРИЕМ. Ожидание нажатия кнопки ПУСК"},
    {0xB1, "ПРИЕМ. Кнопка ПУСК нажата, клапан открыт"},
    {0xB2, "ПРИЕМ. Нажата кнопка СТОП на площадке АЦ"},
    {0xB3, "ПРИЕМ. Нажата кнопка СТОП на щите или нет УЗА"},
    {0xB4, "ВЫДАЧА"},
    {0xB5, "ПРИЕМ"},
    {0xC0, "ЗАКРЫТО"},
    {0xC1, "ОЖИДАНИЕ"},
    {0xC2, "Открытие клапанов на Выдачу"},
    {0xC3, "Ожидание включения насоса выдачи"},
    {0xC4, "ПРИЕМ. Открытие клапанов"},
    {0xC5, "ПРИЕМ. Ожидание включения насоса"},
    {0xC6, "ПРИЕМ. Насос включен"},
    {0xC7, "ПРИЕМ. Насос остановлен"},
    {0xC8, "Прошло > 10мин (разрешение есть, а насос приема не включен)"},
    {0xC9, "Клапаны открыты, можно дать команду \"Включить насос выдачи\""},
    {0xCB, "После включения питания: клапаны не в норме"},
    {0xCC, "В режиме ВЫДАЧА/ПРИЕМ закрыт один из клапанов Кэ или насос Н1/Н2 включен"},
    {0xCD, "В исходном состоянии открыт один из клапанов Кэ или насос Н1/Н2 включен"},
    {0xCE, "В исходном состоянии возникло условие аварии"},
    {0xCF, "Процедура аварийного останова не закончилась (условие аварии не пропало)"},
    {0xD0, "Команда \"СТОП\" перейти в режим \"ЗАКРЫТО\""},
    {0xD1, "Команда \"СТОП\" перейти в режим \"ОЖИДАНИЕ\""},
    {0xD2, StopToClosedByAlarm},
    {0xD3, "ПОЖАР. ВКЛЮЧЕН ВЫБРОС В СВЕЧУ"},
    {0xD4, "Команда \"Аварийный слив в АЦ\""},
    {0xD5, "Команда \"Аварийный слив в ТРК\""},
    {0xD7, "ВЫКЛЮЧЕНО"},
    {0xD8, "ЗАКРЫТО. ВНИМАНИЕ!!! РАЗГЕРМЕТИЗАЦИЯ!!!"},
    {0xD9, "Насос приема остановлен с пульта или ОШИБКА"},
    {0xDA, "РУЧНОЙ РЕЖИМ"},
    {0xDB, "Технологический режим"},
    {0xDD, StopToClosedByAlarm},
    {0xDE, "АВАРИЙНЫЙ СЛИВ"},
};

bool IsTextControl(const TControl* Control)
{
    return dynamic_cast<const TRxLabel*>(Control) != nullptr || dynamic_cast<const TStaticText*>(Control) != nullptr;
}

void ShowTexts(TControl* Control1, TControl* Control2, const std::string& Text1, const std::string& Text2)
{
    if (IsTextControl(Control1))
        Control1->SetCaption(Text1);
    if (IsTextControl(Control2))
        Control2->SetCaption(Text2);
}

// Runs a display step of the link texts; its failure is reported and goes no further.
template <typename TStep>
void GuardDisplay(TStep&& Step)
{
    try {
        Step();
    } catch (const std::exception& E) {
        HostLog(2, DisplayErrorText + std::string(E.what()));
    }
}

} // namespace

std::string TShieldThread::GetModeText(uint8_t Code)
{
    if (!ModeTexts[Code].empty())
        return ModeTexts[Code];
    if (Code == 0xCA) {
        char First = 0;
        {
            std::lock_guard<std::mutex> Guard(CommandLock);
            if (!ModeCommands.Empty() && !ModeCommands[0].empty())
                First = ModeCommands[0][0];
        }
        return First == '5' || First == '6' ? EmergencyPumpOn : DispensingPumpOn;
    }
    for (const TModeText& Entry : BuiltInModeTexts)
        if (Entry.Code == Code)
            return Entry.Text;
    return std::string("Неизвестное состояние") + '\r' + UpperHex(Code, 2);
}

void TShieldThread::ShowModeTexts(TControl* Control1, TControl* Control2)
{
    TStateBlock32 Block;
    {
        std::lock_guard<std::mutex> Guard(StateLock);
        Block = StateBlock;
    }
    ShowTexts(Control1, Control2, GetModeText(Block[0]), GetModeText(Block[1]));
}

void TShieldThread::SetAlarmText(uint8_t Index, bool Active)
{
    if (Index >= AlarmCount)
        throw std::out_of_range("alarm text " + std::to_string(Index) + " outside the table");
    // The panel is checked before a position is taken, so that a text asked for too early
    // does not burn its place.
    if (AlarmPanel == nullptr)
        throw EAlarmPanelMissing();
    const bool LinkText = Index >= LinkText1;
    if (AlarmPositions[Index] == 0) {
        // Text 120 is two rows high and takes the position after its own as well.
        if (Index > LinkText1)
            ++NextAlarmPosition;
        AlarmPositions[Index] = static_cast<uint8_t>(std::min(NextAlarmPosition, 255));
        NextAlarmPosition = std::min(NextAlarmPosition + 1, 255);
    }
    if (AlarmTexts[Index] == nullptr) {
        auto* Text = new TStaticText(AlarmPanel);
        if (!AlarmTextWatch)
            AlarmTextWatch = std::make_unique<TAlarmTextWatch>(AlarmTexts);
        Text->FreeNotification(AlarmTextWatch.get());
        Text->SetParent(AlarmPanel);
        TFont Font = Text->Font();
        Font.Name = "Arial";
        Font.Size = 11;
        Font.Bold = true;
        Text->SetFont(Font);
        Text->SetCaption(AlarmTable::Get(Index).Text);
        // Keeps the height that automatic sizing gave it.
        Text->SetAutoSize(false);
        Text->SetWidth(AlarmTextWidth);
        if (LinkText)
            Text->SetHeight(Text->Height() * 2);
        AlarmTexts[Index] = Text;
    }
    TControl* Text = AlarmTexts[Index];
    Text->SetCaption(AlarmTable::Get(Index).Text);
    int RowHeight = LinkText ? Text->Height() / 2 : Text->Height();
    // A panel lower than one row still gets one row.
    int Rows = std::max(1, AlarmPanel->Height() / std::max(1, RowHeight + 2));
    int Position = AlarmPositions[Index] - 1;
    Text->SetLeft(Position / Rows * ColumnPitch + 3);
    Text->SetTop(Position % Rows * (RowHeight + 2) + 2);
    auto* Static = dynamic_cast<TStaticText*>(Text);
    if (Active) {
        Text->SetFontColor(RGB(255, 0, 0));
        if (!LinkText && Static != nullptr)
            Static->SetBorderStyle(sbsSingle);
    } else {
        Text->SetFontColor(LinkText ? RGB(0, 0, 255) : RGB(191, 190, 194));
        if (Static != nullptr)
            Static->SetBorderStyle(sbsNone);
    }
}

void TShieldThread::SetAlarmPanel(TWinControl* Panel)
{
    AlarmPanel = Panel;
    DisplayReferences().Watch(Panel);
    LoadAlarmLibrary();
    for (std::size_t Index = 0; Index < AlarmCount; ++Index)
        if (AlarmTable::Get(Index).Shown)
            SetAlarmText(static_cast<uint8_t>(Index), false);
    if (AlarmPanel == nullptr)
        throw EAlarmPanelMissing();
    AlarmPanel->Repaint();
}

void TShieldThread::SetStateLabels(TControl* Label1, TControl* Label2)
{
    StateLabel1.store(Label1);
    StateLabel2.store(Label2);
    DisplayReferences().Watch(Label1);
    DisplayReferences().Watch(Label2);
}

void TShieldThread::ShowAlarmChanges()
{
    const std::size_t Bytes = GetVersion() <= 110 ? 8 : 14;
    TStateBlock32 Block, Prev;
    {
        std::lock_guard<std::mutex> Guard(StateLock);
        Block = StateBlock;
        Prev = PrevStateBlock;
    }
    std::string Raised, Cleared;
    for (std::size_t K = 0; K < Bytes; ++K) {
        uint8_t Changed = Block[AlarmFirst + K] ^ Prev[AlarmFirst + K];
        for (int B = 0; B < 8; ++B) {
            if ((Changed >> B & 1) == 0)
                continue;
            const auto Index = static_cast<uint8_t>(8 * K + static_cast<std::size_t>(B));
            const bool Set = (Block[AlarmFirst + K] >> B & 1) != 0;
            TErrorMessage Entry = AlarmTable::Get(Index);
            if (Entry.Logged && !Entry.Text.empty())
                (Set ? Raised : Cleared) += (Set ? "" : "Снята ошибка: ") + Entry.Text + '\r';
            if (Entry.Shown)
                SetAlarmText(Index, Set);
        }
    }
    if (!Raised.empty())
        HostLog(3, Raised);
    if (!Cleared.empty())
        HostLog(4, Cleared);
    // The alarm bytes count as seen only now that they have been shown.
    std::lock_guard<std::mutex> Guard(StateLock);
    std::copy(Block.begin() + AlarmFirst, Block.begin() + AlarmEnd, PrevStateBlock.begin() + AlarmFirst);
}

void TShieldThread::PostStateLabels(std::string Text1, std::string Text2)
{
    if (StateLabel1.load() == nullptr)
        return;
    Application().PostCoalesced(this, SlotStateLabels, [Text1 = std::move(Text1), Text2 = std::move(Text2)] {
        // The labels as they are now: the window may have handed them back meanwhile.
        TControl* Label1 = StateLabel1.load();
        if (Label1 != nullptr)
            GuardDisplay([&] { ShowTexts(Label1, StateLabel2.load(), Text1, Text2); });
    });
}

void TShieldThread::PostLinkTexts(std::string Text1, std::string Text2)
{
    Application().PostCoalesced(this, SlotLinkTexts, [this, Text1 = std::move(Text1), Text2 = std::move(Text2)] {
        GuardDisplay([&] {
            ShowTexts(AlarmTexts[LinkText1], AlarmTexts[LinkText2], Text1, Text2);
            if (AlarmTexts[LinkText1] == nullptr || AlarmTexts[LinkText2] == nullptr)
                throw ELinkTextMissing();
            AlarmTable::SetText(LinkText1, AlarmTexts[LinkText1]->Caption());
            AlarmTable::SetText(LinkText2, AlarmTexts[LinkText2]->Caption());
            SetAlarmText(LinkText1, false);
            SetAlarmText(LinkText2, false);
        });
    });
}

void TShieldThread::PostLinkLost()
{
    Application().PostCoalesced(this, SlotLinkTexts, [this] {
        AlarmTable::SetText(LinkText1, NoLinkText);
        AlarmTable::SetText(LinkText2, NoLinkText);
        GuardDisplay([&] {
            SetAlarmText(LinkText1, true);
            SetAlarmText(LinkText2, true);
        });
    });
}

} // namespace Korvane
