// The alarm display: mode texts on the host's labels, the grid of alarm texts on the
// alarm panel, and the reports of raised and cleared alarms.
//
// Every control is touched on the UI thread only: the host calls SetAlarmPanel and
// SetStateLabels there, ShowAlarmChanges reaches it through Synchronize, and the poll
// thread hands its label and link-text changes over through the Post operations.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "korvane/Driver.h"
#include "panel/AlarmTable.h"

namespace Korvane {

class TComponent;
class TControl;
class TWinControl;

// One text per mode code; a non-empty one replaces the built-in text.
using TModeTexts = std::array<std::string, 256>;
// Where the display reports: the host's log, or a record in tests.
using THostLogSink = std::function<void(uint8_t Level, const std::string& Text)>;

// What the panel objects of one process share: the host shows one alarm panel and one
// pair of state labels, and the texts of every object take their places from one layout
// counter. The panel object uses ProcessDisplayState(); a test makes a fresh one.
class TDisplayState {
public:
    TDisplayState();
    ~TDisplayState();
    TDisplayState(const TDisplayState&) = delete;
    TDisplayState& operator=(const TDisplayState&) = delete;

    TWinControl* AlarmPanel = nullptr;           // UI thread
    std::atomic<TControl*> StateLabel1{nullptr}; // set on the UI thread, looked at by the poll thread
    std::atomic<TControl*> StateLabel2{nullptr};
    int NextAlarmPosition = 1;                   // UI thread; only grows
    // Counts every change of the controls above and of the alarm texts (taken, handed
    // back, destroyed): what the poll thread handed over is shown again after one.
    std::atomic<unsigned> Generation{0};

    // Forgets the control (the panel or a label) when the host destroys it.
    void Watch(TComponent* Control);

private:
    class TReferences;
    std::unique_ptr<TReferences> References;
};

TDisplayState& ProcessDisplayState();

class TAlarmDisplay {
public:
    static constexpr std::size_t AlarmCount = AlarmTable::Count;
    static constexpr uint8_t LinkText1 = 120;
    static constexpr uint8_t LinkText2 = 121;

    // The text of the first queued mode command, empty when none is queued.
    using TFirstCommand = std::function<std::string()>;

    // ModeTexts is read, never written, and must outlive the display.
    TAlarmDisplay(TDisplayState& State, const TModeTexts& ModeTexts, TFirstCommand FirstCommand, THostLogSink Log);
    ~TAlarmDisplay();
    TAlarmDisplay(const TAlarmDisplay&) = delete;
    TAlarmDisplay& operator=(const TAlarmDisplay&) = delete;

    // Any thread; the text lives as long as the display.
    const std::string& GetModeText(uint8_t Code) const;

    // UI thread. The mode texts of bytes 0 and 1 of Block go to whichever control is a
    // text control.
    void ShowModeTexts(const TStateBlock32& Block, TControl* Control1, TControl* Control2) const;
    void SetAlarmText(uint8_t Index, bool Active);
    // LoadAlarmTable refills the alarm table between taking the panel and laying out.
    void SetAlarmPanel(TWinControl* Panel, const std::function<void()>& LoadAlarmTable);
    void SetStateLabels(TControl* Label1, TControl* Label2);
    // Shows and reports the alarm bits that differ between Prev and Block; a driver of
    // version 1.1 or older (Version in hundredths) has alarm bytes 8..15 only.
    void ShowAlarmChanges(int32_t Version, const TStateBlock32& Block, const TStateBlock32& Prev);

    // Poll thread: hand the state labels and the link texts over to the UI thread, where
    // the newest texts of a group win. A failure there is reported, not thrown. Texts
    // that the UI thread has shown already, on the controls as they still are, are not
    // handed over again: a poll that changes nothing costs the UI thread nothing.
    void PostStateLabels(const std::string& Text1, const std::string& Text2);
    void PostLinkTexts(const std::string& Text1, const std::string& Text2);
    void PostLinkLost();
    // Drops what was handed over and has not run yet; nothing runs after it.
    void CancelPending();

    // Per panel object, UI thread: the layout position of each text (0 = not created yet)
    // and the control that shows it (null once the host destroyed it).
    std::array<uint8_t, AlarmCount> AlarmPositions{};
    std::array<TControl*, AlarmCount> AlarmTexts{};

private:
    class TTextWatch;

    // Runs a display step of the link texts; its failure is reported and goes no further.
    // True when the step ran through.
    bool GuardDisplay(const std::function<void()>& Step) const;

    // What the poll thread last handed over of one group, and whether the UI thread has
    // shown it since.
    struct THandOver {
        std::string Text1, Text2;  // poll thread
        unsigned Generation = 0;   // poll thread: of the display state when handed over
        bool Posted = false;       // poll thread
        std::atomic<bool> Shown{false};
    };
    // True when Group needs no new hand-over for these texts; otherwise records them.
    bool AlreadyShown(THandOver& Group, const std::string& Text1, const std::string& Text2) const;

    TDisplayState& State;
    const TModeTexts& ModeTexts;
    TFirstCommand FirstCommand;
    THostLogSink Log;
    std::unique_ptr<TTextWatch> TextWatch;
    THandOver Labels;
    THandOver Links;
};

} // namespace Korvane
