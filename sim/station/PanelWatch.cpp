/*
 * Turns what happens at the simulated panel and in a journal file into transcript lines.
 * TPanelWatch prints the driver's new writes, then compares the snapshot with the previous one and
 * prints each valve, unit or link change. TJournalTail reads the bytes added to the file since its
 * last look and cuts them into lines. Both send repeatable lines through their own TRepeatFilter,
 * which prints the first of a burst and later a count of the rest. Each works by polling and
 * remembers its position between calls, so an event appears only when Poll next runs.
 */
#include "PanelWatch.h"

#include <cstdio>
#include <fstream>

#include "platform/Codepage.h"
#include "platform/FileSystem.h"

namespace Korvane::Station {

namespace {

std::string Hex(uint64_t Value, int Digits)
{
    // Digits is a minimum width padded with zeros, so Hex(5, 2) gives "05". A 64-bit value needs
    // at most 16 digits, well within the buffer.
    char Buffer[32];
    std::snprintf(Buffer, sizeof Buffer, "%0*llX", Digits, static_cast<unsigned long long>(Value));
    return Buffer;
}

std::string Units(uint8_t Mask)
{
    std::string Text;
    // Bit 0 stands for unit 1, so mask 5 reads "compressor 1, pump 1".
    for (int Unit = 1; Unit <= Sim::AggregateCount; ++Unit)
        if ((Mask >> (Unit - 1) & 1) != 0)
            Text += (Text.empty() ? "" : ", ") + UnitName(Unit);
    return Text.empty() ? "none" : Text;
}

} // namespace

TRepeatFilter::TRepeatFilter(TTranscript& Output, std::string LineSource) : Transcript(Output), Source(std::move(LineSource))
{
}

void TRepeatFilter::Line(TMonoTime Time, const std::string& Key, const std::string& Text)
{
    // Only a burst is counted; a command sent again after a pause is news.
    if (Key == LastKey && Time - LastTime < std::chrono::seconds(1)) {
        ++Repeats;
        // Moving the time forward measures each gap from the previous repeat, not from the first
        // line: equal keys at 0.0, 0.8 and 1.6 s are one burst, printed once with two repeats
        // counted.
        LastTime = Time;
        return;
    }
    // The pending count has to be written before LastTime is replaced, since Flush stamps it with
    // the time of the last repeat.
    Flush();
    LastKey = Key;
    LastTime = Time;
    Transcript.TraceAt(Time, Source, Text);
}

void TRepeatFilter::Flush()
{
    if (Repeats > 0)
        Transcript.TraceAt(LastTime, Source, "(the same " + std::to_string(Repeats) + (Repeats == 1 ? " more time)" : " more times)"));
    // LastKey and LastTime stay as they are, so the same line arriving within a second after a
    // flush is still counted rather than printed again.
    Repeats = 0;
}

std::string UnitName(int Unit)
{
    switch (Unit) {
    case 1:
        return "compressor 1";
    case 2:
        return "compressor 2";
    case 3:
        return "pump 1";
    case 4:
        return "pump 2";
    default:
        return "unit " + std::to_string(Unit);
    }
}

std::string ValveList(uint64_t Mask)
{
    std::string Text;
    for (int Valve = 1; Valve <= Sim::ValveCount; ++Valve)
        if ((Mask >> (Valve - 1) & 1) != 0)
            Text += (Text.empty() ? "" : ", ") + std::to_string(Valve);
    return Text.empty() ? "none" : Text;
}

TPanelWatch::TPanelWatch(TTranscript& Output) : Transcript(Output), Repeats(Output, "panel") {}

void TPanelWatch::Poll(Sim::TShieldSimulator& Simulator, const Sim::TShieldSnapshot& Panel)
{
    for (const Sim::TShieldWrite& Write : Simulator.Writes(NextSequence)) {
        PrintWrite(Write);
        // Moving past each printed write makes the next poll ask from the one after it.
        NextSequence = Write.Sequence + 1;
    }
    // The first snapshot only sets the baseline; otherwise everything already open or running
    // would be reported as a change. Writes are printed even on this first call.
    if (First) {
        First = false;
        ValveOpen = Panel.ValveOpen;
        Running = Panel.AggregateRunning;
        LinkDown = Panel.LinkDown;
        return;
    }
    // Counts still pending belong to writes before this change, so they are printed ahead of it.
    if (Panel.ValveOpen != ValveOpen || Panel.AggregateRunning != Running || Panel.LinkDown != LinkDown)
        Repeats.Flush();
    for (int Valve = 1; Valve <= Sim::ValveCount; ++Valve) {
        // The one is 64 bits wide like the mask; shifting a plain int would be undefined for high
        // valve numbers.
        const uint64_t Bit = uint64_t{1} << (Valve - 1);
        if ((Panel.ValveOpen & Bit) != (ValveOpen & Bit))
            Transcript.TraceAt(Panel.Time, "panel",
                               "valve " + std::to_string(Valve) + ((Panel.ValveOpen & Bit) != 0 ? " open" : " closed"));
    }
    for (int Unit = 1; Unit <= Sim::AggregateCount; ++Unit) {
        const uint8_t Bit = static_cast<uint8_t>(1u << (Unit - 1));
        if ((Panel.AggregateRunning & Bit) != (Running & Bit))
            Transcript.TraceAt(Panel.Time, "panel",
                               UnitName(Unit) + ((Panel.AggregateRunning & Bit) != 0 ? " running" : " stopped"));
    }
    if (Panel.LinkDown != LinkDown)
        Transcript.TraceAt(Panel.Time, "panel", Panel.LinkDown ? "the line is dead" : "the line answers again");
    ValveOpen = Panel.ValveOpen;
    Running = Panel.AggregateRunning;
    LinkDown = Panel.LinkDown;
}

void TPanelWatch::PrintWrite(const Sim::TShieldWrite& Write)
{
    std::string Text;
    switch (Write.Operation) {
    case Sim::TWriteOperation::Open:
        Text = "opened by the plug-in on port " + std::to_string(Write.Bytes.empty() ? 0 : Write.Bytes[0]);
        break;
    case Sim::TWriteOperation::WriteCommand: {
        uint64_t Valves = 0;
        // The first byte holds the lowest valves: bytes 05 01 make 0x0105, which is valves 1, 3
        // and 9. The limit of 8 keeps the ninth byte of a manual block from being shifted by 64
        // bits, which is undefined.
        for (std::size_t I = 0; I < Write.Bytes.size() && I < 8; ++I)
            Valves |= uint64_t{Write.Bytes[I]} << (8 * I);
        // Each layout is chosen by code and exact size together, so the fixed indexes below stay
        // within the data. A known code with another length falls through to the general text.
        if (Write.Code == PanelCommand::ValveMask && Write.Bytes.size() == PanelCommand::ValveMaskSize)
            Text = "<- valve mask " + Hex(Valves, 16) + " (open: " + ValveList(Valves) + ")";
        else if (Write.Code == PanelCommand::AggregateMask && Write.Bytes.size() == PanelCommand::AggregateMaskSize)
            Text = "<- aggregate mask " + Hex(Write.Bytes[0], 2) + " (run: " + Units(Write.Bytes[0]) + ")";
        else if (Write.Code == 7 && Write.Bytes.size() == 9)
            Text = "<- manual block: valves " + ValveList(Valves) + ", run " + Units(Write.Bytes[8]);
        else
            Text = "<- command " + std::to_string(Write.Code) + " with " + std::to_string(Write.Bytes.size()) + " bytes";
        break;
    }
    case Sim::TWriteOperation::SetSound:
        // Byte 0 switches and byte 1 is the mask. Any other length is shown as off with mask 00.
        Text = std::string("<- sounders ") + (Write.Bytes.size() == 2 && Write.Bytes[0] != 0 ? "on" : "off") +
               " (mask " + Hex(Write.Bytes.size() == 2 ? Write.Bytes[1] : 0, 2) + ")";
        break;
    case Sim::TWriteOperation::SwitchPump:
    case Sim::TWriteOperation::SwitchPumpUnit:
        Text = "<- pump command";
        for (uint8_t Byte : Write.Bytes)
            Text += " " + std::to_string(Byte);
        break;
    case Sim::TWriteOperation::Shutdown:
        Text = "<- shutdown " + std::to_string(Write.Bytes.empty() ? 0 : Write.Bytes[0]);
        break;
    }
    // The refusal joins the text before it becomes the key, so a refused command is not counted as
    // a repeat of an accepted one.
    if (!Write.Accepted)
        Text += "  REFUSED: " + Write.Error;
    Repeats.Line(Write.Time, Text, Text);
}

TJournalTail::TJournalTail(std::string File, TTranscript& Output, uint64_t StartAt)
    : Path(std::move(File)), Repeats(Output, "journal"), Offset(StartAt)
{
}

namespace {

std::string ReadFrom(const std::string& Path, uint64_t Offset, uint64_t Size)
{
    std::ifstream In(Path, std::ios::binary);
    In.seekg(static_cast<std::streamoff>(Offset));
    // Size must not be below Offset, or the unsigned difference wraps. The string is then cut to
    // what was really read, so a file that cannot be opened gives an empty one.
    std::string Bytes(static_cast<std::size_t>(Size - Offset), '\0');
    In.read(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    Bytes.resize(static_cast<std::size_t>(In.gcount()));
    return Bytes;
}

} // namespace

void TJournalTail::Poll()
{
    const std::optional<uint64_t> Size = FileSystem::FileSize(Path);
    if (!Size)
        return;
    // The journal was rotated: what came after the last look and before the rotation is
    // in the newest old file, and the new file starts from the beginning.
    if (*Size < Offset) {
        const std::string Old = Path + ".0";
        // For example, with Offset 900, a new file of 120 bytes and an old one of 1000, bytes 900
        // to 999 of the old file are taken first, then the new file from 0.
        if (const std::optional<uint64_t> OldSize = FileSystem::FileSize(Old); OldSize && *OldSize > Offset)
            Take(ReadFrom(Old, Offset, *OldSize));
        Offset = 0;
        // An unfinished line from the old file must not be joined to the first line of the new
        // one.
        Partial.clear();
    }
    if (*Size == Offset)
        return;
    std::string Bytes = ReadFrom(Path, Offset, *Size);
    // Advancing by the bytes read, not to the reported size, leaves the rest of a short read for
    // the next poll.
    Offset += Bytes.size();
    Take(Bytes);
}

void TJournalTail::Take(const std::string& Bytes)
{
    // A poll can end in the middle of a line, so the tail waits here: "abc\nde" yields "abc" and
    // keeps "de" until its line end arrives.
    Partial += Bytes;
    std::size_t Start = 0;
    for (std::size_t End; (End = Partial.find('\n', Start)) != std::string::npos; Start = End + 1) {
        std::string Line = Partial.substr(Start, End - Start);
        if (!Line.empty() && Line.back() == '\r')
            Line.pop_back();
        if (Line.empty())
            continue;
        // Lines differ in their timestamp only when they repeat.
        const std::string Text = Codepage::ToUtf8(Line);
        const std::size_t Tag = Text.find(" [] ");
        if (Tag != std::string::npos)
            ++Seen;
        // The key starts at the tag, leaving out the timestamp before it, while the full text is
        // what gets printed. Lines without the tag are compared whole. The transcript time is that
        // of the poll, not the one written in the journal.
        Repeats.Line(Clock::Now(), Tag == std::string::npos ? Text : Text.substr(Tag), Text);
    }
    Partial.erase(0, Start);
}

} // namespace Korvane::Station
