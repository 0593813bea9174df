// The panel object's dispensing frames: their placement on the host's control and the
// two operations that prepare and confirm a dispensing through them. The frames belong
// to the host's control; a watch forgets one that goes with it.
#include <stdexcept>
#include <string>

#include "korvane/DispenseWindow.h"
#include "korvane/Forms.h"
#include "storage/DispenseFrameLink.h"
#include "storage/KorvaneUnit.h"

namespace Korvane {

namespace {

// The host window that holds a control: its nearest form, else the control itself.
TWinControl* HostWindow(TWinControl& Control)
{
    if (TCustomForm* Form = GetParentForm(Control))
        return Form;
    return &Control;
}

// Clears the entry of a frame that goes, so that no operation reaches a freed frame.
class TDispenseFrameWatch final : public TComponent {
public:
    explicit TDispenseFrameWatch(std::array<TRsxFrame*, 2>& Entries) : TComponent(nullptr), Frames(Entries) {}

    void Watch(std::size_t Index, TRsxFrame* Frame)
    {
        Controls[Index] = RsxFrameControl(Frame);
        Controls[Index]->FreeNotification(this);
        Frames[Index] = Frame;
    }

protected:
    void Notification(TComponent* Component, TOperation Operation) override
    {
        if (Operation != opRemove)
            return;
        for (std::size_t I = 0; I < Frames.size(); ++I)
            if (Controls[I] == Component) {
                Controls[I] = nullptr;
                Frames[I] = nullptr;
            }
    }

private:
    std::array<TRsxFrame*, 2>& Frames;
    std::array<TComponent*, 2> Controls{};
};

} // namespace

void TKorvane::CreateDispenseFrames(TWinControl* Parent)
{
    if (Parent == nullptr)
        throw std::invalid_argument("CreateDispenseFrames: no host control");
    if (!DispenseFrameWatch)
        DispenseFrameWatch = std::make_unique<TDispenseFrameWatch>(DispenseFrames);
    auto& Watch = static_cast<TDispenseFrameWatch&>(*DispenseFrameWatch);
    TWinControl* Window = HostWindow(*Parent);
    for (uint8_t I = 1; I <= 2; ++I) {
        TRsxFrame* Frame = CreateRsxFrame(Parent, static_cast<uint8_t>(I - 1), HostQuery.Get());
        Watch.Watch(I - 1u, Frame);
        TFrame* Control = RsxFrameControl(Frame);
        Control->SetName("RsxFrame" + std::to_string(I));
        // Posted, not sent: both frames get the same Left.
        Control->SetLeft(Parent->Width() + 190);
        Application().PostMessage(Window, DispenseWindow::FramePlaced, 3, Control->Width() + 192);
        Control->Hide();
        Application().PostMessage(Window, DispenseWindow::FramesReady, 0, 99999);
    }
}

TRsxFrame* TKorvane::DispenseFrame(uint8_t Post, const char* Operation) const
{
    TRsxFrame* Frame = Post < DispenseFrames.size() ? DispenseFrames[Post] : nullptr;
    if (Frame == nullptr)
        throw std::out_of_range(std::string(Operation) + ": no dispensing frame for post " + std::to_string(Post));
    return Frame;
}

void TKorvane::ShowDispenseFrame(uint8_t Post, uint8_t Param, const std::string& Product)
{
    ShowRsxFrame(DispenseFrame(Post, "ShowDispenseFrame"), Post, Param, Product);
}

void TKorvane::StartDispense(uint8_t Post)
{
    CommitRsxFrame(DispenseFrame(Post, "StartDispense"));
}

} // namespace Korvane
