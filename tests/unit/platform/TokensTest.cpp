#include <gtest/gtest.h>

#include <string>

#include "platform/Tokens.h"

namespace Korvane {
namespace {

struct TTokenCase {
    std::string Input;
    std::string Expected;
};

TEST(Tokens, FirstTokenTakesTheFirstCharacterAndStopsAtTheFirstDelimiter)
{
    const TTokenCase Cases[] = {
        {"abc", "abc"},
        {"ab cd", "ab"},
        {"ab;cd", "ab"},
        {"a\tb", "a"},
        {"a\nb", "a"},
        {"a\fb", "a"},
        {"a\rb", "a"},
        {";Leak", ";Leak"},    // the first character is taken even when it is a delimiter
        {" ab cd", " ab"},
        {";", ";"},
        {";;x", ";"},
        {"a-b", "a-b"},        // '-' ends only a last token
        {"Кэ1-ТРК не", "Кэ1-ТРК"},
        {"Ж;", "Ж"},           // a two-byte first character stays whole
        {"Ж", "Ж"},
        {"", ""},
    };
    for (const TTokenCase& Case : Cases) {
        SCOPED_TRACE(Case.Input);
        EXPECT_EQ(FirstToken(Case.Input), Case.Expected);
    }
}

TEST(Tokens, LastTokenTakesTheLastCharacterAndStopsAtTheLastDelimiterBeforeIt)
{
    const TTokenCase Cases[] = {
        {"abc", "abc"},
        {"ab cd", "cd"},
        {"ab-cd", "cd"},
        {"a\tb", "b"},
        {"a\nb", "b"},
        {"a\fb", "b"},
        {"a\rb", "b"},
        {"ab-", "ab-"},        // the last character is taken even when it is a delimiter
        {"a-b-", "b-"},
        {"a b ", "b "},
        {" ", " "},
        {"x;y", "x;y"},        // ';' ends only a first token
        {"Насос Н2", "Н2"},
        {"а-б", "б"},
        {"-Ж", "Ж"},           // a two-byte last character stays whole
        {"Ж", "Ж"},
        {"", ""},
    };
    for (const TTokenCase& Case : Cases) {
        SCOPED_TRACE(Case.Input);
        EXPECT_EQ(LastToken(Case.Input), Case.Expected);
    }
}

} // namespace
} // namespace Korvane
