// korvane-panel's Modbus side: the simulator's panel served over an RTU line or Modbus TCP
// with libmodbus, by the register map of sim/modbus/RegisterMap.h, with line faults that
// the control channel injects.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <modbus/modbus.h>

#include "LineFaults.h"
#include "driver/ShieldSimulator.h"

namespace Korvane::Panel {

struct TLineOptions {
    std::string RtuDevice;      // a serial device, or
    int RtuFd = -1;             // a line already open (a pseudo-terminal's end handed over), or
    std::string TcpAddress;     // host:port for Modbus TCP; port 0 picks a free one
    int Baud = 9600;
    char Parity = 'N';
    int DataBits = 8;
    int StopBits = 1;
    int Slave = 1;
};

using TEntryFunc = TPanelDriver* (KORVANE_STDCALL*)(uint8_t, void*);

class TPanelServer {
public:
    TPanelServer(Sim::TShieldSimulator& Simulator, TEntryFunc Entry, const TLineOptions& Options);
    ~TPanelServer();
    TPanelServer(const TPanelServer&) = delete;
    TPanelServer& operator=(const TPanelServer&) = delete;

    // What the line is, e.g. "rtu /dev/pts/3" or "tcp 127.0.0.1:40123".
    const std::string& Description() const { return Described; }
    void Start();
    void Stop();

    void SetFault(const TLineFault& Fault);
    TLineStats Stats();

private:
    void Serve();
    void ServeTcp();
    void Handle(const uint8_t* Request, int Length);
    // The fault for this request, counted off.
    TLineFault TakeFault();
    void Answer(const uint8_t* Request, int Length, const TLineFault& Fault);
    int SendFaulty(const uint8_t* Request, const TLineFault& Fault);
    int Reply(const uint8_t* Request, int Length);
    int ReplyException(const uint8_t* Request, int Code);
    std::optional<int> Execute(const uint8_t* Request, int Length);
    std::optional<int> RunCommand(uint8_t Operation, uint8_t Code, const std::vector<uint8_t>& Data, uint16_t Sequence);
    int FailureCode();
    void SetRegisters(int At, const uint16_t* Values, int Count);
    void SetBlock(const uint8_t* Block, std::size_t Size);
    void SetVersion();

    Sim::TShieldSimulator& Simulator;
    TEntryFunc Entry;
    TPanelDriver* Driver = nullptr;
    TLineOptions Options;
    std::string Described;
    modbus_t* Context = nullptr;
    modbus_mapping_t* Mapping = nullptr;
    int Listener = -1;
    int Header = 1;
    std::thread Thread;
    std::atomic<bool> Stopping{false};

    std::mutex Lock;  // the fault and the counters
    TLineFault Fault;
    TLineStats Counters;

    // What the last request with a sequence was answered, to answer a repeat alike.
    uint16_t LastSequence = 0;
    int LastException = 0;
    std::vector<uint16_t> LastRegisters;  // the whole map as it was answered
};

} // namespace Korvane::Panel
