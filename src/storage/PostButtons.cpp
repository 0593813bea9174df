// The START and STOP buttons of posts and units, failures, gauges and grounding devices,
// scanned once per control cycle before the masks are rebuilt; and the panel object's
// call of the host's application server, which the scan reaches through TTrkNotifier,
// with the outcome of the calls that a lost grounding asked for.
//
// The host may change a request word between two steps, so every step reads the word of
// its unit afresh and decides on that one reading.
#include <string>

#include "host/HostCallbacks.h"
#include "journal/Logger.h"
#include "korvane/PanelContract.h"
#include "platform/TextNumbers.h"
#include "storage/KorvaneUnit.h"
#include "storage/StorageControl.h"

namespace Korvane {

namespace {

namespace Signal = SignalPosition;
constexpr int UnitStartSignal = Signal::UnitStart(1);
constexpr int ReceivingStartSignal = Signal::ReceiptStart;
constexpr int ReceivingStopSignal = Signal::ReceiptStop;
constexpr int DispensingStartSignal = Signal::DispenseStart;
constexpr int DispensingStopSignal = Signal::DispenseStop;
constexpr int UnitStopSignal = Signal::UnitStop(1);
constexpr int FirstGaugeSignal = Signal::Gauge(1, 1);
constexpr int GaugesPerUnit = 4;
constexpr int CompressorFailureSignal = Signal::CompressorFailure(1);
constexpr std::size_t Compressors = 2;
constexpr int ReceivingGround1Signal = Signal::ReceiptGrounding1;
constexpr int ReceivingGround2Signal = Signal::ReceiptGrounding2;
constexpr int DispensingGround1Signal = Signal::DispenseGrounding1;
constexpr int DispensingGround2Signal = Signal::DispenseGrounding2;

constexpr uint32_t DispensingPost1 = 1;
constexpr uint32_t DispensingPost2 = 2;
constexpr uint32_t DispensingBits = 0xFFFF;

bool HasDispensing(uint32_t Requests)
{
    return (Requests & DispensingBits) != 0;
}

bool HasReceiving(uint32_t Requests)
{
    return Requests > DispensingBits;
}

} // namespace

void TStorageControl::StartAggregate(std::size_t Row)
{
    const uint64_t Valves = AggregateValveMask(Row);
    StartedValves |= Valves;
    WantedValves |= Valves;
    CommandedAggregates = static_cast<uint8_t>(CommandedAggregates | (1u << Row));
    WriteJournal(1, "Обновлена маска клапанов: " + UpperHex(WantedValves, 16));
    WriteJournal(1, "Обновлена маска агрегатов: " + UpperHex(CommandedAggregates, 2));
}

// Valves that something else still needs come back with the next UpdateMasks.
void TStorageControl::StopAggregate(std::size_t Row)
{
    const uint64_t Valves = AggregateValveMask(Row);
    StartedValves &= ~Valves;
    WantedValves &= ~Valves;
    CommandedAggregates = static_cast<uint8_t>(CommandedAggregates & ~(1u << Row));
}

void TStorageControl::ScanPostButtons()
{
    for (std::size_t Row = 0; Row < UnitCount; ++Row) {
        const int A = static_cast<int>(Row);
        const std::string Unit = std::to_string(Row + 1);
        const auto& Word = AggregateRequests[Row];
        const auto Commanded = [this, Row] { return (CommandedAggregates >> Row & 1) != 0; };

        uint32_t R = Word.load();
        if (R == 0) {
            StopAggregate(Row);
            continue;
        }

        R = Word.load();
        if (SignalActive(UnitStartSignal + A)) {
            if (SignalActive(DispensingGround1Signal) && (R & DispensingPost1) != 0) {
                HostLog(3, "Нажат ПУСК в НКО:" + Unit + " без подключения УЗА-1");
            } else if (SignalActive(DispensingGround2Signal) && (R & DispensingPost2) != 0) {
                HostLog(3, "Нажат ПУСК в НКО:" + Unit + " без подключения УЗА-2");
            } else {
                HostLog(1, "Нажат ПУСК в НКО: " + Unit);
                StartAggregate(Row);
            }
        }

        R = Word.load();
        if (HasReceiving(R) && SignalActive(ReceivingStartSignal)) {
            HostLog(1, "Нажат ПУСК на посту ПРИЕМА");
            StartAggregate(Row);
        }

        R = Word.load();
        if (HasDispensing(R) && SignalActive(DispensingStartSignal)) {
            if (SignalActive(DispensingGround1Signal) && (R & DispensingPost1) != 0) {
                HostLog(3, "Нажат ПУСК на посту ВЫДАЧИ 1 без подключения УЗА-1");
            } else if (SignalActive(DispensingGround2Signal) && (R & DispensingPost2) != 0) {
                HostLog(3, "Нажат ПУСК на посту ВЫДАЧИ 2 без подключения УЗА-2");
            } else {
                HostLog(1, "Нажат ПУСК на посту ВЫДАЧИ");
                StartAggregate(Row);
            }
        }

        if (SignalActive(UnitStopSignal + A)) {
            HostLog(1, "Нажат СТОП в НКО: " + Unit);
            StopAggregate(Row);
        }

        if (Row < Compressors && SignalActive(CompressorFailureSignal + A)) {
            WriteJournal(1, "Авария компрессора: " + Unit);
            StopAggregate(Row);
        }

        // A gauge trip stops the unit but keeps its valves, so the line stays as it is.
        bool Gauge = false;
        for (int G = 0; G < GaugesPerUnit; ++G)
            Gauge = Gauge || SignalActive(FirstGaugeSignal + GaugesPerUnit * A + G);
        if (Gauge) {
            WriteJournal(1, "Сработал манометр на агрегате " + Unit);
            CommandedAggregates = static_cast<uint8_t>(CommandedAggregates & ~(1u << Row));
        }

        // The receiving post's STOP and grounding reach only units that serve no
        // dispensing post, and the dispensing post's STOP only units that serve no
        // receiving post.
        R = Word.load();
        if (!HasDispensing(R) && SignalActive(ReceivingStopSignal)) {
            HostLog(1, "Нажат СТОП на посту ПРИЕМА");
            StopAggregate(Row);
        }

        R = Word.load();
        if (!HasDispensing(R) && SignalActive(ReceivingGround1Signal)) {
            HostLog(3, "Отключена УЗА-1 на  посту ПРИЕМА");
            StopAggregate(Row);
        }

        R = Word.load();
        if (!HasDispensing(R) && SignalActive(ReceivingGround2Signal)) {
            HostLog(3, "Отключена УЗА-2 на  посту ПРИЕМА");
            StopAggregate(Row);
        }

        R = Word.load();
        if (!HasReceiving(R) && SignalActive(DispensingStopSignal)) {
            HostLog(1, "Нажат СТОП на посту ВЫДАЧИ");
            StopAggregate(Row);
        }

        // A unit that serves other posts too keeps running; the server still hears of
        // the lost grounding, on every cycle while it lasts.
        R = Word.load();
        if (SignalActive(DispensingGround1Signal) && Commanded()) {
            if (R == DispensingPost1)
                StopAggregate(Row);
            if ((R & DispensingPost1) != 0) {
                HostLog(3, "Отключена УЗА-1 на посту ВЫДАЧИ");
                Trk.SendTrkCommand(0);
            }
        }

        R = Word.load();
        if (SignalActive(DispensingGround2Signal) && Commanded()) {
            if (R == DispensingPost2)
                StopAggregate(Row);
            if ((R & DispensingPost2) != 0) {
                HostLog(3, "Отключена УЗА-2 на посту ВЫДАЧИ");
                Trk.SendTrkCommand(1);
            }
        }
    }
}

// The server is called on the sender's thread: a slow or silent one must not hold the
// poll, which goes on reading the panel and acting on stops meanwhile. A failure must not
// stop the control cycle either: it is reported once per outage, on the poll thread, and
// during the outage the server is asked again only after a pause.
void TKorvane::SendTrkCommand(uint8_t Post)
{
    if (AppServerFailing && Clock::Now() < AppServerRetryAt)
        return;
    if (!AppServerCalls.HasServer()) {
        AppServerFailed("Сервер приложений не задан", Clock::Now());
        return;
    }
    try {
        AppServerCalls.Request(Post);
    } catch (const std::exception& Error) {
        AppServerFailed(Error.what(), Clock::Now());
    }
}

void TKorvane::TakeAppServerOutcomes()
{
    for (const TAppServerSender::TOutcome& Outcome : AppServerCalls.TakeOutcomes()) {
        if (Outcome.Error)
            AppServerFailed(*Outcome.Error, Outcome.At);
        else
            AppServerFailing = false;
    }
}

void TKorvane::AppServerFailed(const std::string& Reason, TMonoTime At)
{
    if (!AppServerFailing)
        HostLog(3, "Ошибка вызова сервера приложений: " + Reason);
    AppServerFailing = true;
    AppServerRetryAt = At + AppServerRetryPause;
}

} // namespace Korvane
