// Message boxes of the model. A message box is a small modal form (TMessageForm) with the
// text in a label and one button per answer, shown through the modal loop of Forms.h, so
// that a renderer sees it like any form and the operator answers it with a button or Esc.
//
// When a box is shown, the process-wide responder (SetMessageResponder) is handed it: a
// test or a renderer reads it and answers now (Answer), later (from posted work), or
// leaves it to the operator. Without a responder a box answers with its default button at
// once (OK for an information), so a host without a screen never waits.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "korvane/Forms.h"
#include "korvane/StdControls.h"

namespace Korvane {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

using TMsgDlgButtons = uint8_t;
constexpr TMsgDlgButtons mbYes = 1;
constexpr TMsgDlgButtons mbNo = 2;
constexpr TMsgDlgButtons mbOK = 4;
constexpr TMsgDlgButtons mbCancel = 8;
constexpr TMsgDlgButtons mbAbort = 16;
constexpr TMsgDlgButtons mbRetry = 32;
constexpr TMsgDlgButtons mbIgnore = 64;

class KORVANE_RTL_API TMessageForm : public TCustomForm {
public:
    // The buttons come in the order Yes, No, OK, Cancel, Abort, Retry, Ignore. The default
    // button is OK, else Yes, else the first; the cancel button is Cancel, else No, else OK.
    TMessageForm(const std::string& Text, TMsgDlgType Type, TMsgDlgButtons Buttons);
    ~TMessageForm() override;
    const char* ClassName() const override;

    const std::string& Text() const;
    TMsgDlgType Type() const { return Type_; }
    TLabel* Message() const { return Message_; }
    // The button that answers Result, or null.
    TButton* Button(TModalResult Result) const;
    // The operator presses the button that answers Result (nothing when there is none).
    void Answer(TModalResult Result);

private:
    TMsgDlgType Type_;
    TLabel* Message_ = nullptr;
};

using TMessageResponder = std::function<void(TMessageForm& Box)>;

// Installs the responder (an empty one: none) and returns the one it replaces.
KORVANE_RTL_API TMessageResponder SetMessageResponder(TMessageResponder Responder);

// Shows a box modally on the UI thread and returns its answer.
KORVANE_RTL_API TModalResult MessageDlg(const std::string& Text, TMsgDlgType Type, TMsgDlgButtons Buttons);
// An information with OK.
KORVANE_RTL_API void ShowMessage(const std::string& Text);
// The error display of the modal loop: the error's text as an error box with OK.
KORVANE_RTL_API void ShowException(const std::exception& Error);

} // namespace Korvane
