// A configuration file in INI form, read line by line so that every value keeps the
// line it came from. Lookups follow the runtime's INI rules (section and key names
// without regard to case, blanks around names and values ignored, a value in a
// matching pair of quotes loses them, the first of repeated keys and sections wins),
// so the station understands a file exactly as the plug-in does. Unlike the runtime,
// a line that is neither blank, a comment, a section nor key=value is an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Korvane::Station {

struct TIniEntry {
    std::string Section;  // as written
    std::string Key;
    std::string Value;    // UTF-8, unquoted
    int Line = 0;         // from 1
};

class TIniScan {
public:
    // Bytes are Windows-1251; File names the file in messages. Throws EConfigError.
    TIniScan(std::string File, const std::string& Bytes);

    const std::string& File() const { return File_; }
    const std::vector<TIniEntry>& Entries() const { return Entries_; }
    // The line of a section's header, 0 when the file has no such section.
    int SectionLine(const std::string& Section) const;
    const TIniEntry* Find(const std::string& Section, const std::string& Key) const;

    // A value that must be there, or Default when absent; a present value that is not
    // what is asked for throws EConfigError naming its line.
    int32_t Integer(const std::string& Section, const std::string& Key, std::optional<int32_t> Default,
                    int32_t Min, int32_t Max) const;
    double Real(const std::string& Section, const std::string& Key, std::optional<double> Default, double Min,
                double Max) const;
    std::string Text(const std::string& Section, const std::string& Key) const;

    [[noreturn]] void Fail(int Line, const std::string& Message) const;

private:
    const TIniEntry& Required(const std::string& Section, const std::string& Key) const;

    std::string File_;
    std::vector<TIniEntry> Entries_;
    std::vector<std::pair<std::string, int>> Sections_;
};

// ASCII letters compared without regard to case (section and key names are ASCII).
bool SameName(const std::string& A, const std::string& B);
// An optional sign and decimal digits within 32 bits, nothing else.
std::optional<int32_t> ParseInteger(const std::string& Text);
// A decimal number with '.' as separator.
std::optional<double> ParseReal(const std::string& Text);
// The file's lines as UTF-8, without their line ends; a UTF-8 byte-order mark is skipped.
std::vector<std::string> SplitLines(const std::string& Bytes);

} // namespace Korvane::Station
