// The RX library's form-state storage: named properties of a form's components kept in a
// small INI file from one run of the host to the next.
//
// A stored property is "Component.Property" (a component the form owns, by name) or
// "Property" (the form itself), with the property names the controls read and write as
// text (TControl::ReadProperty): ItemIndex, Checked, StateOn, Text, Left, Top, ... They are
// kept under the section IniSection (by default the form's name) with the path as the key.
// While Active, the storage restores them when its form is first shown (before OnShow)
// and saves them whenever the form is hidden after that, and when the form goes while
// shown. A property missing from the file keeps its design value; a component or a
// property the form does not have is passed over. Errors of the file are EIniFileError.
#pragma once

#include <string>
#include <vector>

#include "korvane/Controls.h"

namespace Korvane {

class TCustomForm;

class KORVANE_RTL_API TFormStorage : public TComponent {
public:
    // Owner is the form whose components it names.
    explicit TFormStorage(TComponent* Owner);
    ~TFormStorage() override;
    const char* ClassName() const override;

    // "KorvaneForms.ini" beside the settings file, in the Windows directory.
    static std::string DefaultFileName();

    const std::string& IniFileName() const { return IniFileName_; }
    void SetIniFileName(const std::string& Value);
    // Empty: the owner's name.
    const std::string& IniSection() const { return IniSection_; }
    void SetIniSection(const std::string& Value);
    const std::vector<std::string>& StoredProps() const { return StoredProps_; }
    void SetStoredProps(const std::vector<std::string>& Value);
    bool Active() const { return Active_; }
    void SetActive(bool Value);

    void SaveProps();
    void RestoreProps();
    bool Restored() const { return Restored_; }

private:
    std::string Section() const;
    TControl* Target(const std::string& Path, std::string& Property) const;
    // Told by the form.
    void FormShown();
    void FormHidden();

    std::string IniFileName_;
    std::string IniSection_;
    std::vector<std::string> StoredProps_;
    bool Active_ = true;
    bool Restored_ = false;

    friend class TCustomForm;
};

} // namespace Korvane
