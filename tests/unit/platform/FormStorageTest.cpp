/*
 * Checks that chosen properties of a form survive from one run of a program to the next through an
 * INI file. A small window carries the storage component, and a run is played by building the
 * window, showing it modally, acting on it and closing it with Esc. Values are read back when the
 * form is first shown and written when it hides or is destroyed while shown. A shared log records
 * the handlers' order, which is how the tests see when restoring takes place.
 */
#include "korvane/FormStorage.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvane/Application.h"
#include "korvane/Forms.h"
#include "platform/IniFile.h"
#include "korvane/StdControls.h"
#include "support/TempDir.h"

namespace Korvane {
namespace {

using TStrings = std::vector<std::string>;

// The three remembered settings of the operator window.
class TPanelWindow : public TForm {
public:
    // Log is kept by reference in the handlers, so it has to outlive the window.
    TPanelWindow(const std::string& File, TStrings& Log) : TForm(nullptr)
    {
        SetName("ShieldFrm");
        RegMode = Add<TRadioGroup>("RegMode");
        RegMode->SetItems({"Рабочий", "Ожидание", "Выдача СУГ", "Прием СУГ", "Авар. слив в АЦ", "Авар. слив в ТРК", "Ручной"});
        RegMode->OnClick = [this, &Log](TObject*) { Log.push_back("RegModeClick " + std::to_string(RegMode->ItemIndex())); };
        InnerSound = Add<TCheckBox>("InnerSound");
        OuterSound = Add<TCheckBox>("OuterSound");
        Cancel = Add<TButton>("Button1");
        Cancel->SetCancel(true);
        Cancel->SetModalResult(mrCancel);
        Storage = new TFormStorage(this);
        Storage->SetName("FormStorage1");
        Storage->SetIniFileName(File);
        Storage->SetStoredProps({"RegMode.ItemIndex", "OuterSound.Checked", "InnerSound.Checked"});
        // Logs the state as the form's own handler finds it, so restored values show up here only
        // if restoring came first.
        OnShow = [this, &Log](TObject*) {
            Log.push_back("FormShow " + std::to_string(RegMode->ItemIndex()) + (InnerSound->Checked() ? " inner" : "") +
                          (OuterSound->Checked() ? " outer" : ""));
        };
    }

    // The name set here is the first half of a stored path, as in RegMode.ItemIndex, so a renamed
    // control no longer matches its saved value.
    template <typename T>
    T* Add(const char* Name)
    {
        auto* Control = new T(this);
        Control->SetName(Name);
        Control->SetParent(this);
        return Control;
    }

    // Shown modally: Act runs as the operator's action, then Esc closes it.
    void Run(std::function<void()> Act)
    {
        // Posted beforehand because ShowModal does not return until the form closes; its loop then
        // runs this work. Esc presses Button1, whose modal result ends the loop.
        Application().Post([this, Act] {
            Act();
            PressKey(vkEscape);
        });
        ShowModal();
    }

    TRadioGroup* RegMode;
    TCheckBox* InnerSound;
    TCheckBox* OuterSound;
    TButton* Cancel;
    TFormStorage* Storage;
};

class ControlsFormStorage : public ::testing::Test {
protected:
    void SetUp() override { Application().BindMainThread(); }

    Korvane::Test::TTempDir Dir;
    // Initialised from Dir, so it must stay declared after it.
    std::string File = Dir.File("KorvaneForms.ini");
    TStrings Log;
};

TEST_F(ControlsFormStorage, TheChoicesOfOneRunComeBackInTheNext)
{
    {
        TPanelWindow Window(File, Log);
        Window.Run([&] {
            Window.RegMode->PickItem(3);
            Window.OuterSound->Click();
        });
    }
    // No file exists yet, so the form shows with its design value of -1. The check box click
    // leaves no entry because it has no handler.
    EXPECT_EQ(Log, (TStrings{"FormShow -1", "RegModeClick 3"}));
    const TIniFile Written(File);
    EXPECT_EQ(Written.ReadString("ShieldFrm", "RegMode.ItemIndex", "?"), "3");
    EXPECT_EQ(Written.ReadString("ShieldFrm", "OuterSound.Checked", "?"), "1");
    EXPECT_EQ(Written.ReadString("ShieldFrm", "InnerSound.Checked", "?"), "0");

    // The next run: restored before the form's own OnShow, through the setters (so the
    // radio group's handler runs as it does on the platform).
    Log.clear();
    TPanelWindow Window(File, Log);
    // Building the window restores nothing; that waits until it is shown.
    EXPECT_EQ(Window.RegMode->ItemIndex(), -1);
    Window.Run([&] { Window.InnerSound->Click(); });
    EXPECT_EQ(Log, (TStrings{"RegModeClick 3", "FormShow 3 outer"}));
    // Shown again in the same run: not restored again, and saved on every hide.
    Log.clear();
    Window.Run([&] { Window.RegMode->PickItem(0); });
    // The inner box is still ticked from the previous showing, and no "RegModeClick 3" comes
    // first, which is the sign that the file was not read again.
    EXPECT_EQ(Log, (TStrings{"FormShow 3 inner outer", "RegModeClick 0"}));
    EXPECT_EQ(TIniFile(File).ReadString("ShieldFrm", "RegMode.ItemIndex", "?"), "0");
    EXPECT_EQ(TIniFile(File).ReadString("ShieldFrm", "InnerSound.Checked", "?"), "1");
}

TEST_F(ControlsFormStorage, WhatTheFileOrTheFormDoesNotHoldKeepsItsDesignValue)
{
    {
        // Each seeded line is unusable in its own way: an index past the seven items, a text that
        // is not a stored check value, a control that does not exist, and a value in another
        // section.
        TIniFile Seed(File);
        Seed.WriteString("ShieldFrm", "RegMode.ItemIndex", "9");  // past the items
        Seed.WriteString("ShieldFrm", "OuterSound.Checked", "yes");
        Seed.WriteString("ShieldFrm", "Gone.Checked", "1");
        Seed.WriteString("Other", "InnerSound.Checked", "1");
        Seed.UpdateFile();
    }
    TPanelWindow Window(File, Log);
    // Adds paths that fail on the form's side: no control named Gone, and no property named Bogus.
    Window.Storage->SetStoredProps({"RegMode.ItemIndex", "OuterSound.Checked", "InnerSound.Checked", "Gone.Checked",
                                    "OuterSound.Bogus", "Caption"});
    Window.SetCaption("Управление щитом СУГ/ЖМТ");
    Window.Run([] {});
    EXPECT_EQ(Window.RegMode->ItemIndex(), -1);
    EXPECT_FALSE(Window.OuterSound->Checked());
    EXPECT_FALSE(Window.InnerSound->Checked());
    // The form's own property, by a path without a component.
    EXPECT_EQ(TIniFile(File).ReadString("ShieldFrm", "Caption", "?"), "Управление щитом СУГ/ЖМТ");
    // Hiding the form saved the current value over the seeded 9.
    EXPECT_EQ(TIniFile(File).ReadString("ShieldFrm", "RegMode.ItemIndex", "?"), "-1");
}

TEST_F(ControlsFormStorage, AnInactiveStorageLeavesTheFileAloneAndAFormThatGoesShownSaves)
{
    {
        TPanelWindow Window(File, Log);
        // Switched off before showing, so the click below must leave no section in the file.
        Window.Storage->SetActive(false);
        Window.Run([&] { Window.InnerSound->Click(); });
    }
    EXPECT_FALSE(TIniFile(File).SectionExists("ShieldFrm"));
    {
        TPanelWindow Window(File, Log);
        // Replaces the section that otherwise carries the form's name, ShieldFrm.
        Window.Storage->SetIniSection("Shield window");
        Window.Show();
        // The window is then destroyed without being closed, so the save has to come from its
        // destruction.
        Window.InnerSound->Click();
    }
    EXPECT_EQ(TIniFile(File).ReadString("Shield window", "InnerSound.Checked", "?"), "1");
}

} // namespace
} // namespace Korvane
