#include "platform/Tokens.h"

#include "platform/Utf8.h"

namespace Korvane {

namespace {

bool IsBlankDelimiter(char C)
{
    return C == '\t' || C == '\n' || C == '\f' || C == '\r' || C == ' ';
}

} // namespace

std::string FirstToken(std::string_view S)
{
    if (S.empty())
        return {};
    // The first character: its lead byte and the continuation bytes that follow it.
    std::size_t End = 1;
    while (End < S.size() && Utf8::IsContinuation(S[End]))
        ++End;
    while (End < S.size() && !IsBlankDelimiter(S[End]) && S[End] != ';')
        ++End;
    return std::string(S.substr(0, End));
}

std::string LastToken(std::string_view S)
{
    if (S.empty())
        return {};
    // The last character starts at the nearest byte before the end that is not a
    // continuation byte.
    std::size_t Start = S.size() - 1;
    while (Start > 0 && Utf8::IsContinuation(S[Start]))
        --Start;
    while (Start > 0 && !IsBlankDelimiter(S[Start - 1]) && S[Start - 1] != '-')
        --Start;
    return std::string(S.substr(Start));
}

} // namespace Korvane
