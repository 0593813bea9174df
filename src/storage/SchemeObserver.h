// What the valve scheme reader can tell a tool about each line of the file: the reader
// calls an observer when one is given and behaves the same without one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/IniFile.h"

namespace Korvane {

class TSchemeObserver {
public:
    enum class TIgnored {
        Shape,         // not Depth decimal indices joined by '_'
        LeadingZero,   // an index written with a leading zero
        BeyondTable,   // an index past its table
        Repeated,      // an earlier key named the same element
        NotANumber,    // the element keeps its value
    };
    virtual ~TSchemeObserver() = default;
    // Before the file is read, once for each table in the sections' documented order:
    // its section's name and the size of each level. Table is the position in that order,
    // by which the calls below name the section.
    virtual void Section(std::size_t Table, const std::string& Name, std::span<const std::size_t> Sizes) = 0;
    // Then the key lines of those sections, in file order.
    // Flat is the element's position, row by row, for Repeated and NotANumber; else 0.
    virtual void Ignored(std::size_t Table, const TIniFile::TKeyText& Key, TIgnored Why, std::size_t Flat) = 0;
    // A value went into the table: Number as read, Kept as stored (its low 8 bits for a
    // byte table, 0 or 1 for a boolean).
    virtual void Stored(std::size_t Table, const TIniFile::TKeyText& Key, std::size_t Flat, int32_t Number,
                        int32_t Kept) = 0;
    // Every other line that is neither blank nor a comment (the headers, and lines that no
    // table reads), as TIniFile::ForEachLine gives it, in file order among the key lines.
    virtual void Other(const TIniFile::TLineText& Line) = 0;
};

} // namespace Korvane
