// Ordered UTF-8 strings with an attached object each (the platform's TStringList).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "korvane/Object.h"
#include "korvane/RtlExport.h"

namespace Korvane {

class KORVANE_RTL_API TStringList : public TObject {
public:
    // OwnsObjects: the list frees attached objects when an entry is removed or the list
    // is cleared or destroyed.
    explicit TStringList(bool OwnsObjects = false);
    ~TStringList() override;

    std::size_t Count() const { return Items.size(); }
    bool Empty() const { return Items.empty(); }
    const std::string& operator[](std::size_t Index) const;  // throws std::out_of_range
    TObject* Object(std::size_t Index) const;                 // throws std::out_of_range

    // Appends, or in sorted mode inserts at the sorted place; returns the index.
    std::size_t Add(std::string Text, TObject* Obj = nullptr);
    void Delete(std::size_t Index);  // frees the object when owned; throws on a bad index
    void Clear();
    // Detaches and returns the object of an entry without freeing it.
    TObject* Extract(std::size_t Index);

    // Case-insensitive for Latin and Cyrillic letters; -1 when absent.
    int IndexOf(const std::string& Text) const;

    // Sorted mode keeps entries in case-insensitive order; switching it on sorts.
    bool Sorted() const { return Sorted_; }
    void SetSorted(bool Value);
    bool OwnsObjects() const { return OwnsObjects_; }

    // Lines joined, each followed by LF; SetText splits on CR LF, LF or CR.
    std::string Text() const;
    void SetText(const std::string& Value);

private:
    struct TItem {
        std::string Text;
        TObject* Obj;
    };
    void FreeObject(TObject* Obj) const;

    std::vector<TItem> Items;
    bool OwnsObjects_;
    bool Sorted_ = false;
};

} // namespace Korvane
