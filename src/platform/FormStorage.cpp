/*
 * Keeps chosen properties of an owner and its components in an INI file from one showing to the
 * next. Each entry of StoredProps_ is both the path to a property and its key in the file.
 * FormShown restores once, and FormHidden saves only after a restore has begun, so Restored_ ties
 * the two together.
 */
#include "korvane/FormStorage.h"

#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

namespace Korvane {

TFormStorage::TFormStorage(TComponent* Owner) : TComponent(Owner), IniFileName_(DefaultFileName())
{
    Announce();
}

TFormStorage::~TFormStorage() = default;

const char* TFormStorage::ClassName() const
{
    return "TFormStorage";
}

std::string TFormStorage::DefaultFileName()
{
    return FileSystem::Join(Paths::WindowsDirectory(), "KorvaneForms.ini");
}

void TFormStorage::SetIniFileName(const std::string& Value)
{
    CheckUiThread();
    IniFileName_ = Value;
}

void TFormStorage::SetIniSection(const std::string& Value)
{
    CheckUiThread();
    IniSection_ = Value;
}

void TFormStorage::SetStoredProps(const std::vector<std::string>& Value)
{
    CheckUiThread();
    StoredProps_ = Value;
}

void TFormStorage::SetActive(bool Value)
{
    CheckUiThread();
    Active_ = Value;
}

// An explicit section wins, then the owner's name, then the owner's class name. Two unnamed owners
// of one class therefore share a section if they use the same file.
std::string TFormStorage::Section() const
{
    if (!IniSection_.empty())
        return IniSection_;
    if (Owner() == nullptr)
        return ClassName();
    return Owner()->Name().empty() ? Owner()->ClassName() : Owner()->Name();
}

// "Edit1.Text" yields the owner's component Edit1 and the property Text, while "Width" means the
// owner itself. Only the first dot splits the path, and the result is null when the component is
// missing or is no control.
TControl* TFormStorage::Target(const std::string& Path, std::string& Property) const
{
    if (Owner() == nullptr)
        return nullptr;
    const std::size_t Dot = Path.find('.');
    if (Dot == std::string::npos) {
        Property = Path;
        return dynamic_cast<TControl*>(Owner());
    }
    Property = Path.substr(Dot + 1);
    return dynamic_cast<TControl*>(Owner()->FindComponent(Path.substr(0, Dot)));
}

void TFormStorage::SaveProps()
{
    CheckUiThread();
    TIniFile File(IniFileName_);
    const std::string Name = Section();
    for (const std::string& Path : StoredProps_) {
        std::string Property;
        std::string Value;
        if (TControl* Control = Target(Path, Property); Control != nullptr && Control->ReadProperty(Property, Value))
            File.WriteString(Name, Path, Value);
    }
    File.UpdateFile();
}

void TFormStorage::RestoreProps()
{
    CheckUiThread();
    const TIniFile File(IniFileName_);
    const std::string Name = Section();
    // An unreadable file has already thrown above, which leaves this false and keeps FormHidden
    // from saving over stored values that were never loaded.
    Restored_ = true;
    for (const std::string& Path : StoredProps_) {
        std::string Property;
        TControl* Control = Target(Path, Property);
        if (Control != nullptr && File.ValueExists(Name, Path))
            Control->WriteProperty(Property, File.ReadString(Name, Path, ""));
    }
}

void TFormStorage::FormShown()
{
    if (Active_ && !Restored_)
        RestoreProps();
}

void TFormStorage::FormHidden()
{
    if (Active_ && Restored_)
        SaveProps();
}

} // namespace Korvane
