/*
 * These tests check how the panel loads its settings from cnf.INI and how SaveSettings writes them
 * back. Where a test needs a file, it writes it before constructing a TProbe, because construction
 * is what reads the settings. ShieldKeys then parses the saved section by itself, so loading and
 * saving are not checked against each other's mistakes. The last two tests make the load fail and
 * expect default values together with a save that throws, which keeps the existing file from being
 * replaced.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "journal/Logger.h"
#include "panel/ShieldState.h"
#include "platform/FileSystem.h"
#include "support/Sandbox.h"
#include "support/TempDir.h"

namespace Korvane {
namespace {

using Korvane::Test::ReadBytes;
using Korvane::Test::WriteBytes;

// Opens the members that the settings carry.
class TProbe : public TShieldThread {
public:
    using TShieldThread::ShieldNC;
    using TShieldThread::ShieldSilo;
    using TShieldThread::ShieldSN;
    using TShieldThread::ShieldSSlivN;
};

class ShieldSettings : public ::testing::Test {
protected:
    std::string IniPath() const { return Dir.File("cnf.INI"); }

    // Key -> value of the lines in the section [Shield].
    std::map<std::string, std::string> ShieldKeys() const
    {
        std::map<std::string, std::string> Keys;
        std::istringstream In(ReadBytes(IniPath()));
        std::string Line;
        bool Inside = false;
        while (std::getline(In, Line)) {
            // getline splits at LF only. Without dropping the CR, "[Shield]\r" would not match the
            // section name and each value would end in a CR.
            if (!Line.empty() && Line.back() == '\r')
                Line.pop_back();
            // Any other section header ends the collecting, so keys of the host's sections are not
            // counted.
            if (!Line.empty() && Line.front() == '[')
                Inside = Line == "[Shield]";
            else if (Inside && Line.find('=') != std::string::npos)
                Keys[Line.substr(0, Line.find('='))] = Line.substr(Line.find('=') + 1);
        }
        return Keys;
    }

    Korvane::Test::TSandboxDir Dir;
};

TEST_F(ShieldSettings, WithoutAFileTheDefaultsHoldAndAllKeysAreWritten)
{
    TProbe Panel;
    for (std::size_t I = 0; I < 32; ++I) {
        EXPECT_TRUE(Panel.ShieldSilo[I]);
        EXPECT_EQ(Panel.GetPostUnit(static_cast<uint8_t>(I)), 1);
    }
    EXPECT_EQ(Panel.ShieldSN, 1);
    EXPECT_EQ(Panel.ShieldSSlivN, 1);
    EXPECT_EQ(Panel.ShieldNC, 1);

    Panel.SaveSettings();
    std::map<std::string, std::string> Keys = ShieldKeys();
    // 32 ShieldSilo keys, 32 ShieldTN keys and 3 single ones make 67, so a surplus key fails too.
    EXPECT_EQ(Keys.size(), 67u);
    for (std::size_t I = 0; I < 32; ++I) {
        EXPECT_EQ(Keys["ShieldSilo" + std::to_string(I)], "1");
        EXPECT_EQ(Keys["ShieldTN" + std::to_string(I)], "1");
    }
    EXPECT_EQ(Keys["ShieldSN"], "1");
    EXPECT_EQ(Keys["ShieldSSlivN"], "1");
    EXPECT_EQ(Keys["ShieldNC"], "1");
}

TEST_F(ShieldSettings, ValuesAreReadAndWrittenBackByTheirRules)
{
    struct TCase {
        const char* Line;
        const char* Key;
        const char* Saved;
    };
    const TCase Cases[] = {
        {"ShieldSN=-3", "ShieldSN", "3"},          // saved as the plain unit
        {"ShieldSSlivN=-2", "ShieldSSlivN", "2"},
        {"ShieldTN5=260", "ShieldTN5", "4"},       // low 8 bits
        {"ShieldTN3=abc", "ShieldTN3", "1"},       // unreadable: the default
        {"ShieldSilo2=0", "ShieldSilo2", "0"},
        {"ShieldSilo2=7", "ShieldSilo2", "1"},
        {"ShieldSilo2=256", "ShieldSilo2", "1"},   // the whole number counts, not its low byte
        {"ShieldNC=513", "ShieldNC", "1"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Line);
        WriteBytes(IniPath(), std::string("[Shield]\r\n") + Case.Line + "\r\n");
        TProbe Panel;
        Panel.SaveSettings();
        // operator[] gives an empty string for a missing key, so a key that was not saved fails
        // here as well.
        EXPECT_EQ(ShieldKeys()[Case.Key], Case.Saved);
    }
    WriteBytes(IniPath(), "[Shield]\nShieldTN5=260\nShieldSN=-3\nShieldSilo2=0\n");
    TProbe Panel;
    EXPECT_EQ(Panel.GetPostUnit(5), 4);
    // Loading keeps the sign; only the saved text drops it.
    EXPECT_EQ(Panel.ShieldSN, -3);
    EXPECT_FALSE(Panel.ShieldSilo[2]);
    EXPECT_TRUE(Panel.ShieldSilo[3]);
}

TEST_F(ShieldSettings, TheHostsSectionsStayByteForByte)
{
    const std::string Host = "; host settings\r\n[Main]\r\nName = Station 7 ; kept\r\n\r\n";
    const std::string Tail = "[Zeta]\r\nx=1\r\n";
    WriteBytes(IniPath(), Host + "[Shield]\r\nShieldTN0=2\r\n" + Tail);
    TProbe Panel;
    EXPECT_EQ(Panel.GetPostUnit(0), 2);
    Panel.SetPostUnit(0, 3);
    Panel.SaveSettings();
    std::string After = ReadBytes(IniPath());
    EXPECT_EQ(After.substr(0, Host.size()), Host);
    EXPECT_EQ(After.substr(After.size() - Tail.size()), Tail);
    EXPECT_EQ(ShieldKeys()["ShieldTN0"], "3");
    // The file held one key of the section, yet saving writes the full set.
    EXPECT_EQ(ShieldKeys().size(), 67u);
}

TEST_F(ShieldSettings, AFileAboveTheReadLimitGivesTheDefaultsIsJournalledAndIsNotOverwritten)
{
    // Valid settings, then zeros up to one byte past the limit (a sparse file).
    WriteBytes(IniPath(), "[Shield]\r\nShieldTN0=3\r\n");
    std::filesystem::resize_file(IniPath(), FileSystem::MaxReadFileSize + 1);
    // The journal must be open before the panel is constructed, since the message about the file
    // is written during construction.
    InitJournal(Dir.File("journal.log"));
    TProbe Panel;
    CloseJournal();
    // The file starts with a valid ShieldTN0=3, so a 1 here shows that the readable beginning was
    // not used either.
    EXPECT_EQ(Panel.GetPostUnit(0), 1);
    EXPECT_NE(ReadBytes(Dir.File("journal.log")).find("too large to read"), std::string::npos);
    EXPECT_THROW(Panel.SaveSettings(), std::exception);
    EXPECT_EQ(std::filesystem::file_size(IniPath()), FileSystem::MaxReadFileSize + 1);
}

TEST_F(ShieldSettings, AFileThatCannotBeReadGivesTheDefaultsAndIsNotOverwritten)
{
    // A folder in the file's place exists but cannot be read as a file.
    ASSERT_TRUE(FileSystem::CreateDirectories(IniPath()));
    TProbe Panel;
    // Construction itself must not throw; the failure surfaces only when saving.
    EXPECT_EQ(Panel.GetPostUnit(0), 1);
    EXPECT_THROW(Panel.SaveSettings(), std::exception);
}

} // namespace
} // namespace Korvane
