// For the unit tests of the panel and the storage control, which link those units
// themselves: what a test object reports goes to a journal of the test's and a host log
// record, and its panel driver is the scripted one.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/DriverLink.h"
#include "host/HostCallbacks.h"
#include "journal/Logger.h"
#include "support/HostLogTexts.h"
#include "support/JournalLines.h"
#include "support/Sandbox.h"
#include "support/ScriptedDriverLibrary.h"

namespace Korvane::Test {

// While it lives, the journal is written to JournalPath and HostLog reaches THostLogTexts,
// which starts empty. Made after the object under test, it leaves out what its
// construction reported.
class TReportHooks {
public:
    explicit TReportHooks(const std::string& JournalPath) : Journal(JournalPath)
    {
        InitJournal(JournalPath);
        THostLogTexts::Clear();
        SetHostLog(&THostLogTexts::Callback);
    }
    ~TReportHooks()
    {
        SetHostLog(nullptr);
        CloseJournal();
    }
    TReportHooks(const TReportHooks&) = delete;
    TReportHooks& operator=(const TReportHooks&) = delete;

    // Journal lines and host messages since the previous call.
    std::vector<TJournalLine> NewJournal() { return Journal.TakeNew(); }
    static std::vector<THostLogText> NewHostLog() { return THostLogTexts::Take(); }

private:
    TJournalTail Journal;
};

// Swaps whatever driver the panel found for the scripted one, on port 1.
inline TDriverLink::TOpenResult OpenScriptedDriver(TDriverLink& Link)
{
    Link.Close();
    return Link.Open(ScriptedDriverPath(), 1, nullptr);
}

// Tests on one panel probe (a TShieldThread that makes public what they use), made in
// a sandbox where it finds no driver of its own: each test hands it the scripted one,
// with a fresh script, and holds the library for as long as it runs.
template <class TPanelProbe>
class TScriptedPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(OpenScriptedDriver(Panel.PanelDriver), TDriverLink::TOpenResult::Opened);
        Script->Reset();
    }

    TSandboxDir Dir;
    TScriptedDriverLibrary Library;
    TScriptedDriverControl* Script = &Library.Control();
    TPanelProbe Panel;
};

} // namespace Korvane::Test
