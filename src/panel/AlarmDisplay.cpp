/*
 * Shows the panel's mode texts, alarm texts and link texts in controls that the host owns.
 * SetAlarmPanel and SetStateLabels hand over those controls; ShowAlarmChanges then updates the
 * alarm texts from the bits that differ between two state blocks, while the Post methods queue
 * caption changes through Application. TDisplayState holds the control references and a generation
 * counter, which goes up whenever controls are set or removed, so that texts already shown are
 * handed over again. Two watcher components clear references to destroyed controls.
 */
#include "panel/AlarmDisplay.h"

#include <algorithm>
#include <stdexcept>

#include "platform/TextNumbers.h"
#include "korvane/Application.h"
#include "korvane/Controls.h"

namespace Korvane {

namespace {

// The alarm bits start at this byte of the state block; bytes 0 and 1 hold the two mode codes.
constexpr std::size_t AlarmFirst = 8;
constexpr int ColumnPitch = 350;
// Narrower than ColumnPitch, which leaves a gap of 10 between columns.
constexpr int AlarmTextWidth = 340;

// Coalescing slots of the poll thread's hand-over, one per group of controls.
enum : int { SlotStateLabels = 1, SlotLinkTexts = 2 };

const char* const NoLinkText = "Нет связи с щитом СУГ\\ЖМТ";
const char* const DisplayErrorText = "Ошибка при визуализации связи состояния щита СУГ\\ЖМТ:";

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
// Shared by codes 0xD2 and 0xDD.
const char* const StopToClosedByAlarm = "Команда \"СТОП\" по АВАРИИ, перейти в режим \"ЗАКРЫТО\"";

// Entries are placed by Code, so gaps are allowed. 0xCA is left out because GetModeText chooses
// its text at run time; other absent codes, such as 0xD6, get the unknown-state text.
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

// A null control gives false, because dynamic_cast of a null pointer is null; ShowTexts therefore
// skips missing controls as well as those of other types.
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

} // namespace

// Forgets the shared references to host controls that the host destroys.
class TDisplayState::TReferences : public TComponent {
public:
    explicit TReferences(TDisplayState& Watched) : TComponent(nullptr), State(Watched) {}

protected:
    void Notification(TComponent* Component, TOperation Operation) override
    {
        if (Operation != opRemove)
            return;
        // Makes AlreadyShown fail, so the next texts are posted even if they have not changed.
        ++State.Generation;
        if (State.AlarmPanel == Component)
            State.AlarmPanel = nullptr;
        // The labels are atomic because the posting side reads them too. The exchange clears a
        // label only if it still holds the removed component, so a label stored in the meantime
        // survives.
        for (std::atomic<TControl*>* Label : {&State.StateLabel1, &State.StateLabel2}) {
            TControl* Expected = Label->load();
            if (Expected == Component)
                Label->compare_exchange_strong(Expected, nullptr);
        }
    }

private:
    TDisplayState& State;
};

TDisplayState::TDisplayState() : References(std::make_unique<TReferences>(*this)) {}

TDisplayState::~TDisplayState() = default;

// Null is accepted, since a label or panel may be handed over as null.
void TDisplayState::Watch(TComponent* Control)
{
    if (Control != nullptr)
        Control->FreeNotification(References.get());
}

TDisplayState& ProcessDisplayState()
{
    static TDisplayState Instance;
    return Instance;
}

// Forgets the alarm texts of one display that go with their panel; their layout
// positions stay taken, and the next SetAlarmText puts a new text there.
class TAlarmDisplay::TTextWatch : public TComponent {
public:
    TTextWatch(std::array<TControl*, AlarmCount>& Watched, TDisplayState& Shared)
        : TComponent(nullptr), Texts(Watched), State(Shared)
    {
    }

protected:
    void Notification(TComponent* Component, TOperation Operation) override
    {
        if (Operation != opRemove)
            return;
        ++State.Generation;
        for (TControl*& Text : Texts)
            if (Text == Component)
                Text = nullptr;
    }

private:
    std::array<TControl*, AlarmCount>& Texts;
    TDisplayState& State;
};

// TextWatch keeps references to AlarmTexts and Shared, so Shared must outlive this display.
TAlarmDisplay::TAlarmDisplay(TDisplayState& Shared, const TModeTexts& Texts, TFirstCommand First, THostLogSink Sink)
    : State(Shared), ModeTexts(Texts), FirstCommand(std::move(First)), Log(std::move(Sink)),
      TextWatch(std::make_unique<TTextWatch>(AlarmTexts, Shared))
{
}

TAlarmDisplay::~TAlarmDisplay()
{
    // Queued steps capture this, so they must be cancelled before the members go.
    CancelPending();
}

void TAlarmDisplay::CancelPending()
{
    Application().CancelFor(this);
}

// Runs a display step and turns a std::exception into a level 2 log line and false. The posted
// steps set Shown only after true, so a failed step is tried again with the next hand-over.
bool TAlarmDisplay::GuardDisplay(const std::function<void()>& Step) const
{
    try {
        Step();
        return true;
    } catch (const std::exception& E) {
        Log(2, DisplayErrorText + std::string(E.what()));
        return false;
    }
}

namespace {

// The built-in text of every code, made once: the poll thread asks for two on every pass.
const std::array<std::string, 256>& BuiltInTexts()
{
    static const std::array<std::string, 256> Texts = [] {
        std::array<std::string, 256> Made;
        // Every code first gets the fallback with its hexadecimal value, then the table overwrites
        // the codes it knows. Code 0x00 thus ends up as an empty text, not as an unknown state.
        for (std::size_t Code = 0; Code < Made.size(); ++Code)
            Made[Code] = std::string("Неизвестное состояние") + '\r' + UpperHex(Code, 2);
        for (const TModeText& Entry : BuiltInModeTexts)
            Made[Entry.Code] = Entry.Text;
        return Made;
    }();
    return Texts;
}

// Real strings, because GetModeText returns a reference and a string made from the literal there
// would be gone on return.
const std::string DispensingPumpOnText = DispensingPumpOn;
const std::string EmergencyPumpOnText = EmergencyPumpOn;

} // namespace

// A non-empty entry in ModeTexts wins over the built-in text, for 0xCA too; an empty one means
// that nothing was set.
const std::string& TAlarmDisplay::GetModeText(uint8_t Code) const
{
    if (!ModeTexts[Code].empty())
        return ModeTexts[Code];
    // The first character of the first command decides: "5" or "6" selects the emergency text. An
    // unset FirstCommand or an empty command gives the dispensing text.
    if (Code == 0xCA) {
        const std::string First = FirstCommand ? FirstCommand() : std::string();
        const char Mode = First.empty() ? '\0' : First[0];
        return Mode == '5' || Mode == '6' ? EmergencyPumpOnText : DispensingPumpOnText;
    }
    return BuiltInTexts()[Code];
}

void TAlarmDisplay::ShowModeTexts(const TStateBlock32& Block, TControl* Control1, TControl* Control2) const
{
    ShowTexts(Control1, Control2, GetModeText(Block[0]), GetModeText(Block[1]));
}

// Creates the control for Index on first use, then sets its caption, place and colours on every
// call. The place is computed anew each time, so a changed panel height moves the text at its next
// update, while its position number stays the same.
void TAlarmDisplay::SetAlarmText(uint8_t Index, bool Active)
{
    if (Index >= AlarmCount)
        throw std::out_of_range("alarm text " + std::to_string(Index) + " outside the table");
    // The panel is checked before a position is taken, so that a text asked for too early
    // does not burn its place.
    TWinControl* Panel = State.AlarmPanel;
    if (Panel == nullptr)
        throw EAlarmPanelMissing();
    // Indexes from LinkText1 on are link texts: two rows high, and coloured differently from
    // alarms.
    const bool LinkText = Index >= LinkText1;
    // Zero means that no position was taken yet; stored positions count from 1. The counter lies
    // in the shared state, so displays using the same state do not take each other's places.
    if (AlarmPositions[Index] == 0) {
        // Text 120 is two rows high and takes the position after its own as well.
        if (Index > LinkText1)
            ++State.NextAlarmPosition;
        // Positions are kept in a byte. The extra step above can bring the counter to 256, so it
        // is capped here as well as below; once 255 is reached, further texts share that place.
        AlarmPositions[Index] = static_cast<uint8_t>(std::min(State.NextAlarmPosition, 255));
        State.NextAlarmPosition = std::min(State.NextAlarmPosition + 1, 255);
    }
    if (AlarmTexts[Index] == nullptr) {
        // The panel is the owner and takes the text with it, and TextWatch then clears the
        // AlarmTexts entry.
        auto* Text = new TStaticText(Panel);
        Text->FreeNotification(TextWatch.get());
        Text->SetParent(Panel);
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
    // Needed for existing controls too, because the table text may have changed, as PostLinkLost
    // does just before calling this.
    Text->SetCaption(AlarmTable::Get(Index).Text);
    int RowHeight = LinkText ? Text->Height() / 2 : Text->Height();
    // A panel lower than one row still gets one row.
    int Rows = std::max(1, Panel->Height() / std::max(1, RowHeight + 2));
    // Texts fill a column from top to bottom, then start the next. With a panel height of 200 and
    // a row height of 18 there are 10 rows; stored position 13 becomes 12, which is column 1, row
    // 2, so Left is 353 and Top is 42.
    int Position = AlarmPositions[Index] - 1;
    Text->SetLeft(Position / Rows * ColumnPitch + 3);
    Text->SetTop(Position % Rows * (RowHeight + 2) + 2);
    auto* Static = dynamic_cast<TStaticText*>(Text);
    // An active alarm is red with a border and an inactive one grey without. A link text is red or
    // blue and is not given a border.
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

void TAlarmDisplay::SetAlarmPanel(TWinControl* Panel, const std::function<void()>& LoadAlarmTable)
{
    ++State.Generation;
    // The order matters: SetAlarmText needs the panel, and the loop needs the loaded table to know
    // which entries are shown.
    State.AlarmPanel = Panel;
    State.Watch(Panel);
    LoadAlarmTable();
    for (std::size_t Index = 0; Index < AlarmCount; ++Index)
        if (AlarmTable::Get(Index).Shown)
            SetAlarmText(static_cast<uint8_t>(Index), false);
    // With a null panel SetAlarmText already throws at the first shown entry; this catches a table
    // that shows none, before Repaint.
    if (State.AlarmPanel == nullptr)
        throw EAlarmPanelMissing();
    State.AlarmPanel->Repaint();
}

// A null first label stops PostStateLabels altogether, even when the second is set.
void TAlarmDisplay::SetStateLabels(TControl* Label1, TControl* Label2)
{
    ++State.Generation;
    State.StateLabel1.store(Label1);
    State.StateLabel2.store(Label2);
    State.Watch(Label1);
    State.Watch(Label2);
}

// Acts only on bits that differ between Block and Prev, so an alarm that stays on is logged once.
// Raised and cleared texts are gathered separately and each group goes out as one log message,
// with every text ended by a carriage return.
void TAlarmDisplay::ShowAlarmChanges(int32_t Version, const TStateBlock32& Block, const TStateBlock32& Prev)
{
    // Versions up to 110 carry 64 alarm bits, later ones 112.
    const std::size_t Bytes = Version <= 110 ? 8 : 14;
    std::string Raised, Cleared;
    for (std::size_t K = 0; K < Bytes; ++K) {
        uint8_t Changed = Block[AlarmFirst + K] ^ Prev[AlarmFirst + K];
        for (int B = 0; B < 8; ++B) {
            if ((Changed >> B & 1) == 0)
                continue;
            // Bit 3 of block byte 10 has K = 2 and gives index 19.
            const auto Index = static_cast<uint8_t>(8 * K + static_cast<std::size_t>(B));
            const bool Set = (Block[AlarmFirst + K] >> B & 1) != 0;
            TErrorMessage Entry = AlarmTable::Get(Index);
            // Logged and Shown are independent: an alarm may be logged without having a control,
            // or the reverse.
            if (Entry.Logged && !Entry.Text.empty())
                (Set ? Raised : Cleared) += (Set ? "" : "Снята ошибка: ") + Entry.Text + '\r';
            if (Entry.Shown)
                SetAlarmText(Index, Set);
        }
    }
    if (!Raised.empty())
        Log(3, Raised);
    if (!Cleared.empty())
        Log(4, Cleared);
}

// True only if the same texts were posted, their step finished and no control has changed since.
// Otherwise it records the texts as posted and clears Shown, so a caller that gets false must post
// them.
bool TAlarmDisplay::AlreadyShown(THandOver& Group, const std::string& Text1, const std::string& Text2) const
{
    // Read once and before recording: a control change after this leaves an older number in Group,
    // and the next pass posts again.
    const unsigned Generation = State.Generation.load();
    if (Group.Posted && Group.Shown.load() && Group.Generation == Generation && Group.Text1 == Text1 &&
        Group.Text2 == Text2)
        return true;
    Group.Text1 = Text1;
    Group.Text2 = Text2;
    Group.Generation = Generation;
    Group.Posted = true;
    Group.Shown.store(false);
    return false;
}

void TAlarmDisplay::PostStateLabels(const std::string& Text1, const std::string& Text2)
{
    // Without a first label AlreadyShown is not reached, so texts that went nowhere are not
    // recorded as posted.
    if (State.StateLabel1.load() == nullptr || AlreadyShown(Labels, Text1, Text2))
        return;
    // The texts are captured by value because the step may run after the caller's strings are
    // gone.
    Application().PostCoalesced(this, SlotStateLabels, [this, Text1, Text2] {
        // The labels as they are now: the window may have handed them back meanwhile.
        TControl* Label1 = State.StateLabel1.load();
        if (Label1 != nullptr &&
            GuardDisplay([&] { ShowTexts(Label1, State.StateLabel2.load(), Text1, Text2); }))
            Labels.Shown.store(true);
    });
}

void TAlarmDisplay::PostLinkTexts(const std::string& Text1, const std::string& Text2)
{
    if (AlreadyShown(Links, Text1, Text2))
        return;
    Application().PostCoalesced(this, SlotLinkTexts, [this, Text1, Text2] {
        const bool Done = GuardDisplay([&] {
            // Missing controls are skipped here, so a link text that does exist is updated even
            // when the check below throws. GuardDisplay logs that error, Shown stays false, and
            // the next pass tries again.
            ShowTexts(AlarmTexts[LinkText1], AlarmTexts[LinkText2], Text1, Text2);
            if (AlarmTexts[LinkText1] == nullptr || AlarmTexts[LinkText2] == nullptr)
                throw ELinkTextMissing();
            // The table must get the new captions first, because SetAlarmText sets the caption
            // from the table and would bring the old text back. Its false argument also turns the
            // red of a lost link back to blue.
            AlarmTable::SetText(LinkText1, AlarmTexts[LinkText1]->Caption());
            AlarmTable::SetText(LinkText2, AlarmTexts[LinkText2]->Caption());
            SetAlarmText(LinkText1, false);
            SetAlarmText(LinkText2, false);
        });
        if (Done)
            Links.Shown.store(true);
    });
}

void TAlarmDisplay::PostLinkLost()
{
    // The next good pass hands the link texts over again, whatever they are.
    Links.Posted = false;
    Links.Shown.store(false);
    // Uses the slot of PostLinkTexts, because both write the same two controls.
    Application().PostCoalesced(this, SlotLinkTexts, [this] {
        // Set outside the guarded step, so the table holds the text even if there is no panel yet
        // and SetAlarmText throws. Unlike PostLinkTexts, this step does not need existing
        // controls, since SetAlarmText creates them.
        AlarmTable::SetText(LinkText1, NoLinkText);
        AlarmTable::SetText(LinkText2, NoLinkText);
        GuardDisplay([&] {
            SetAlarmText(LinkText1, true);
            SetAlarmText(LinkText2, true);
        });
    });
}

} // namespace Korvane
