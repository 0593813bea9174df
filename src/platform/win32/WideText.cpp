/*
 * Converts text between UTF-8 and UTF-16 and turns system error codes into UTF-8 messages. Both
 * conversions call the API twice, once for the size and once to fill a string of exactly that
 * size; SystemMessage sends its trimmed wide text through Narrow.
 */
#include "WideText.h"

namespace Korvane::Win32 {

std::wstring Widen(std::string_view Utf8)
{
    // The API rejects a zero length, so empty text returns before the call.
    if (Utf8.empty())
        return {};
    // With an explicit length no terminator is needed or counted: "é" gives 2 bytes in, Size 1.
    int Size = ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), nullptr, 0);
    std::wstring Wide(static_cast<std::size_t>(Size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), Wide.data(), Size);
    return Wide;
}

std::string Narrow(std::wstring_view Wide)
{
    if (Wide.empty())
        return {};
    int Size = ::WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), nullptr, 0, nullptr, nullptr);
    std::string Utf8(static_cast<std::size_t>(Size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), Utf8.data(), Size, nullptr, nullptr);
    return Utf8;
}

std::string SystemMessage(DWORD Code)
{
    wchar_t* Buffer = nullptr;
    DWORD Length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, Code,
        0, reinterpret_cast<wchar_t*>(&Buffer), 0, nullptr);
    std::wstring Text = Length != 0 && Buffer != nullptr ? std::wstring(Buffer, Length) : std::wstring();
    // Text already holds its own copy here.
    if (Buffer != nullptr)
        ::LocalFree(Buffer);
    while (!Text.empty() && (Text.back() == L'\n' || Text.back() == L'\r' || Text.back() == L' '))
        Text.pop_back();
    if (Text.empty())
        return "error " + std::to_string(Code);
    return Narrow(Text);
}

} // namespace Korvane::Win32
