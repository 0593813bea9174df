// The line rules of the panel text libraries "device.dll" and "message.dll", apart from
// the panel object: the object stores what a line gives, a tool looks at it. Both walk
// the same lines through the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "korvane/StringList.h"

namespace Korvane::TextLibrary {

inline constexpr std::size_t MaxRestLength = 255;  // characters, not bytes

// The field positions of one line: field 2 starts after the first ';' (at the line's
// start when there is none), each further one after the next ';' from there (at the same
// place when there is none, so a missing field repeats the previous one).
class TLineFields {
public:
    explicit TLineFields(std::string_view Line);
    // Field 2, 3 or 4 as a token; an empty field throws (a malformed line).
    std::string Field(int Number) const;
    // The line from field 3 on, blanks kept, at most MaxRestLength characters.
    std::string Rest() const;
    // For a tool: whether a ';' of its own starts the field, and the field's text up to
    // the next ';'.
    bool Present(int Number) const;
    std::string_view Raw(int Number) const;
    std::string_view Line() const { return Line_; }
    std::size_t RestStart() const { return Starts[1]; }

private:
    std::size_t NextStart(std::size_t From) const;
    std::string_view Line_;
    std::size_t Starts[3]{};
};

// Splits Windows-1251 bytes into lines at CR LF, LF or a lone CR; Visit gets each line's
// bytes without its end.
void SplitLines(std::string_view Bytes, const std::function<void(std::string_view)>& Visit);

// What the alarm lines give; Line is the line's index, counted from 0.
class TAlarmHandler {
public:
    virtual ~TAlarmHandler() = default;
    virtual void Fields(std::size_t, const TLineFields&) {}
    virtual void Alarm(std::size_t Line, int32_t Number, bool Shown, bool Logged, std::string Text) = 0;
    virtual void OutOfRange(std::size_t Line, int32_t Number) = 0;
    virtual void LineFailure(std::size_t Line, const std::exception& Error) = 0;
};

// What the control lines give. A bit definition stores its fields in order, so a field
// that does not parse keeps those before it: Signal is called with what was read.
class TControlHandler {
public:
    virtual ~TControlHandler() = default;
    virtual void Fields(std::size_t, const TLineFields&) {}
    virtual void ModeText(std::size_t Line, uint32_t Mode, std::string Text) = 0;
    virtual void NamedText(std::size_t Line, const std::string& Name, const TLineFields& Fields) = 0;
    virtual void OutOfRange(std::size_t Line, int32_t Code) = 0;
    // A mode index, byte or bit outside its table: Message names which.
    virtual void OutsideTable(std::size_t Line, std::string_view Message, std::string_view Text) = 0;
    // The scratch entry of an option line, then the option itself.
    virtual void OptionEntry(std::size_t Line, const std::string& Key, std::optional<uint8_t> Value,
                             std::optional<uint8_t> Bit) = 0;
    virtual void Option(std::size_t Line, const std::string& Key, uint8_t Value) = 0;
    // A bit definition: Bit set means the signal is defined.
    virtual void Signal(std::size_t Line, int32_t Code, const std::string& Name, std::optional<uint8_t> Byte,
                        std::optional<uint8_t> Bit) = 0;
    virtual void LineFailure(std::size_t Line, const std::exception& Error) = 0;
};

void ParseAlarmLines(const TStringList& Lines, TAlarmHandler& Handler);
void ParseControlLines(const TStringList& Lines, TControlHandler& Handler);

} // namespace Korvane::TextLibrary
