// The operator panel window is built above the panel object (src/ui/ShieldForm). The
// panel object opens it from its menu item and frees it when it goes through these two
// hooks, which the window's unit installs (InstallShieldForm) before the host is handed a
// panel object. Process-wide, like the one window.
#pragma once

namespace Korvane {

struct TPanelWindowHooks {
    // Creates the window on first use, then shows it modally and returns when it closes.
    void (*Show)() = nullptr;
    // Frees the window if it exists; a window still in use is closed and freed later.
    void (*Free)() = nullptr;
};

void SetPanelWindowHooks(const TPanelWindowHooks& Hooks);
TPanelWindowHooks PanelWindowHooks();

} // namespace Korvane
