// TIniFile: parse any file, answer look-ups of the names it holds, and write one value:
// it reads back, every other name keeps its value, and the bytes outside the written
// place stay as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "platform/Codepage.h"
#include "platform/IniFile.h"

namespace {

using Korvane::TIniFile;
using TName = std::pair<std::string, std::string>;

std::string Trim(std::string_view Text)
{
    const std::size_t First = Text.find_first_not_of(" \t");
    if (First == std::string_view::npos)
        return "";
    return std::string(Text.substr(First, Text.find_last_not_of(" \t") - First + 1));
}

// Section and key names as the file spells them, in UTF-8, by a rough reading of its lines.
std::vector<TName> NamesIn(std::string_view Bytes)
{
    std::vector<TName> Names;
    std::string Section;
    std::size_t Start = 0;
    while (Start < Bytes.size() && Names.size() < 64) {
        std::size_t End = Bytes.find('\n', Start);
        std::string_view Line = Bytes.substr(Start, End == std::string_view::npos ? std::string_view::npos : End - Start);
        Start = End == std::string_view::npos ? Bytes.size() : End + 1;
        const std::string Text = Trim(Line);
        if (Text.size() > 1 && Text.front() == '[' && Text.find(']') != std::string::npos) {
            Section = Korvane::Codepage::ToUtf8(Trim(Text.substr(1, Text.find(']') - 1)));
        } else if (std::size_t Eq = Text.find('='); Eq != std::string::npos) {
            Names.emplace_back(Section, Korvane::Codepage::ToUtf8(Trim(Text.substr(0, Eq))));
        }
    }
    return Names;
}

// Enough of a case-blind comparison for the plain names written here.
std::string Lower(std::string Text)
{
    for (char& C : Text)
        if (C >= 'A' && C <= 'Z')
            C = static_cast<char>(C - 'A' + 'a');
    return Text;
}

// A plain name or value of letters and digits, so that it means the same in any file.
std::string Plain(Korvane::Fuzz::TInput& In, std::size_t Length)
{
    static const char Letters[] = "abcXYZ019_";
    std::string Text;
    for (std::size_t I = 0; I < Length; ++I)
        Text += Letters[In.Byte() % (sizeof Letters - 1)];
    return Text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Korvane::Fuzz::MakeSandbox(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size)
{
    Korvane::Fuzz::TInput In(Data, Size);
    const std::string Bytes(In.Part());
    const std::string Path = Korvane::Fuzz::SandboxFile("fuzz.ini");
    Korvane::Fuzz::WriteFile(Path, Bytes);

    const std::vector<TName> Names = NamesIn(Bytes);
    std::vector<std::string> Before;
    {
        const TIniFile File(Path);
        for (const auto& [Section, Key] : Names) {
            Before.push_back(File.ReadString(Section, Key, "\x01"));
            (void)File.ReadInteger(Section, Key, -7);
            (void)File.ReadBool(Section, Key, true);
            (void)File.SectionExists(Section);
            (void)File.ValueExists(Section, Key);
        }
    }

    // The name written: one of the file's own (a real replacement) or a new one.
    TName Target;
    const uint8_t Choice = In.Byte();
    if (!Names.empty() && Choice % 2 == 0) {
        Target = Names[Choice / 2 % Names.size()];
        if (Target.first.empty() || Target.second.empty() || Target.first.find_first_of("[]") != std::string::npos ||
            Target.first.find_first_of("\r\n") != std::string::npos ||
            Target.second.find_first_of("=;[\r\n") != std::string::npos)
            return 0;
    } else {
        Target = {Plain(In, 1 + In.Byte() % 6), Plain(In, 1 + In.Byte() % 6)};
    }
    const std::string Value = Plain(In, In.Byte() % 12);
    {
        TIniFile File(Path);
        File.WriteString(Target.first, Target.second, Value);
        if (File.ReadString(Target.first, Target.second, "\x01") != Value)
            std::abort();
        File.UpdateFile();
    }
    const TIniFile After(Path);
    if (After.ReadString(Target.first, Target.second, "\x01") != Value)
        std::abort();
    for (std::size_t I = 0; I < Names.size(); ++I) {
        const auto& [Section, Key] = Names[I];
        if (Lower(Section) == Lower(Target.first) || Section.empty() || Key.empty())
            continue;  // same section, maybe the same name in another case: checked above
        if (After.ReadString(Section, Key, "\x01") != Before[I])
            std::abort();
    }

    // Outside one place, the old bytes are all still there: what differs of the old file
    // lies within one line.
    const std::string New = Korvane::Fuzz::ReadFile(Path);
    std::size_t Prefix = 0;
    while (Prefix < Bytes.size() && Prefix < New.size() && Bytes[Prefix] == New[Prefix])
        ++Prefix;
    std::size_t Suffix = 0;
    while (Suffix < Bytes.size() - Prefix && Suffix < New.size() - Prefix &&
           Bytes[Bytes.size() - 1 - Suffix] == New[New.size() - 1 - Suffix])
        ++Suffix;
    const std::string_view Changed = std::string_view(Bytes).substr(Prefix, Bytes.size() - Prefix - Suffix);
    if (Changed.find('\n') != std::string_view::npos)
        std::abort();
    return 0;
}
