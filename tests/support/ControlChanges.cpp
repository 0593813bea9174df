/*
 * Turns each control event into a stored notice whose text is made on arrival, so reading the
 * notices later does not touch the component.
 */
#include "ControlChanges.h"

namespace Korvane::Test {

TControlChanges::TControlChanges()
{
    // The handler holds this object's address, so it must be unsubscribed before the object goes;
    // a later event would otherwise write into a dead Notices.
    Token = ControlEvents().Subscribe([this](const TComponent& Component, TControlChange Change) {
        const std::string Who = Component.Name().empty() ? Component.ClassName() : Component.Name();
        Notices.push_back({&Component, Who + "." + ChangeName(Change), Change});
    });
}

TControlChanges::~TControlChanges()
{
    ControlEvents().Unsubscribe(Token);
}

std::vector<std::string> TControlChanges::Take()
{
    std::vector<std::string> Texts;
    for (const TNotice& Notice : Notices)
        Texts.push_back(Notice.Text);
    Notices.clear();
    return Texts;
}

std::vector<TControlChange> TControlChanges::Of(const TComponent* Component) const
{
    std::vector<TControlChange> Changes;
    for (const TNotice& Notice : Notices)
        if (Notice.Component == Component)
            Changes.push_back(Notice.Change);
    return Changes;
}

} // namespace Korvane::Test
