/*
 * Tests of forms, modal loops and message boxes, driven through the application's dispatcher with
 * no real operator. ShowModal blocks its caller, so a test first posts key presses, clicks or
 * closes, and these run once the modal loop serves the queue; the order of posting is thus the
 * order of events. Handlers append to Log, and the test compares the whole list after ShowModal
 * returns. Message boxes go through one application-wide responder, which the fixture installs
 * before a test and puts back after it. The clock and the idle handler are shared in the same way,
 * so a test that replaces one restores it.
 */
#include "korvane/Forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "korvane/Application.h"
#include "korvane/Dialogs.h"
#include "korvane/StdControls.h"
#include "korvane/Timers.h"
#include "support/ControlChanges.h"

namespace Korvane {
namespace {

using namespace std::chrono_literals;
using TStrings = std::vector<std::string>;

// A dialog like the pressure alignment window: a list, a start button, and a cancel button
// that Esc presses.
class TDialog : public TForm {
public:
    TDialog() : TForm(nullptr)
    {
        SetName("Dialog");
        SetBorderStyle(bsDialog);
        SetClientWidth(354);
        SetClientHeight(274);
        List = Add<TListBox>("List");
        Start = Add<TButton>("StartBtn");
        Cancel = Add<TButton>("Button4");
        Cancel->SetCancel(true);
        // With a modal result set, a click on this button ends ShowModal with mrCancel and needs
        // no OnClick handler. Start gets no result here, so a test has to give it a result or a
        // handler that closes the dialog.
        Cancel->SetModalResult(mrCancel);
    }

    // Makes a control with the dialog as both owner and parent. The owner keeps it alive, which is
    // why the class holds plain pointers and deletes nothing; the parent is what places it in the
    // form for keys, focus and clicks.
    template <typename T>
    T* Add(const char* Name)
    {
        auto* Control = new T(this);
        Control->SetName(Name);
        Control->SetParent(this);
        return Control;
    }

    TListBox* List;
    TButton* Start;
    TButton* Cancel;
};

// Shared setup. Shown collects the text of the boxes that reach the fixture's responder, and
// Answer is what that responder replies. A test that installs its own responder gets neither
// unless it fills Shown itself.
class ControlsForms : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The thread that runs the test becomes the UI thread. Modal loops must run on it:
        // ShowModal from another thread throws EControlThread, as one test below checks.
        Application().BindMainThread();
        // Every box is answered here unless a test answers it.
        Previous = SetMessageResponder([this](TMessageForm& Box) {
            Shown.push_back(Box.Text());
            // With Answer at mrNone the box stays open and its own modal loop runs until something
            // else answers it, which the idle handler test relies on.
            if (Answer != mrNone)
                Box.Answer(Answer);
        });
    }
    void TearDown() override
    {
        // The installed responder captures this fixture, so it has to be replaced before the
        // fixture is destroyed. Work still in the queue is run after that, so that it does not
        // carry over into the next test.
        SetMessageResponder(Previous);
        Application().ProcessMessages();
    }

    // Posted after the action under test: ends a modal loop that the action failed to end,
    // so that a fault fails the test instead of hanging it.
    static void PostFallback(TCustomForm& Form)
    {
        Application().Post([&Form] {
            // A result that is already set is left alone, so the fallback cannot hide the outcome
            // under test. mrAbort is used because no action in these tests yields it: seeing it
            // means that nothing else ended the loop.
            if (Form.ModalResult() == mrNone)
                Form.SetModalResult(mrAbort);
        });
    }

    TMessageResponder Previous;
    TStrings Shown;
    TModalResult Answer = mrOk;
    TStrings Log;
};

TEST_F(ControlsForms, AFormIsHiddenUntilShownAndKeepsItsClientSizeInsideItsBorder)
{
    struct TCase {
        TFormBorderStyle Style;
        int Width;
        int Height;
    };
    // Expected outer sizes for a client area of 744 by 365. For example bsDialog gives 750 by 390,
    // bsSizeToolWin 752 by 389, and bsNone adds nothing.
    const std::vector<TCase> Cases = {
        {bsDialog, 744 + 6, 365 + 6 + 19},  {bsSingle, 744 + 6, 365 + 6 + 19},     {bsSizeable, 744 + 8, 365 + 8 + 19},
        {bsToolWindow, 744 + 6, 365 + 6 + 16}, {bsSizeToolWin, 744 + 8, 365 + 8 + 16}, {bsNone, 744, 365},
    };
    TForm Form(nullptr);
    EXPECT_FALSE(Form.Visible());
    // The client size is set once, before the loop. Each change of style must therefore work out
    // the outer size again from the kept client size, and not the other way round.
    Form.SetClientWidth(744);
    Form.SetClientHeight(365);
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Style);
        Form.SetBorderStyle(Case.Style);
        EXPECT_EQ(Form.Width(), Case.Width);
        EXPECT_EQ(Form.Height(), Case.Height);
        EXPECT_EQ(Form.ClientWidth(), 744);
        EXPECT_EQ(Form.ClientHeight(), 365);
    }
    // A hidden form's controls are out of the operator's reach.
    auto* Button = new TButton(&Form);
    Button->SetParent(&Form);
    EXPECT_FALSE(Button->Operable());
    Form.Show();
    EXPECT_TRUE(Button->Operable());
}

TEST_F(ControlsForms, ShowModalServesTheDispatcherUntilEscPressesTheCancelButton)
{
    TDialog Dialog;
    Dialog.OnShow = [&](TObject*) { Log.push_back(std::string("show, modal ") + (Dialog.Modal() ? "yes" : "no")); };
    Dialog.OnHide = [&](TObject*) { Log.push_back("hide"); };
    // The logged 2 is mrCancel: the button stores its result in the form before it calls OnClick,
    // so the handler already sees it.
    Dialog.Cancel->OnClick = [&](TObject*) { Log.push_back("cancel click, result " + std::to_string(Dialog.ModalResult())); };
    Application().Post([&] {
        Log.push_back(std::string("posted work runs, visible ") + (Dialog.Visible() ? "yes" : "no"));
        Dialog.PressKey(vkEscape);
    });
    PostFallback(Dialog);
    EXPECT_EQ(Dialog.ShowModal(), mrCancel);
    EXPECT_EQ(Log, (TStrings{"show, modal yes", "posted work runs, visible yes", "cancel click, result 2", "hide"}));
    EXPECT_FALSE(Dialog.Visible());
    EXPECT_FALSE(Dialog.Modal());
    EXPECT_EQ(ModalWindow(), nullptr);

    // Shown again later, with what it had.
    Dialog.List->AddItem("E1");
    // The second round clicks the button directly instead of pressing Esc. It also shows that the
    // result of the first round is cleared, or the loop would have nothing to wait for.
    Application().Post([&] { Dialog.Cancel->Click(); });
    PostFallback(Dialog);
    EXPECT_EQ(Dialog.ShowModal(), mrCancel);
    EXPECT_EQ(Dialog.List->ItemCount(), 1);
}

TEST_F(ControlsForms, EscDoesNothingWithoutAnOperableCancelButton)
{
    struct TCase {
        const char* What;
        std::function<void(TDialog&)> Arrange;
    };
    // Each case removes one condition that Esc needs: an enabled, visible button marked as cancel,
    // and a key that no earlier handler has set to 0. The form's preview handler and the focused
    // control both see the key before the cancel button does.
    const std::vector<TCase> Cases = {
        {"cancel button disabled", [](TDialog& D) { D.Cancel->SetEnabled(false); }},
        {"cancel button hidden", [](TDialog& D) { D.Cancel->SetVisible(false); }},
        {"no cancel button", [](TDialog& D) { D.Cancel->SetCancel(false); }},
        {"a preview handler takes the key", [](TDialog& D) {
             D.SetKeyPreview(true);
             D.OnKeyDown = [](TObject*, uint16_t& Key, TShiftState) { Key = Key == vkEscape ? 0 : Key; };
         }},
        {"the focused control takes the key", [](TDialog& D) {
             D.List->OnKeyDown = [](TObject*, uint16_t& Key, TShiftState) { Key = 0; };
             // Focus is posted, not set at once, because the dialog is not shown yet. Arrange runs
             // before the Esc is posted, so the list has the focus when the key arrives.
             Application().Post([&D] { D.List->SetFocus(); });
         }},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        TDialog Dialog;
        Case.Arrange(Dialog);
        Application().Post([&] { Dialog.PressKey(vkEscape); });
        PostFallback(Dialog);
        // mrAbort can come only from the fallback, so it proves that Esc left the modal result at
        // mrNone.
        EXPECT_EQ(Dialog.ShowModal(), mrAbort);
    }

    // Enter presses the default button; a shifted Esc presses nothing.
    TDialog Dialog;
    Dialog.Start->SetDefault(true);
    Dialog.Start->SetModalResult(mrOk);
    // The shifted Esc goes first: if it pressed the cancel button, the result would be mrCancel
    // and not the mrOk that Enter gives through Start.
    Application().Post([&] { Dialog.PressKey(vkEscape, ssShift); });
    Application().Post([&] { Dialog.PressKey(vkReturn); });
    PostFallback(Dialog);
    EXPECT_EQ(Dialog.ShowModal(), mrOk);
}

TEST_F(ControlsForms, WhileAFormIsModalOnlyItsControlsTakeTheOperatorsInput)
{
    TForm Host(nullptr);
    Host.Show();
    // The button sits in a frame inside the form, so GetParentForm has to climb more than one
    // level, and the modal block has to reach nested controls too.
    auto* Frame = new TFrame(&Host);
    Frame->SetParent(&Host);
    auto* Outside = new TButton(Frame);
    Outside->SetParent(Frame);
    int OutsideClicks = 0;
    Outside->OnClick = [&](TObject*) { ++OutsideClicks; };
    EXPECT_EQ(GetParentForm(*Outside), &Host);

    TDialog Dialog;
    Application().Post([&] {
        Outside->Click();
        Host.PressKey(vkEscape);
        Log.push_back(std::string("host operable ") + (Outside->Operable() ? "yes" : "no"));
        Dialog.Start->Click();
    });
    // Start has no modal result of its own, so the mrCancel below comes from Close, which ends a
    // modal form with that result.
    Dialog.Start->OnClick = [&](TObject*) { Dialog.Close(); };
    PostFallback(Dialog);
    EXPECT_EQ(Dialog.ShowModal(), mrCancel);
    EXPECT_EQ(OutsideClicks, 0);
    EXPECT_EQ(Log, TStrings{"host operable no"});
    Outside->Click();
    EXPECT_EQ(OutsideClicks, 1);

    // Host is already visible, and a visible form cannot be shown modally.
    EXPECT_THROW(Host.ShowModal(), EInvalidOperation);
    std::thread([&] { EXPECT_THROW(Dialog.ShowModal(), EControlThread); }).join();
}

TEST_F(ControlsForms, TheModalLoopServesSynchronizeCallsAndTimers)
{
    TManualClock Manual;
    // Installed before the timer is set up, so that its 1000 ms interval is measured on the manual
    // clock and passes only through Advance.
    Clock::Install(&Manual);
    TDialog Dialog;
    TTimer Timer(&Dialog);
    Timer.SetInterval(1000);
    Timer.OnTimer = [&](TObject*) {
        Log.push_back("tick");
        Dialog.SetModalResult(mrRetry);
    };
    // Another thread waits in Synchronize until the modal loop serves it; only then does
    // time move on.
    bool Synced = false;
    // Synchronize blocks the poller thread and runs the lambda on the UI thread. Synced and Log
    // are therefore touched by the UI thread alone and need no lock.
    std::thread Poller([&] { Application().Synchronize([&] {
        Log.push_back("synchronized");
        Synced = true;
    }); });
    // Posts itself again on each pass until Synced is set, then moves the clock by 1 s. That makes
    // the 1000 ms timer due, and its tick ends the loop with mrRetry. The tick can thus never be
    // logged before "synchronized".
    std::function<void()> AdvanceOnceSynced = [&] {
        if (Synced)
            Manual.Advance(1s);
        else
            Application().Post(AdvanceOnceSynced);
    };
    Application().Post(AdvanceOnceSynced);
    EXPECT_EQ(Dialog.ShowModal(), mrRetry);
    Poller.join();
    EXPECT_EQ(Log, (TStrings{"synchronized", "tick"}));
    // Manual is a local object, so the clock must let go of it before the test returns.
    Clock::Install(nullptr);
}

TEST_F(ControlsForms, OnCloseMayKeepTheFormOpen)
{
    TDialog Dialog;
    int Asked = 0;
    // The first request is refused with caNone and the dialog stays open; the second leaves Action
    // as it came, and the loop ends with mrCancel.
    Dialog.OnClose = [&](TObject*, TCloseAction& Action) {
        if (++Asked == 1)
            Action = caNone;
    };
    // The second close comes in a later pass, after the loop has asked OnClose.
    Application().Post([&] {
        Dialog.Close();
        Application().Post([&] {
            Log.push_back(std::string("still open ") + (Dialog.Visible() ? "yes" : "no"));
            Dialog.Close();
        });
    });
    EXPECT_EQ(Dialog.ShowModal(), mrCancel);
    EXPECT_EQ(Asked, 2);
    EXPECT_EQ(Log, TStrings{"still open yes"});

    // Not modal: Close hides it unless OnClose says otherwise.
    Dialog.Show();
    Dialog.Close();
    EXPECT_FALSE(Dialog.Visible());
}

TEST_F(ControlsForms, AMessageBoxIsShownModallyAndAnsweredByTheResponder)
{
    // The responder sees the box shown, modal and operable, and answers it as an operator.
    TStrings Seen;
    SetMessageResponder([&](TMessageForm& Box) {
        Seen.push_back(Box.Caption() + ": " + Box.Text());
        Seen.push_back(std::string("modal ") + (ModalWindow() == &Box ? "yes" : "no"));
        // A box without a No button returns null here and is answered with OK, so one responder
        // serves both the question and the plain message.
        Box.Answer(Box.Button(mrNo) != nullptr ? mrNo : mrOk);
    });
    EXPECT_EQ(MessageDlg("Продолжить?", mtConfirmation, mbYes | mbNo), mrNo);
    ShowMessage("Не забудьте выровнить давление с постом слива");
    EXPECT_EQ(Seen, (TStrings{"Подтверждение: Продолжить?", "modal yes", "Информация: Не забудьте выровнить давление с постом слива",
                              "modal yes"}));

    // Left to the operator: Esc presses the cancel button (Cancel, else No, else OK).
    struct TCase {
        TMsgDlgButtons Buttons;
        TModalResult OnEsc;
    };
    // The last set has neither Cancel, No nor OK, so Esc finds no button and the result stays
    // mrNone. The responder then ends the box with mrIgnore, which the check below expects in
    // place of mrNone.
    const std::vector<TCase> Cases = {
        {mbOK, mrOk}, {mbYes | mbNo, mrNo}, {mbYes | mbNo | mbCancel, mrCancel}, {mbAbort | mbRetry, mrNone}};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(static_cast<int>(Case.Buttons));
        SetMessageResponder([](TMessageForm& Box) {
            // The key is posted so that the responder returns with the box unanswered and the
            // box's own loop handles Esc, as it would for an operator.
            Application().Post([&Box] {
                Box.PressKey(vkEscape);
                if (Box.ModalResult() == mrNone)
                    Box.SetModalResult(mrIgnore);
            });
        });
        EXPECT_EQ(MessageDlg("?", mtWarning, Case.Buttons), Case.OnEsc == mrNone ? mrIgnore : Case.OnEsc);
    }

    // Without a responder the default button answers at once.
    SetMessageResponder(nullptr);
    EXPECT_EQ(MessageDlg("Информация", mtInformation, mbOK), mrOk);
    EXPECT_EQ(MessageDlg("?", mtConfirmation, mbYes | mbNo), mrYes);
}

TEST_F(ControlsForms, AHandlerThatWaitsForAMessageBoxInsideAModalFormResumesAfterTheAnswer)
{
    TDialog Dialog;
    Dialog.Start->OnClick = [&](TObject*) {
        Log.push_back("before box");
        ShowMessage("Не забудьте выровнить давление с постом слива");
        Log.push_back(std::string("after box, dialog modal again ") + (ModalWindow() == &Dialog ? "yes" : "no"));
    };
    SetMessageResponder([&](TMessageForm& Box) {
        Shown.push_back(Box.Text());
        // Runs in the box's loop, while the Start handler is still waiting in ShowMessage. Dialog
        // is modal too but lies under the box, so its button must not be operable.
        Application().Post([&Box, &Dialog, this] {
            Log.push_back(std::string("dialog blocked ") + (Dialog.Start->Operable() ? "no" : "yes"));
            Box.Answer(mrOk);
        });
    });
    // What is posted before the click would run inside the box's loop; Esc comes after it.
    Application().Post([&] {
        Dialog.Start->Click();
        Application().Post([&] { Dialog.PressKey(vkEscape); });
        PostFallback(Dialog);
    });
    EXPECT_EQ(Dialog.ShowModal(), mrCancel);
    EXPECT_EQ(Log, (TStrings{"before box", "dialog blocked yes", "after box, dialog modal again yes"}));
    EXPECT_EQ(Shown, TStrings{"Не забудьте выровнить давление с постом слива"});
}

TEST_F(ControlsForms, AnErrorFromAHandlerInTheModalLoopIsShownAndTheLoopGoesOn)
{
    TDialog Dialog;
    // The loop catches the exception and shows its text in a message box, which the fixture
    // answers with mrOk. The Esc posted next still works, so the loop has survived.
    Dialog.Start->OnClick = [](TObject*) {
        throw std::runtime_error("Переход в ручной режим не возможен. Проводятся операции ПРИЕМА\\ВЫДАЧИ СУГ");
    };
    Application().Post([&] { Dialog.Start->Click(); });
    Application().Post([&] { Dialog.PressKey(vkEscape); });
    PostFallback(Dialog);
    EXPECT_EQ(Dialog.ShowModal(), mrCancel);
    EXPECT_EQ(Shown, TStrings{"Переход в ручной режим не возможен. Проводятся операции ПРИЕМА\\ВЫДАЧИ СУГ"});
}

TEST_F(ControlsForms, TheHostsIdleWorkGoesOnInsideModalLoopsAndTheOperatorClosesThemFromIt)
{
    // The host's loop takes one queued operator input a turn. Inside the dialog's loop the
    // operator opens a message box, answers it and closes the dialog with Esc, each from
    // the host's idle work, which the nested box's loop runs as well.
    TDialog Dialog;
    Dialog.Start->OnClick = [&](TObject*) {
        Log.push_back("answered " + std::to_string(MessageDlg("?", mtConfirmation, mbYes | mbNo)));
    };
    Answer = mrNone;  // left to the operator
    // Gives null when the topmost modal window is not a message box. The const is cast away
    // because answering changes the box.
    auto ShownBox = [] { return const_cast<TMessageForm*>(dynamic_cast<const TMessageForm*>(ModalWindow())); };
    const std::vector<std::function<void()>> Inputs = {
        [&] { Dialog.Start->Click(); },
        [&] { Log.push_back(ShownBox() != nullptr ? "the box is modal" : "no box"); },
        [&] {
            if (TMessageForm* Box = ShownBox())
                Box->Answer(mrNo);
        },
        [&] { Dialog.PressKey(vkEscape); },
    };
    std::size_t Next = 0;
    int Turns = 0;
    const auto Before = Application().SetIdleHandler([&] {
        // Next must move on before the input runs: the first click does not return until the box
        // is answered, and the box's loop calls this handler again meanwhile. Those nested calls
        // take inputs 1 and 2, the answer mrNo is logged as 7, and input 3 then closes the dialog.
        if (Next < Inputs.size())
            Inputs[Next++]();
        else if (++Turns > 100 && Dialog.ModalResult() == mrNone)
            Dialog.SetModalResult(mrAbort);  // a fault fails the test instead of hanging it
    });
    EXPECT_EQ(Dialog.ShowModal(), mrCancel);
    // The handler refers to locals of this test, so the earlier one is put back as soon as the
    // loop ends.
    Application().SetIdleHandler(Before);
    EXPECT_EQ(Log, (TStrings{"the box is modal", "answered 7"}));
    EXPECT_EQ(Next, Inputs.size());

    // Without a handler the loop waits for work as before.
    EXPECT_FALSE(Application().Idle());
    Application().Post([&] { Dialog.PressKey(vkEscape); });
    PostFallback(Dialog);
    EXPECT_EQ(Dialog.ShowModal(), mrCancel);
}

TEST_F(ControlsForms, ARendererSeesTheBoxComeAndGo)
{
    Korvane::Test::TControlChanges Changes;
    const TComponent* Box = nullptr;
    SetMessageResponder([&](TMessageForm& Showing) {
        Box = &Showing;
        Showing.Answer(mrOk);
    });
    ShowMessage("x");
    // The box is destroyed by the time ShowMessage returns, so Box is only an identity to look up
    // its changes by and must not be dereferenced.
    const std::vector<TControlChange> Seen = Changes.Of(Box);
    ASSERT_FALSE(Seen.empty());
    EXPECT_EQ(Seen.front(), TControlChange::Created);
    EXPECT_EQ(Seen.back(), TControlChange::Destroyed);
    // Only the first and last changes have a fixed place; Visible may come anywhere between them,
    // among other changes.
    EXPECT_NE(std::find(Seen.begin(), Seen.end(), TControlChange::Visible), Seen.end());
}

} // namespace
} // namespace Korvane
