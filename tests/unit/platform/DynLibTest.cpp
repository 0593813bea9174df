/*
 * Loads real modules from the test binaries' folder and checks both outcomes of a load: a good
 * library yields its driver entry, while a bad one yields no entry and leaves a text for the
 * caller.
 */
#include <gtest/gtest.h>

#include "korvane/Driver.h"
#include "korvane/DynLib.h"
#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace Korvane {
namespace {

std::string Fixture(const std::string& Name)
{
    return FileSystem::Join(Korvane::Test::BinDir(), Name + KORVANE_TEST_MODULE_SUFFIX);
}

TEST(DynLib, LoadsALibraryAndFindsItsEntry)
{
    TDynLib Library;
    ASSERT_TRUE(Library.Load(Fixture("TestDriverNull"))) << Library.ErrorText();
    EXPECT_NE(Library.FindEntry(DriverEntryName), nullptr);
    // An unknown name gives null and no exception, and an error text must be present afterwards.
    EXPECT_EQ(Library.FindEntry("NoSuchEntry"), nullptr);
    EXPECT_FALSE(Library.ErrorText().empty());
    Library.Unload();
    EXPECT_FALSE(Library.Loaded());
}

TEST(DynLib, FailuresCarryThePlatformsText)
{
    struct TCase {
        const char* What;
        std::string Path;
    };
    const TCase Cases[] = {
        {"missing file", Fixture("NoSuchLibrary")},
        {"not a library", Fixture("NotALibrary")},
    };
    for (const TCase& Case : Cases) {
        TDynLib Library;
        EXPECT_FALSE(Library.Load(Case.Path)) << Case.What;
        EXPECT_FALSE(Library.ErrorText().empty()) << Case.What;
        // A lookup after a failed load has to give null too, without crashing.
        EXPECT_EQ(Library.FindEntry(DriverEntryName), nullptr) << Case.What;
    }
}

} // namespace
} // namespace Korvane
