/*
 * Builds message boxes as modal forms and runs them until a modal result is set. The constructor
 * lays out a label and one row of buttons from a fixed table, and each button carries the result
 * it stands for. MessageDlg hooks OnShow, so the box is offered for an answer from inside its own
 * modal run: to the installed responder, or else by a click on the default button. ShowMessage and
 * ShowException are fixed cases of MessageDlg.
 */
#include "korvane/Dialogs.h"

#include <algorithm>
#include <utility>

#include "korvane/Application.h"

namespace Korvane {

namespace {

struct TButtonKind {
    TMsgDlgButtons Flag;
    TModalResult Result;
    const char* Caption;
};

// The order here is the left-to-right order of the buttons in a box, whatever order the caller
// combined the flags in.
const TButtonKind ButtonKinds[] = {
    {mbYes, mrYes, "&Да"},          {mbNo, mrNo, "&Нет"},          {mbOK, mrOk, "OK"},
    {mbCancel, mrCancel, "Отмена"}, {mbAbort, mrAbort, "&Прервать"}, {mbRetry, mrRetry, "&Повторить"},
    {mbIgnore, mrIgnore, "&Пропустить"},
};

const char* CaptionOf(TMsgDlgType Type)
{
    switch (Type) {
    case mtWarning:
        return "Предупреждение";
    case mtError:
        return "Ошибка";
    case mtInformation:
        return "Информация";
    case mtConfirmation:
        return "Подтверждение";
    default:
        return "";
    }
}

TModalResult FirstOf(TMsgDlgButtons Buttons, std::initializer_list<TMsgDlgButtons> Order)
{
    for (TMsgDlgButtons Flag : Order)
        if ((Buttons & Flag) != 0)
            for (const TButtonKind& Kind : ButtonKinds)
                if (Kind.Flag == Flag)
                    return Kind.Result;
    return mrNone;
}

// Touched on the UI thread only, like every box.
TMessageResponder Responder;

// Layout of a box: a margin round the text, buttons of 75 x 25 with 8 px between them.
constexpr int Margin = 12;
constexpr int ButtonWidth = 75;
constexpr int ButtonHeight = 25;
constexpr int ButtonGap = 8;

} // namespace

TMessageForm::TMessageForm(const std::string& Text, TMsgDlgType Type, TMsgDlgButtons Buttons)
    : TCustomForm(nullptr), Type_(Type)
{
    CheckUiThread();
    SetBorderStyle(bsDialog);
    SetPosition(poScreenCenter);
    SetCaption(CaptionOf(Type));
    // A set with none of the masked bits would give a box without buttons, so it falls back to OK.
    if ((Buttons & 0x7F) == 0)
        Buttons = mbOK;
    Message_ = new TLabel(this);
    Message_->SetName("Message");
    Message_->SetParent(this);
    Message_->SetCaption(Text);
    Message_->SetLeft(Margin);
    Message_->SetTop(Margin);
    // The first flag of each list that is present wins. Yes, No and Cancel together give mrYes as
    // default and mrCancel as cancel; with only Yes and No, cancel falls to mrNo. Abort, Retry and
    // Ignore alone have no cancel choice, so FirstOf gives mrNone.
    const TModalResult Default = FirstOf(Buttons, {mbOK, mbYes, mbNo, mbCancel, mbAbort, mbRetry, mbIgnore});
    const TModalResult Cancel = FirstOf(Buttons, {mbCancel, mbNo, mbOK});
    int Count = 0;
    for (const TButtonKind& Kind : ButtonKinds)
        Count += (Buttons & Kind.Flag) != 0 ? 1 : 0;
    // Three buttons need 3 * 75 + 2 * 8 = 241 px. Over a narrower label the client width is 241 +
    // 24 = 265 and the row starts at 12; a wider label sets the width and the row is centred under
    // it.
    const int Row = Count * ButtonWidth + (Count - 1) * ButtonGap;
    const int Client = std::max(Message_->Width(), Row) + 2 * Margin;
    int Left = (Client - Row) / 2;
    const int Top = Message_->Top() + Message_->Height() + Margin;
    for (const TButtonKind& Kind : ButtonKinds) {
        if ((Buttons & Kind.Flag) == 0)
            continue;
        auto* Button = new TButton(this);
        Button->SetParent(this);
        Button->SetCaption(Kind.Caption);
        Button->SetModalResult(Kind.Result);
        Button->SetDefault(Kind.Result == Default);
        Button->SetCancel(Kind.Result == Cancel);
        Button->SetBounds(Left, Top, ButtonWidth, ButtonHeight);
        Left += ButtonWidth + ButtonGap;
    }
    SetClientWidth(Client);
    SetClientHeight(Top + ButtonHeight + Margin);
    Announce();
}

TMessageForm::~TMessageForm() = default;

const char* TMessageForm::ClassName() const
{
    return "TMessageForm";
}

const std::string& TMessageForm::Text() const
{
    return Message_->Caption();
}

TButton* TMessageForm::Button(TModalResult Result) const
{
    for (TControl* Child : ControlList())
        if (auto* Found = dynamic_cast<TButton*>(Child); Found != nullptr && Found->ModalResult() == Result)
            return Found;
    return nullptr;
}

// Goes through the button's click instead of setting the result directly, so a result that the box
// has no button for is ignored.
void TMessageForm::Answer(TModalResult Result)
{
    if (TButton* Found = Button(Result))
        Found->Click();
}

// Hands back the previous responder, so a caller can put it back when done. An empty one restores
// the click on the default button.
TMessageResponder SetMessageResponder(TMessageResponder Value)
{
    if (!Application().InMainThread())
        throw EControlThread("message responder set outside the UI thread");
    return std::exchange(Responder, std::move(Value));
}

TModalResult MessageDlg(const std::string& Text, TMsgDlgType Type, TMsgDlgButtons Buttons)
{
    TMessageForm Box(Text, Type, Buttons);
    Box.OnShow = [&Box](TObject*) {
        // A copy: the responder may install another one while it runs.
        if (TMessageResponder Current = Responder)
            Current(Box);
        else if (TButton* Default = Box.DefaultButton())
            Default->Click();
    };
    return Box.ShowModal();
}

void ShowMessage(const std::string& Text)
{
    MessageDlg(Text, mtInformation, mbOK);
}

void ShowException(const std::exception& Error)
{
    MessageDlg(Error.what(), mtError, mbOK);
}

} // namespace Korvane
