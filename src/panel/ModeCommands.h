// The mode-command queue that the operator, the host and the poll loop fill and the
// control cycle empties, the manual block that goes with manual mode, and the two mask
// writes of the control cycle.
//
// The queue, ModePending and the manual block are shared by the host's thread and the
// poll thread and sit behind CommandLock, held only to copy or change them: an attached
// object is freed, and the writer called, with the lock free.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "korvane/StringList.h"

namespace Korvane {

class TDriverLink;
class TObject;

// Where the panel writes go: the driver's WriteCommand, or a record in tests.
class TCommandWriter {
public:
    virtual ~TCommandWriter() = default;
    // Data holds High + 1 bytes; a failure throws.
    virtual void WriteCommand(uint8_t Code, const uint8_t* Data, uint8_t High) = 0;
};

// The driver link as a writer; the link serialises its calls itself.
class TDriverWriter final : public TCommandWriter {
public:
    explicit TDriverWriter(TDriverLink& Driver) : Link(Driver) {}
    void WriteCommand(uint8_t Code, const uint8_t* Data, uint8_t High) override;

private:
    TDriverLink& Link;
};

class TModeCommands {
public:
    static constexpr std::size_t ModeCount = 11;  // modes 0..10 have a permission
    using TModeAllowed = std::array<bool, ModeCount>;
    using TManualBlock = std::array<uint8_t, 9>;

    // Allowed is read on every post and must outlive the queue, like Writer.
    TModeCommands(const TModeAllowed& Allowed, TCommandWriter& Writer);
    TModeCommands(const TModeCommands&) = delete;
    TModeCommands& operator=(const TModeCommands&) = delete;

    // Modes 11 and up have no permission entry and are never allowed.
    bool IsModeAllowed(uint8_t Mode) const;
    // Queues Mode (and a positive Param) with Obj, which the queue then owns, and puts
    // Data into bytes 0..7 of the manual block. A mode that is not allowed changes
    // nothing: Obj stays the caller's.
    void PostModeCommand(int32_t Param, uint8_t Mode, bool Flag, uint64_t Data, TObject* Obj);
    // Removes the first command and frees its object; an empty queue is an error.
    void DeleteFirstCommand();
    // The text of the first queued command, empty when none is queued.
    std::string FirstCommand() const;

    // A journal line, then the driver write (codes 17 and 18).
    void SetValveMask(uint64_t Mask);
    void SetAggregateMask(uint8_t Mask);

    TStringList ModeCommands{true};  // CommandLock; owns the attached objects
    bool ModePending = false;        // CommandLock; set by a post with its flag, read by no one
    TManualBlock ManualBlock{};      // CommandLock; byte 8 belongs to the operator window
    mutable std::mutex CommandLock;

private:
    const TModeAllowed& Allowed;
    TCommandWriter& Writer;
};

} // namespace Korvane
