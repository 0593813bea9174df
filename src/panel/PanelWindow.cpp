#include "panel/PanelWindow.h"

#include <atomic>

namespace Korvane {

namespace {

// Set on the UI thread before any panel object exists; read by its destructor, which
// another thread may run.
std::atomic<void (*)()> ShowHook{nullptr};
std::atomic<void (*)()> FreeHook{nullptr};

} // namespace

void SetPanelWindowHooks(const TPanelWindowHooks& Hooks)
{
    ShowHook.store(Hooks.Show);
    FreeHook.store(Hooks.Free);
}

TPanelWindowHooks PanelWindowHooks()
{
    return {ShowHook.load(), FreeHook.load()};
}

} // namespace Korvane
