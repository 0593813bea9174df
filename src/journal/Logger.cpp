// The journal; see Logger.h.
#include "journal/Logger.h"

#include <cstdio>
#include <iterator>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "korvane/Clock.h"
#include "platform/Codepage.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Utf8.h"

namespace Korvane {

namespace {

// A name of up to this many characters is an extension, not a path.
constexpr std::size_t MaxExtensionLength = 10;
// Older files: FileName.0 (newest) up to FileName.10 (oldest).
constexpr int OldestOldFile = 10;
constexpr std::string_view OpenErrorPrefix = "Ошибка открытия файла:";
constexpr std::string_view LineEnd = "\r\n";
constexpr char LevelChars[] = "-+?!#$^";
constexpr char UnknownLevelChar = '*';

struct TJournal {
    std::mutex Lock;  // serialises all file work
    std::string FileName;
    std::deque<std::string> PendingLines;  // UTF-8 texts written ahead of the next line
    bool FirstOpen = true;                 // per process, not per InitJournal
    uint64_t Limit = RotateLimit;
};

// Destroyed when the library is unloaded, which ends the journal; every poll thread has
// ended by then, because the host destroys its panel objects first.
TJournal& Journal()
{
    static TJournal Instance;
    return Instance;
}

char LevelChar(uint8_t Level)
{
    return Level < sizeof LevelChars - 1 ? LevelChars[Level] : UnknownLevelChar;
}

// The extension is everything from the last dot of the file name on; a name without one
// simply gets Extension appended.
std::string ReplaceExtension(const std::string& Path, const std::string& Extension)
{
    const char Separators[] = {'/', FileSystem::Separator(), '\0'};
    const std::size_t LastSeparator = Path.find_last_of(Separators);
    const std::size_t NameStart = LastSeparator == std::string::npos ? 0 : LastSeparator + 1;
    const std::size_t Dot = Path.rfind('.');
    if (Dot == std::string::npos || Dot < NameStart)
        return Path + Extension;
    return Path.substr(0, Dot) + Extension;
}

// "dd.mm.yy hh:mm:ss"
constexpr std::size_t TimestampLength = 17;

// The timestamp's fields in two digits each; a field outside 0..99, which no clock gives,
// is written as printf's "%02d" would.
std::size_t WriteTimestamp(const TLocalTime& T, char* Out, std::size_t Room)
{
    const int Fields[] = {T.Day, T.Month, T.Year % 100, T.Hour, T.Minute, T.Second};
    for (int Field : Fields)
        if (Field < 0 || Field > 99)
            return static_cast<std::size_t>(std::snprintf(Out, Room, "%02d.%02d.%02d %02d:%02d:%02d", T.Day,
                                                          T.Month, T.Year % 100, T.Hour, T.Minute, T.Second));
    constexpr char Separators[] = {'.', '.', ' ', ':', ':'};
    char* Next = Out;
    for (std::size_t I = 0; I < std::size(Fields); ++I) {
        if (I > 0)
            *Next++ = Separators[I - 1];
        *Next++ = static_cast<char>('0' + Fields[I] / 10);
        *Next++ = static_cast<char>('0' + Fields[I] % 10);
    }
    return TimestampLength;
}

// A journal line in the file's bytes, in one buffer so that it reaches the file in a single
// write: the level's marker, a blank, the timestamp, the empty tag, the text in Windows-1251
// (never longer than its UTF-8) and CR LF. A text of up to StackText bytes needs no heap.
class TJournalLine {
public:
    TJournalLine(uint8_t Level, const TLocalTime& Time, std::string_view Text)
    {
        if (Text.size() > StackText) {
            Heap.resize(HeadRoom + Text.size() + LineEnd.size());
            Line = Heap.data();
        }
        constexpr std::string_view Tag = " [] ";
        Line[0] = LevelChar(Level);
        Line[1] = ' ';
        Length = 2 + WriteTimestamp(Time, Line + 2, HeadRoom - 2 - Tag.size());
        Length += Tag.copy(Line + Length, Tag.size());
        Length += Codepage::ToCp1251(Text, Line + Length);
        Length += LineEnd.copy(Line + Length, LineEnd.size());
    }
    TJournalLine(const TJournalLine&) = delete;
    TJournalLine& operator=(const TJournalLine&) = delete;

    std::string_view Bytes() const { return {Line, Length}; }

private:
    static constexpr std::size_t StackText = 400;
    // The marker, the blank, a timestamp of any six int fields and the tag.
    static constexpr std::size_t HeadRoom = 96;

    char Stack[HeadRoom + StackText + LineEnd.size()];
    std::string Heap;
    char* Line = Stack;
    std::size_t Length = 0;
};

// One buffer per line, so that each line reaches the file in a single write.
std::string FileLine(std::string_view Utf8)
{
    std::string Line = Codepage::ToCp1251(Utf8);
    Line += LineEnd;
    return Line;
}

void RotateJournal(const std::string& FileName)
{
    auto OldFile = [&](int N) { return FileName + '.' + std::to_string(N); };
    // Each step may fail on its own (a file held by another program); the others still run.
    if (FileSystem::Exists(OldFile(OldestOldFile)))
        FileSystem::Remove(OldFile(OldestOldFile));
    for (int N = OldestOldFile - 1; N >= 0; --N)
        FileSystem::Rename(OldFile(N), OldFile(N + 1));
    FileSystem::Rename(FileName, OldFile(0));
}

} // namespace

void InitJournal(const std::string& Name)
{
    try {
        std::string FileName;
        if (Utf8::Length(Name) <= MaxExtensionLength) {
            FileName = ReplaceExtension(Paths::HostExecutable(), Name);
        } else {
            FileName = Name;
            // A failure shows later: the create fails and the journal falls silent.
            FileSystem::CreateDirectories(FileSystem::DirectoryOf(Name));
        }
        TJournal& J = Journal();
        std::lock_guard Guard(J.Lock);
        J.FileName = std::move(FileName);
    } catch (...) {
        // The journal never disturbs its caller; without a name it writes nothing.
    }
}

void WriteJournal(uint8_t Level, const std::string& Text)
{
    try {
        // Built before taking the lock; timestamps may therefore land slightly out of order.
        const TJournalLine Line(Level, Clock::LocalNow(), Text);
        const std::string_view Bytes = Line.Bytes();

        TJournal& J = Journal();
        std::lock_guard Guard(J.Lock);
        if (J.FileName.empty())
            return;
        // The size comes with the open, so a line costs no look at the path besides it; a
        // full file is closed, rotated away and the line goes to a new one.
        std::string Error;
        std::unique_ptr<TAppendFile> File = TAppendFile::OpenExisting(J.FileName, Error);
        if (File && File->Size() > J.Limit) {
            File.reset();
            RotateJournal(J.FileName);
            File = TAppendFile::OpenExisting(J.FileName, Error);
        }
        if (!File) {
            J.PendingLines.push_back(std::string(OpenErrorPrefix) + Error);
            // Opens an existing file as it is: a file that exists but would not open is
            // never wiped.
            File = TAppendFile::OpenOrCreate(J.FileName, Error);
            if (!File) {
                J.FileName.clear();
                J.PendingLines.clear();
                return;
            }
        }
        // A failed write abandons the rest of the call; unwritten pending lines wait.
        if (J.FirstOpen) {
            if (!File->Write(LineEnd))
                return;
            J.FirstOpen = false;
        }
        while (!J.PendingLines.empty()) {
            if (!File->Write(FileLine(J.PendingLines.front())))
                return;
            J.PendingLines.pop_front();
        }
        File->Write(Bytes);
    } catch (...) {
        // The journal never raises, not even for a lack of memory; the line is lost.
    }
}

void CloseJournal()
{
    TJournal& J = Journal();
    std::lock_guard Guard(J.Lock);
    J.FileName.clear();
}

std::string JournalFileName()
{
    TJournal& J = Journal();
    std::lock_guard Guard(J.Lock);
    return J.FileName;
}

std::vector<std::string> JournalPendingLines()
{
    TJournal& J = Journal();
    std::lock_guard Guard(J.Lock);
    return {J.PendingLines.begin(), J.PendingLines.end()};
}

void SetJournalRotateLimitForTests(uint64_t Limit)
{
    TJournal& J = Journal();
    std::lock_guard Guard(J.Lock);
    J.Limit = Limit == 0 ? RotateLimit : Limit;
}

void ResetJournalFirstOpenForTests()
{
    TJournal& J = Journal();
    std::lock_guard Guard(J.Lock);
    J.FirstOpen = true;
}

} // namespace Korvane
