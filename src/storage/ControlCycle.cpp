// The storage control cycle: one step per poll while the panel object finds the
// storage mode in force (KorvaneUnit.cpp). It cancels all work while an alarm
// signal of the scheme is active, lets the post buttons act, rebuilds the wanted masks
// and drives the panel towards them: one valve at a time in priority order, each opening
// and each unwanted open valve under a time limit, aggregates started only while no
// valve is being opened.
#include <algorithm>
#include <string>

#include "host/HostCallbacks.h"
#include "journal/Logger.h"
#include "korvane/PanelContract.h"
#include "platform/TextNumbers.h"
#include "storage/StorageControl.h"

namespace Korvane {

namespace {

bool Has(uint64_t Mask, int Valve)
{
    return (Mask >> (Valve - 1) & 1) != 0;
}

uint64_t Bit(int Valve)
{
    return uint64_t{1} << (Valve - 1);
}

} // namespace

void TStorageControl::DecodeAggregates()
{
    uint8_t Running = 0;
    for (int I = 0; I < 8; ++I)
        if (SignalActive(SignalPosition::Aggregate(I + 1)))
            Running = static_cast<uint8_t>(Running | (1u << I));
    if (Running != ReceivedAggregates)
        WriteJournal(1, "Принята маска агрегатов: " + UpperHex(Running, 2));
    ReceivedAggregates = Running;
}

void TStorageControl::CheckAlarmClose()
{
    for (uint8_t Signal : AlarmClose)
        if (Signal != 0 && SignalActive(Signal))
            for (auto& Word : AggregateRequests)
                Word.store(0);
}

void TStorageControl::RunCycle()
{
    CheckAlarmClose();
    ScanPostButtons();
    UpdateMasks();
    SuperviseValves();
}

void TStorageControl::SuperviseValves()
{
    const TMonoTime Now = Clock::Now();
    const uint64_t Open = PanelValveMask.load();

    // Opening supervision. A valve being opened that is no longer wanted is released at
    // once, so the next choice withdraws it instead of supervising it as unwanted.
    if (OpeningValve != NoValve && !Has(WantedValves, OpeningValve))
        OpeningValve = NoValve;
    if (OpeningValve != NoValve) {
        const int V = OpeningValve;
        const std::size_t Index = static_cast<std::size_t>(V);
        if (Has(Open, V)) {
            if (ValveFault[Index]) {
                ValveFault[Index] = false;
                HostLog(1, "Открылся клапан №" + std::to_string(V));
            }
            OpeningValve = NoValve;
            IdleDeadline = Now + SettlePause;
        } else if (Now > ValveDeadline[Index]) {
            if (!ValveFault[Index]) {
                ValveFault[Index] = true;
                HostLog(3, "Не открывается клапан №" + std::to_string(V));
            }
        } else {
            ValveDeadline[Index] = std::min(Now + OpeningLimit, ValveDeadline[Index]);
        }
    }

    // Closing supervision of valves open without being wanted.
    for (int V = 1; V <= static_cast<int>(ValveCount); ++V) {
        const std::size_t Index = static_cast<std::size_t>(V);
        if (ClosePending[Index]) {
            if (Has(Open, V)) {
                // Its closing time starts when it is told to close: found unwanted during
                // the pause after an earlier mask, it is still commanded open, and a long
                // poll must not report it before the pause's end sends it its close.
                if (Has(SentValves, V)) {
                    ValveDeadline[Index] = Now + ClosingLimit;
                } else if (Now > ValveDeadline[Index]) {
                    if (!ValveFault[Index]) {
                        ValveFault[Index] = true;
                        HostLog(3, "Не закрывается клапан №" + std::to_string(V));
                    }
                } else {
                    ValveDeadline[Index] = std::min(Now + ClosingLimit, ValveDeadline[Index]);
                }
            } else {
                if (ValveFault[Index]) {
                    ValveFault[Index] = false;
                    HostLog(1, "Закрылся клапан №" + std::to_string(V));
                }
                ClosePending[Index] = false;
            }
        }
        if (!ClosePending[Index] && Has(Open, V) && !Has(WantedValves, V)) {
            WriteJournal(1, "Маска клапанов на щите: " + UpperHex(Open, 16) + ".  Надо отключить клапан " +
                                std::to_string(V));
            ClosePending[Index] = true;
            ValveDeadline[Index] = Now + ClosingLimit;
        }
    }

    // Choice and sending, once the deadline in force has passed.
    TMonoTime& Deadline = OpeningValve == NoValve ? IdleDeadline : ValveDeadline[static_cast<std::size_t>(OpeningValve)];
    if (Now > Deadline) {
        OpeningValve = NextValveToOpen();
        if (OpeningValve != NoValve) {
            ValveDeadline[static_cast<std::size_t>(OpeningValve)] = Now + OpeningLimit;
            SendValveMask((Open & WantedValves) | Bit(OpeningValve));
        } else if (Open != WantedValves || (SentValves & ~WantedValves) != 0) {
            IdleDeadline = Now + ClosingLimit;
            SendValveMask(Open & WantedValves);
        }
        // Aggregates start only while no valve is being opened.
        if (OpeningValve == NoValve && CommandedAggregates != ReceivedAggregates) {
            SendAggregateMask(CommandedAggregates);
            return;
        }
    } else {
        Deadline = std::min(Now + OpeningLimit, Deadline);
    }
    // A stop goes out at once, whatever the deadline in force: to a unit that runs, and to
    // one that was told to start and does not report running yet, which the panel would
    // otherwise start later.
    const uint8_t On = ReceivedAggregates | SentAggregates;
    if ((On & ~CommandedAggregates) != 0)
        SendAggregateMask(On & CommandedAggregates);
}

void TStorageControl::SendAggregateMask(uint8_t Mask)
{
    Writer.SetAggregateMask(Mask);
    SentAggregates = Mask;
}

void TStorageControl::SendValveMask(uint64_t Mask)
{
    Writer.SetValveMask(Mask);
    SentValves = Mask;
}

} // namespace Korvane
