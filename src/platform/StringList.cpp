#include "korvane/StringList.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/TextCase.h"

namespace Korvane {

namespace {

bool TextLess(const std::string& A, const std::string& B)
{
    return AnsiCompareText(A, B) < 0;
}

// Orders entries by their texts.
constexpr auto ByText = [](const auto& A, const auto& B) { return TextLess(A.Text, B.Text); };

void CheckIndex(std::size_t Index, std::size_t Count)
{
    if (Index >= Count)
        throw std::out_of_range("TStringList: index " + std::to_string(Index) + " is out of range (count " +
                                std::to_string(Count) + ")");
}

} // namespace

TStringList::TStringList(bool OwnsObjects) : OwnsObjects_(OwnsObjects) {}

TStringList::~TStringList()
{
    Clear();
}

void TStringList::FreeObject(TObject* Obj) const
{
    if (!OwnsObjects_ || Obj == nullptr)
        return;
    // Freeing an attached object never stops the list: a failure while freeing is dropped
    // (the memory is released by the delete-expression all the same).
    try {
        delete Obj;
    } catch (...) {
    }
}

const std::string& TStringList::operator[](std::size_t Index) const
{
    CheckIndex(Index, Items.size());
    return Items[Index].Text;
}

TObject* TStringList::Object(std::size_t Index) const
{
    CheckIndex(Index, Items.size());
    return Items[Index].Obj;
}

std::size_t TStringList::Add(std::string Text, TObject* Obj)
{
    std::size_t Index = Items.size();
    if (Sorted_) {
        // After every entry that compares equal, so equal keys keep the order they came in.
        auto It = std::upper_bound(Items.begin(), Items.end(), Text,
                                   [](const std::string& Key, const TItem& Item) { return TextLess(Key, Item.Text); });
        Index = static_cast<std::size_t>(It - Items.begin());
    }
    Items.insert(Items.begin() + static_cast<std::ptrdiff_t>(Index), TItem {std::move(Text), Obj});
    return Index;
}

void TStringList::Delete(std::size_t Index)
{
    TObject* Obj = Extract(Index);
    Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(Index));
    FreeObject(Obj);
}

void TStringList::Clear()
{
    // Detach everything first, so that the list is already empty while objects are freed.
    std::vector<TItem> Old = std::exchange(Items, {});
    for (TItem& Item : Old)
        FreeObject(Item.Obj);
}

TObject* TStringList::Extract(std::size_t Index)
{
    CheckIndex(Index, Items.size());
    return std::exchange(Items[Index].Obj, nullptr);
}

int TStringList::IndexOf(const std::string& Text) const
{
    std::size_t Found = Items.size();
    if (Sorted_) {
        auto It = std::lower_bound(Items.begin(), Items.end(), Text,
                                   [](const TItem& Item, const std::string& Key) { return TextLess(Item.Text, Key); });
        if (It != Items.end() && AnsiSameText(It->Text, Text))
            Found = static_cast<std::size_t>(It - Items.begin());
    } else {
        auto It = std::find_if(Items.begin(), Items.end(), [&](const TItem& Item) { return AnsiSameText(Item.Text, Text); });
        Found = static_cast<std::size_t>(It - Items.begin());
    }
    return Found < Items.size() ? static_cast<int>(Found) : -1;
}

void TStringList::SetSorted(bool Value)
{
    if (Value && !Sorted_)
        std::stable_sort(Items.begin(), Items.end(), ByText);
    Sorted_ = Value;
}

std::string TStringList::Text() const
{
    std::size_t Size = 0;
    for (const TItem& Item : Items)
        Size += Item.Text.size() + 1;
    std::string Out;
    Out.reserve(Size);
    for (const TItem& Item : Items) {
        Out += Item.Text;
        Out += '\n';
    }
    return Out;
}

void TStringList::SetText(const std::string& Value)
{
    std::vector<TItem> Lines;
    std::size_t Start = 0;
    while (Start < Value.size()) {
        std::size_t End = Value.find_first_of("\r\n", Start);
        if (End == std::string::npos) {
            Lines.push_back(TItem {Value.substr(Start), nullptr});
            break;
        }
        Lines.push_back(TItem {Value.substr(Start, End - Start), nullptr});
        Start = End + (Value.compare(End, 2, "\r\n") == 0 ? 2 : 1);
    }
    // A stable sort of the lines as they come gives the order that adding them one by one
    // would give.
    if (Sorted_)
        std::stable_sort(Lines.begin(), Lines.end(), ByText);
    Clear();
    Items = std::move(Lines);
}

} // namespace Korvane
