/*
 * Checks the two ways of calling back into the host: log lines sent through a plain function, and
 * queries answered with a Variant. Texts cross to the host in Windows-1251 and are UTF-8 on this
 * side.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/HostCallbacks.h"

namespace Korvane {
namespace {

std::vector<std::pair<uint8_t, std::string>> Logged;

void RecordLog(uint8_t Level, const char* Text)
{
    Logged.emplace_back(Level, Text);
}

Variant AnswerName(int32_t Id, int32_t Index)
{
    if (Id == 91)
        return Variant(std::string("\xD0\xE5\xE7") + std::to_string(Index));  // "Рез" in Windows-1251
    throw std::runtime_error("unknown id");
}

TEST(HostCallbacks, HostLogSendsWindows1251AndIsSilentWhileUnset)
{
    // Logged outlives a single test, so it is emptied first.
    Logged.clear();
    SetHostLog(nullptr);
    HostLog(3, "Нет связи");
    EXPECT_TRUE(Logged.empty());
    SetHostLog(&RecordLog);
    HostLog(3, "Нет связи");
    SetHostLog(nullptr);
    ASSERT_EQ(Logged.size(), 1u);
    EXPECT_EQ(Logged[0].first, 3);
    EXPECT_EQ(Logged[0].second, "\xCD\xE5\xF2 \xF1\xE2\xFF\xE7\xE8");
}

TEST(HostCallbacks, QueriesConvertTextsAndFailClearlyWithoutAFunction)
{
    THostQuery Query;
    EXPECT_FALSE(Query.Assigned());
    EXPECT_THROW(Query.Query(79, 0), EHostQueryMissing);
    Query.Set(&AnswerName);
    EXPECT_EQ(Query.String(91, 2), "Рез2");
    // The same answer is the text "Рез2", which cannot be read as a number.
    EXPECT_THROW(Query.Integer(91, 2), EVariantError);
    // Id 5 makes AnswerName throw, and that exception must reach the caller.
    EXPECT_THROW(Query.Query(5, 0), std::runtime_error);
}

} // namespace
} // namespace Korvane
