// A record of the control model's change notifications, for tests that check what a
// renderer would be told.
#pragma once

#include <string>
#include <vector>

#include "korvane/Controls.h"

namespace Korvane::Test {

// Subscribes while it lives. Each notice is written "who.Change": who is the component's
// name, or its class name while it has none ("TButton.Created", "OkBtn.Caption").
class TControlChanges {
public:
    TControlChanges();
    ~TControlChanges();
    TControlChanges(const TControlChanges&) = delete;
    TControlChanges& operator=(const TControlChanges&) = delete;

    // What came since the last Take, and forgets it.
    std::vector<std::string> Take();
    // Only the notices about Component, from what has not been taken yet.
    // Compares the address only, so it serves for a component that is gone.
    std::vector<TControlChange> Of(const TComponent* Component) const;

private:
    struct TNotice {
        const TComponent* Component;
        std::string Text;
        TControlChange Change;
    };
    std::vector<TNotice> Notices;
    TControlEvents::TToken Token;
};

} // namespace Korvane::Test
