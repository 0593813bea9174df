// INI files as the platform's profile functions read and write them.
//
// The file is parsed once, when the object is made; lookups are answered from memory:
// the file's bytes in one buffer and an index of 8 bytes a key, so a file of settings
// or scheme lines costs less than twice its size. FileSystem::ReadFile refuses a file above
// FileSystem::MaxReadFileSize (16 MiB), which the constructor reports as it reports any
// file that cannot be read. The bytes on disk are Windows-1251; names and values handed
// in and out are UTF-8.
// Reading rules: section and key names compare without regard to case; blanks around
// names and values are ignored; a value in a matching pair of double or single quotes
// loses them; of repeated keys the first wins and of repeated sections only the first
// counts; ';' starts a comment only at the start of a line; a line without '=' defines
// nothing; a UTF-8 byte-order mark is skipped; CR LF and LF both end a line.
// A number is an optional sign and decimal digits and nothing else, within 32 bits.
// Writing replaces a key's first occurrence in place, adds a missing key at the end of
// its section and a missing section at the end of the file, and leaves every other byte
// as it was. Writes are kept in memory until UpdateFile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "korvane/RtlExport.h"

namespace Korvane {

class KORVANE_RTL_API EIniFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ~EIniFileError() override;
};

class KORVANE_RTL_API TIniFile {
public:
    struct TKeyText;
    struct TLineText;
    // Takes the key lines of one section while the file is parsed, in file order,
    // repeated names included, as ForEachKey would visit them.
    class TSectionReader {
    public:
        virtual void Key(const TKeyText& Key) = 0;

    protected:
        ~TSectionReader() = default;
    };
    // Picks the reader of each counted section (the first of its name) as the parse meets
    // its header, by the name as the lookups compare it: decoded and in upper case. Null
    // leaves the section's key lines unread.
    class TKeyReader {
    public:
        virtual TSectionReader* Section(const std::string& NameKey) = 0;
        // Every other line that is neither blank nor a comment, as ForEachLine gives it:
        // the headers, and the lines that no section reader took, in file order among
        // the key lines. A tool that must say what reading made of each line needs no
        // second walk of the file.
        virtual void Other(const TLineText&) {}

    protected:
        ~TKeyReader() = default;
    };

    // A missing file reads as empty. A file that exists but cannot be read (not a
    // regular file, larger than FileSystem::MaxReadFileSize) throws EIniFileError.
    explicit TIniFile(std::string FileName);
    // The same, and Reader takes the key lines during the one pass over the file that
    // parsing makes, instead of a walk of each section afterwards. What Reader throws
    // ends the construction.
    TIniFile(std::string FileName, TKeyReader& Reader);
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const std::string& FileName() const;

    bool SectionExists(const std::string& Section) const;
    bool ValueExists(const std::string& Section, const std::string& Key) const;
    std::string ReadString(const std::string& Section, const std::string& Key, const std::string& Default) const;
    // An unreadable value gives Default.
    int32_t ReadInteger(const std::string& Section, const std::string& Key, int32_t Default) const;
    // A number; non-zero is true. An unreadable value gives Default.
    bool ReadBool(const std::string& Section, const std::string& Key, bool Default) const;

    // A key line of the file as read, for a reader that walks a section once instead of
    // looking up every name: the name and the value as the file holds them (Windows-1251,
    // or UTF-8 after a UTF-8 byte-order mark), the blanks around them left out and the
    // value's pair of quotes taken off, and the line's number counted from 1.
    struct TKeyText {
        std::string_view Name;
        std::string_view Value;
        std::size_t Line;
    };
    // Visits the key lines of Section (the first section of that name: a repeated one
    // counts for nothing) in file order, repeated names included; the first of a name is
    // the one the lookups find. What was written since the file was read is not visited.
    void ForEachKey(const std::string& Section, const std::function<void(const TKeyText&)>& Visit) const;

    // Every line of the file that is neither blank nor a comment, in file order, for a
    // tool that must say what reading made of each: a section header (its name), a key
    // line (name and value as in TKeyText) or a line that defines nothing. Counted is
    // false for a header that repeats an earlier section's name and for key lines that
    // belong to no counted section (before the first header or under a repeated one).
    struct TLineText {
        enum class TKind { Header, Key, Other };
        TKind Kind;
        std::string_view Name;   // a header's name, a key's name, or the whole line
        std::string_view Value;  // a key's value
        std::size_t Line;
        bool Counted;
    };
    void ForEachLine(const std::function<void(const TLineText&)>& Visit) const;
    // The text after a UTF-8 byte-order mark is UTF-8; otherwise Windows-1251.
    bool IsUtf8() const;

    void WriteString(const std::string& Section, const std::string& Key, const std::string& Value);
    void WriteInteger(const std::string& Section, const std::string& Key, int32_t Value);
    void WriteBool(const std::string& Section, const std::string& Key, bool Value);  // 1 or 0

    // Writes the file when something was written; a failure throws EIniFileError and
    // leaves the file on disk as it was.
    void UpdateFile();

private:
    TIniFile(std::string FileName, TKeyReader* Reader);

    struct TImpl;
    std::unique_ptr<TImpl> Impl;
};

} // namespace Korvane
