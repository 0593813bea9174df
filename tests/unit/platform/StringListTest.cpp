/*
 * Covers the string list: adding, lookup without regard to letter case, attached objects, sorted
 * mode, and conversion to and from text. Attached objects that count their destructions show when
 * a list frees them and when it leaves them alone. The splitting of text into lines is checked by
 * a table of cases, each loaded into a list that already holds an entry.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "korvane/StringList.h"

namespace Korvane {
namespace {

// An attached object that counts its destructions.
class TCounted : public TObject {
public:
    // Keeps a reference, so the counter must be declared before the objects and lists that report
    // to it.
    explicit TCounted(int& FreedIn) : Freed(FreedIn) {}
    ~TCounted() override { ++Freed; }

private:
    int& Freed;
};

// Copies the entries by index, so that a whole list can be compared in one check.
std::vector<std::string> Entries(const TStringList& List)
{
    std::vector<std::string> Out;
    for (std::size_t I = 0; I < List.Count(); ++I)
        Out.push_back(List[I]);
    return Out;
}

using TLines = std::vector<std::string>;

TEST(StringList, AddKeepsOrderAndObjects)
{
    int Freed = 0;
    TCounted Attached(Freed);
    TObject* Obj = &Attached;
    TStringList List;
    EXPECT_TRUE(List.Empty());
    EXPECT_EQ(List.Add("one"), 0u);
    EXPECT_EQ(List.Add("two", Obj), 1u);
    EXPECT_EQ(List.Add("three"), 2u);
    EXPECT_EQ(List.Count(), 3u);
    EXPECT_FALSE(List.Empty());
    EXPECT_EQ(Entries(List), (TLines {"one", "two", "three"}));
    EXPECT_EQ(List.Object(0), nullptr);
    EXPECT_EQ(List.Object(1), Obj);
    EXPECT_FALSE(List.OwnsObjects());
    EXPECT_FALSE(List.Sorted());
}

TEST(StringList, BadIndexThrowsOutOfRange)
{
    TStringList List;
    EXPECT_THROW((void)List[0], std::out_of_range);
    EXPECT_THROW((void)List.Object(0), std::out_of_range);
    EXPECT_THROW(List.Delete(0), std::out_of_range);
    EXPECT_THROW((void)List.Extract(0), std::out_of_range);
    List.Add("a");
    EXPECT_NO_THROW((void)List[0]);
    EXPECT_THROW((void)List[1], std::out_of_range);
    EXPECT_THROW((void)List.Object(1), std::out_of_range);
    EXPECT_THROW(List.Delete(1), std::out_of_range);
    // The valid range ends at Count() - 1: index 0 now works, and index 1, equal to the count, is
    // still refused. The failed calls must not remove the entry.
    EXPECT_THROW((void)List.Extract(1), std::out_of_range);
    EXPECT_EQ(List.Count(), 1u);
}

TEST(StringList, IndexOfIgnoresCaseForLatinAndCyrillic)
{
    TStringList List;
    List.Add("Shield");
    List.Add("Клапан");
    List.Add("ёмкость");
    List.Add("SHIELD");
    EXPECT_EQ(List.IndexOf("shield"), 0);  // the first of equal entries
    EXPECT_EQ(List.IndexOf("КЛАПАН"), 1);
    EXPECT_EQ(List.IndexOf("ЁМКОСТЬ"), 2);
    // A whole entry has to match. A shorter prefix, a longer word and the empty string find
    // nothing here.
    EXPECT_EQ(List.IndexOf("Shiel"), -1);
    EXPECT_EQ(List.IndexOf(""), -1);
    EXPECT_EQ(List.IndexOf("клапаны"), -1);
}

TEST(StringList, OwnedObjectsAreFreedOnDeleteClearAndDestruction)
{
    int Freed = 0;
    {
        TStringList List(true);
        EXPECT_TRUE(List.OwnsObjects());
        List.Add("a", new TCounted(Freed));
        List.Add("b", new TCounted(Freed));
        List.Add("c", new TCounted(Freed));
        List.Add("none");
        List.Delete(1);
        EXPECT_EQ(Freed, 1);
        EXPECT_EQ(Entries(List), (TLines {"a", "c", "none"}));
        List.Clear();
        // One object went with Delete(1) and two more go with Clear. The entry "none" has no
        // object, so it adds nothing to the count. The last object, under "d", is left for the
        // destructor.
        EXPECT_EQ(Freed, 3);
        EXPECT_TRUE(List.Empty());
        List.Add("d", new TCounted(Freed));
    }
    EXPECT_EQ(Freed, 4);
}

TEST(StringList, ExtractDetachesWithoutFreeing)
{
    int Freed = 0;
    TCounted* Kept = new TCounted(Freed);
    {
        TStringList List(true);
        List.Add("a", Kept);
        EXPECT_EQ(List.Extract(0), Kept);
        // Extract takes only the object and leaves the entry with a null in its place, so the
        // Delete below has nothing to free.
        EXPECT_EQ(List.Object(0), nullptr);
        EXPECT_EQ(List.Count(), 1u);
        List.Delete(0);
    }
    EXPECT_EQ(Freed, 0);
    delete Kept;
    EXPECT_EQ(Freed, 1);
}

TEST(StringList, ListThatDoesNotOwnNeverFrees)
{
    int Freed = 0;
    TCounted Obj(Freed);
    {
        TStringList List;
        List.Add("a", &Obj);
        // One object on the stack may hang on two entries only because this list does not own it.
        // An owning list would delete it, and do so twice.
        List.Add("b", &Obj);
        List.Delete(0);
        List.Clear();
        List.Add("c", &Obj);
    }
    EXPECT_EQ(Freed, 0);
}

TEST(StringList, SortedAddInsertsInCaseInsensitiveOrder)
{
    TStringList List;
    List.SetSorted(true);
    EXPECT_TRUE(List.Sorted());
    EXPECT_EQ(List.Add("beta"), 0u);
    EXPECT_EQ(List.Add("Alpha"), 0u);
    EXPECT_EQ(List.Add("Gamma"), 2u);
    EXPECT_EQ(List.Add("BETA"), 2u);  // after the equal entry already there
    EXPECT_EQ(List.Add("я"), 4u);
    EXPECT_EQ(List.Add("Б"), 4u);
    // Goes in front of "Б" although its character code is higher, because letters are compared
    // without regard to case.
    EXPECT_EQ(List.Add("а"), 4u);
    EXPECT_EQ(Entries(List), (TLines {"Alpha", "beta", "BETA", "Gamma", "а", "Б", "я"}));
    EXPECT_EQ(List.IndexOf("Beta"), 1);
    EXPECT_EQ(List.IndexOf("б"), 5);
    EXPECT_EQ(List.IndexOf("delta"), -1);
}

TEST(StringList, SortingIsStableForEqualKeys)
{
    int Freed = 0;
    TCounted First(Freed), Second(Freed), Third(Freed);
    TStringList List;
    List.Add("key", &First);
    List.Add("b");
    List.Add("KEY", &Second);
    List.Add("a");
    List.Add("Key", &Third);
    List.SetSorted(true);
    // The three equal keys keep their order of arrival, and their objects move with them, as the
    // checks below show.
    EXPECT_EQ(Entries(List), (TLines {"a", "b", "key", "KEY", "Key"}));
    EXPECT_EQ(List.Object(2), &First);
    EXPECT_EQ(List.Object(3), &Second);
    EXPECT_EQ(List.Object(4), &Third);
    EXPECT_EQ(List.IndexOf("kEy"), 2);

    // Switching sorted mode off keeps the order; later additions append.
    List.SetSorted(false);
    List.Add("0");
    // In sorted order "0" would come first, so index 5 proves that it was appended.
    EXPECT_EQ(List[5], "0");
}

TEST(StringList, TextJoinsLinesEachFollowedByLf)
{
    TStringList List;
    EXPECT_EQ(List.Text(), "");
    List.Add("one");
    List.Add("");
    List.Add("три");
    EXPECT_EQ(List.Text(), "one\n\nтри\n");
}

struct TSetTextCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters and
    // digits.
    const char* Name;
    std::string Text;
    TLines Lines;
};

class StringListSetText : public ::testing::TestWithParam<TSetTextCase> {};

TEST_P(StringListSetText, Splits)
{
    TStringList List;
    // An entry from before, to show that SetText replaces the content instead of adding to it.
    List.Add("old");
    List.SetText(GetParam().Text);
    EXPECT_EQ(Entries(List), GetParam().Lines);
}

// CR LF is one line end, while LF followed by CR is two, so "a\n\rb" has an empty line in the
// middle. "\n\r\n\r" reads as LF, CR LF, CR and gives three empty lines. An end after the last
// line does not open another one.
INSTANTIATE_TEST_SUITE_P(
    StringList, StringListSetText,
    ::testing::Values(TSetTextCase {"Empty", "", {}},
                      TSetTextCase {"OneLineWithoutEnd", "a", {"a"}},
                      TSetTextCase {"FinalLfAddsNoLine", "a\nb\n", {"a", "b"}},
                      TSetTextCase {"FinalCrLfAddsNoLine", "a\r\nb\r\n", {"a", "b"}},
                      TSetTextCase {"FinalCrAddsNoLine", "a\r", {"a"}},
                      TSetTextCase {"AllThreeEndings", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
                      TSetTextCase {"EmptyLines", "\n\r\n\r", {"", "", ""}},
                      TSetTextCase {"LfThenCrIsTwoEnds", "a\n\rb", {"a", "", "b"}},
                      TSetTextCase {"BlankLineKept", "a\r\n\r\nb", {"a", "", "b"}},
                      TSetTextCase {"Cyrillic", "Ёмкость 1\r\nЁмкость 2", {"Ёмкость 1", "Ёмкость 2"}}),
    [](const ::testing::TestParamInfo<TSetTextCase>& Info) { return std::string(Info.param.Name); });

TEST(StringList, SetTextFreesOwnedObjectsAndSortsInSortedMode)
{
    int Freed = 0;
    TStringList List(true);
    List.SetSorted(true);
    List.Add("x", new TCounted(Freed));
    List.SetText("c\nB\na\nb\n");
    EXPECT_EQ(Freed, 1);
    // "B" stands before "b" because it comes earlier in the text and the two compare equal.
    EXPECT_EQ(Entries(List), (TLines {"a", "B", "b", "c"}));
    EXPECT_EQ(List.Text(), "a\nB\nb\nc\n");
}

TEST(StringList, TextRoundTrips)
{
    TStringList List;
    List.SetText("one\r\ntwo\rthree\n");
    TStringList Copy;
    // Text() writes LF whatever the line ends were on input, so the round trip keeps the entries,
    // not the original bytes.
    Copy.SetText(List.Text());
    EXPECT_EQ(Entries(Copy), (TLines {"one", "two", "three"}));
}

} // namespace
} // namespace Korvane
