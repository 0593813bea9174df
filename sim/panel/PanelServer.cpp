/*
 * Answers Modbus requests for the simulated panel on a thread of its own, over RTU or TCP. Handle
 * counts a request and takes the injected fault; Answer then has Execute bring the register map up
 * to date and sends registers from it, an exception or a frame spoilt on purpose. Execute turns
 * writes to the poll and command registers into driver calls and remembers the last numbered
 * request, so that a repeat is answered without a second call. Lock guards the fault and the
 * counters, which other threads use too; once started, the map and the remembered answer belong to
 * the serving thread.
 */
#include "PanelServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "modbus/RegisterMap.h"

namespace Korvane::Panel {

using namespace Korvane::Modbus;

namespace {

// Bounds how late a serving loop notices Stopping on a quiet line.
constexpr int PollIntervalMs = 100;
constexpr uint8_t ReadHolding = 0x03;
constexpr uint8_t ReadWriteMultiple = 0x17;
// Fields are counted from the function code, which follows the transport's header. The read count
// is field 3: byte 4 behind RTU's one-byte header, byte 10 behind the seven bytes of TCP.
constexpr int RegistersAt(int Header, int Field) { return Header + Field; }

uint16_t Word(const uint8_t* At)
{
    return static_cast<uint16_t>(At[0] << 8 | At[1]);
}

// The checksum of Modbus RTU, fed lowest bit first. It goes on the line low byte first, the
// reverse of register values.
uint16_t Crc16(const uint8_t* Bytes, std::size_t Count)
{
    uint16_t Crc = 0xFFFF;
    for (std::size_t I = 0; I < Count; ++I) {
        Crc = static_cast<uint16_t>(Crc ^ Bytes[I]);
        for (int Bit = 0; Bit < 8; ++Bit)
            Crc = static_cast<uint16_t>((Crc & 1) != 0 ? (Crc >> 1) ^ 0xA001 : Crc >> 1);
    }
    return Crc;
}

// Ranges that only touch do not overlap: registers 0 and 1 against a range that starts at 2 give
// false.
bool Overlaps(int At, int Count, int First, int Size)
{
    return At < First + Size && First < At + Count;
}

} // namespace

TPanelServer::TPanelServer(Sim::TShieldSimulator& Sim, TEntryFunc EntryFunc, const TLineOptions& LineOptions)
    : Simulator(Sim), Entry(EntryFunc), Options(LineOptions)
{
    // Gives Driver its first value, so that a poll can be served before an Open command has come.
    Driver = Entry(0, nullptr);
    Simulator.Reset();
    if (!Options.TcpAddress.empty()) {
        const std::size_t Colon = Options.TcpAddress.rfind(':');
        if (Colon == std::string::npos)
            throw std::runtime_error("--tcp wants HOST:PORT, got '" + Options.TcpAddress + "'");
        const std::string Host = Options.TcpAddress.substr(0, Colon);
        const int Port = std::stoi(Options.TcpAddress.substr(Colon + 1));
        Context = modbus_new_tcp(Host.c_str(), Port);
        if (Context == nullptr)
            throw std::runtime_error(std::string("cannot set Modbus TCP up: ") + modbus_strerror(errno));
        Listener = modbus_tcp_listen(Context, 1);
        if (Listener < 0)
            throw std::runtime_error("cannot listen on " + Options.TcpAddress + ": " + modbus_strerror(errno));
        // Port 0 lets the system choose, so the description takes the port really bound and not
        // the one asked for.
        sockaddr_in Bound{};
        socklen_t Size = sizeof Bound;
        getsockname(Listener, reinterpret_cast<sockaddr*>(&Bound), &Size);
        Described = "tcp " + Host + ":" + std::to_string(ntohs(Bound.sin_port));
    } else {
        const bool HandedOver = Options.RtuFd >= 0;
        // libmodbus wants a device name even for a line that is already open. /dev/null is only a
        // name here: modbus_connect, which would open it, is called on the other path alone.
        Context = modbus_new_rtu(HandedOver ? "/dev/null" : Options.RtuDevice.c_str(), Options.Baud, Options.Parity,
                                 Options.DataBits, Options.StopBits);
        if (Context == nullptr)
            throw std::runtime_error(std::string("cannot set the RTU line up: ") + modbus_strerror(errno));
        modbus_set_slave(Context, Options.Slave);
        if (HandedOver) {
            // An end of a pseudo-terminal: raw bytes, and no line settings to make.
            termios Raw{};
            // Fails on a descriptor that is no terminal, which is then left as it is.
            if (tcgetattr(Options.RtuFd, &Raw) == 0) {
                cfmakeraw(&Raw);
                tcsetattr(Options.RtuFd, TCSANOW, &Raw);
            }
            modbus_set_socket(Context, Options.RtuFd);
            Described = "rtu fd " + std::to_string(Options.RtuFd);
        } else {
            if (modbus_connect(Context) != 0)
                throw std::runtime_error("cannot open " + Options.RtuDevice + ": " + modbus_strerror(errno));
            Described = "rtu " + Options.RtuDevice;
        }
    }
    Header = modbus_get_header_length(Context);
    // Holding registers are the only kind allocated, from address 0, so an address is also the
    // index into tab_registers.
    Mapping = modbus_mapping_new(0, 0, RegisterCount, 0);
    if (Mapping == nullptr)
        throw std::runtime_error("cannot allocate the register map");
}

TPanelServer::~TPanelServer()
{
    // The thread uses the context and the map, so it has to end before they are freed.
    Stop();
    if (Mapping != nullptr)
        modbus_mapping_free(Mapping);
    if (Listener >= 0)
        close(Listener);
    if (Context != nullptr) {
        // A handed-over line belongs to whoever handed it over.
        if (Options.RtuFd < 0)
            modbus_close(Context);
        modbus_free(Context);
    }
}

void TPanelServer::Start()
{
    Thread = std::thread([this] {
        // A listener exists only when TCP was asked for, so it also tells which loop to run.
        if (Listener >= 0)
            ServeTcp();
        else
            Serve();
    });
}

void TPanelServer::Stop()
{
    // Set first, so that a loop which wakes up sees it. A second call does no harm, since a joined
    // thread is no longer joinable; the destructor relies on that.
    Stopping = true;
    // A read held up by the slow-line delay would otherwise keep the thread.
    Simulator.SetReadDelay(TDuration::zero());
    if (Thread.joinable())
        Thread.join();
}

void TPanelServer::SetFault(const TLineFault& NewFault)
{
    // SendFaulty makes these three by building an RTU frame with slave address and checksum, which
    // is not how Modbus TCP frames its answers.
    const bool Framed = NewFault.Kind == TLineFaultKind::Corrupt || NewFault.Kind == TLineFaultKind::Address ||
                        NewFault.Kind == TLineFaultKind::Short;
    if (Framed && Listener >= 0)
        throw std::runtime_error("this fault needs the RTU line");
    std::lock_guard<std::mutex> Guard(Lock);
    Fault = NewFault;
}

TLineStats TPanelServer::Stats()
{
    std::lock_guard<std::mutex> Guard(Lock);
    return Counters;
}

TLineFault TPanelServer::TakeFault()
{
    std::lock_guard<std::mutex> Guard(Lock);
    // With a Count of 2 the first call returns the fault and leaves 1, the second returns it and
    // clears it. A Count of zero is not counted down, so that fault stays until SetFault replaces
    // it.
    const TLineFault Now = Fault;
    if (Fault.Kind != TLineFaultKind::None && Fault.Count > 0 && --Fault.Count == 0)
        Fault = TLineFault{};
    return Now;
}

void TPanelServer::Serve()
{
    const int Fd = modbus_get_socket(Context);
    // modbus_receive is not told the size of the buffer, so it must hold the longest possible
    // frame.
    std::vector<uint8_t> Request(MODBUS_RTU_MAX_ADU_LENGTH);
    while (!Stopping) {
        pollfd Wait{Fd, POLLIN, 0};
        if (poll(&Wait, 1, PollIntervalMs) <= 0)
            continue;
        // A hang-up makes poll return at once each time, so without the pause the loop would spin.
        if ((Wait.revents & POLLIN) == 0) {
            // The other end is not open (a pseudo-terminal hangs up meanwhile).
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        const int Length = modbus_receive(Context, Request.data());
        // Zero is a frame for another slave address: it gets no answer, and nothing needs to be
        // dropped.
        if (Length > 0) {
            Handle(Request.data(), Length);
        } else if (Length < 0) {
            // A damaged or partial request: drop what is left of it.
            modbus_flush(Context);
            if (errno == EIO)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

void TPanelServer::ServeTcp()
{
    std::vector<uint8_t> Request(MODBUS_TCP_MAX_ADU_LENGTH);
    int Client = -1;
    // The context forgets the socket as well, since the system may give the closed number to
    // another file.
    auto Drop = [&] {
        if (Client >= 0)
            close(Client);
        Client = -1;
        modbus_set_socket(Context, -1);
    };
    while (!Stopping) {
        // Without a client the second entry is left out of the poll.
        pollfd Wait[2] = {{Listener, POLLIN, 0}, {Client, POLLIN, 0}};
        if (poll(Wait, Client >= 0 ? 2 : 1, PollIntervalMs) <= 0)
            continue;
        // A new connection goes before a waiting request of the old client. The loop then starts
        // again, because Wait[1] still describes the old descriptor. If accept fails, Client is -1
        // and only the listener is polled.
        if ((Wait[0].revents & POLLIN) != 0) {
            // One client at a time: the newest one.
            Drop();
            Client = accept(Listener, nullptr, nullptr);
            modbus_set_socket(Context, Client);
            continue;
        }
        if (Client >= 0 && Wait[1].revents != 0) {
            // Called for a hang-up too: libmodbus reports a closed connection as an error, and
            // that drops the client.
            const int Length = modbus_receive(Context, Request.data());
            if (Length > 0)
                Handle(Request.data(), Length);
            else if (Length < 0)
                Drop();
        }
    }
    Drop();
}

void TPanelServer::Handle(const uint8_t* Request, int Length)
{
    {
        // Counted before the fault is known, so requests left unanswered are in the numbers too.
        // The block ends before TakeFault, which takes the same lock and would otherwise deadlock.
        std::lock_guard<std::mutex> Guard(Lock);
        ++Counters.Requests;
        Counters.BytesIn += static_cast<uint64_t>(Length);
    }
    const TLineFault Now = TakeFault();
    // The request is not carried out either, so the panel does not change and a repeat counts as
    // new.
    if (Now.Kind == TLineFaultKind::Silent)
        return;
    if (Now.Kind == TLineFaultKind::Slow) {
        // Waits in short steps, so that Stop is not held up for the whole of Arg. The request is
        // carried out after the wait, not before it.
        const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Now.Arg);
        while (!Stopping && std::chrono::steady_clock::now() < Until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Answer(Request, Length, Now);
}

void TPanelServer::Answer(const uint8_t* Request, int Length, const TLineFault& Now)
{
    const uint8_t Function = Request[Header];
    const bool IsPoll = Function == ReadWriteMultiple && Word(Request + RegistersAt(Header, 5)) == PollRegister;
    std::optional<int> Refused;
    // An injected exception skips Execute: the driver is not called and the remembered sequence
    // stays. The spoilt answers below do carry the request out, so a client that repeats it with
    // the same sequence gets the remembered result.
    if (Now.Kind == TLineFaultKind::Exception)
        Refused = Now.Arg;
    else
        Refused = Execute(Request, Length);
    // Counted while the answer goes out, so that whoever got the answer finds it counted.
    std::lock_guard<std::mutex> Guard(Lock);
    int Sent = 0;
    // A refusal goes before a framing fault, since SendFaulty can only build an answer with
    // register data.
    if (Refused)
        Sent = ReplyException(Request, *Refused);
    else if (Now.Kind == TLineFaultKind::Corrupt || Now.Kind == TLineFaultKind::Address ||
             Now.Kind == TLineFaultKind::Short)
        Sent = SendFaulty(Request, Now);
    else
        Sent = Reply(Request, Length);
    // A failed send returns -1 and counts as no bytes, while the poll itself is still counted.
    const uint64_t Out = Sent > 0 ? static_cast<uint64_t>(Sent) : 0;
    Counters.BytesOut += Out;
    if (IsPoll) {
        ++Counters.Polls;
        Counters.PollBytesIn += static_cast<uint64_t>(Length);
        Counters.PollBytesOut += Out;
    }
}

int TPanelServer::Reply(const uint8_t* Request, int Length)
{
    // For function 0x17 libmodbus also stores the written registers in the map before it reads the
    // answer from it.
    return modbus_reply(Context, Request, Length, Mapping);
}

int TPanelServer::ReplyException(const uint8_t* Request, int Code)
{
    return modbus_reply_exception(Context, Request, static_cast<unsigned>(Code));
}

// The answer the request would get, framed by hand so that it can be spoilt on purpose.
int TPanelServer::SendFaulty(const uint8_t* Request, const TLineFault& Now)
{
    const uint8_t Function = Request[Header];
    // Execute has already checked this range against RegisterCount; without that the loop below
    // could read past the map.
    const int At = Word(Request + RegistersAt(Header, 1));
    int Count = Word(Request + RegistersAt(Header, 3));
    // The frame stays consistent in itself: when 3 registers are asked for, it announces 4 bytes,
    // carries 4 and has a matching checksum. Only a comparison with the request shows that it is
    // short.
    if (Now.Kind == TLineFaultKind::Short)
        Count = std::max(Count - 1, 0);
    std::vector<uint8_t> Frame = {static_cast<uint8_t>(Now.Kind == TLineFaultKind::Address ? Now.Arg : Options.Slave),
                                  Function, static_cast<uint8_t>(2 * Count)};
    for (int I = 0; I < Count; ++I) {
        const uint16_t Value = Mapping->tab_registers[At + I];
        Frame.push_back(static_cast<uint8_t>(Value >> 8));
        Frame.push_back(static_cast<uint8_t>(Value));
    }
    const uint16_t Crc = Crc16(Frame.data(), Frame.size());
    Frame.push_back(static_cast<uint8_t>(Crc));
    Frame.push_back(static_cast<uint8_t>(Crc >> 8));
    // Flipped after the checksum was made, so the two no longer agree. Index 3 is the first data
    // byte, behind address, function and byte count.
    if (Now.Kind == TLineFaultKind::Corrupt)
        Frame[3] ^= 0x01;
    return static_cast<int>(write(modbus_get_socket(Context), Frame.data(), Frame.size()));
}

// Called after a driver call has thrown, and judges by the state the simulator is in then. A link
// that is down goes before a closed port; with neither, the exception is taken as a refusal of the
// data.
int TPanelServer::FailureCode()
{
    const Sim::TShieldSnapshot Now = Simulator.Snapshot();
    if (Now.LinkDown)
        return MODBUS_EXCEPTION_GATEWAY_TARGET;  // the installation behind the panel is silent
    if (!Now.PortOpen)
        return MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE;
    return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;  // the panel refused what it was sent
}

// Checks no bounds: the caller must keep At + Count within RegisterCount.
void TPanelServer::SetRegisters(int At, const uint16_t* Values, int Count)
{
    std::copy_n(Values, Count, Mapping->tab_registers + At);
}

void TPanelServer::SetBlock(const uint8_t* Block, std::size_t Size)
{
    // Only the registers this block fills are written; what a longer block left behind them stays.
    const std::vector<uint16_t> Registers = PackBytes(Block, Size);
    SetRegisters(StateRegister, Registers.data(), static_cast<int>(Registers.size()));
}

void TPanelServer::SetVersion()
{
    std::string Text = Driver->GetVersionString();
    // A longer text is cut and a shorter one filled with zeros, so nothing of an earlier version
    // stays in the registers.
    Text.resize(2 * VersionRegisters, '\0');
    const std::vector<uint16_t> Registers = PackBytes(reinterpret_cast<const uint8_t*>(Text.data()), Text.size());
    SetRegisters(VersionRegister, Registers.data(), VersionRegisters);
}

std::optional<int> TPanelServer::Execute(const uint8_t* Request, int /*Length*/)
{
    const uint8_t Function = Request[Header];
    // Both functions served here begin with the read address and count. As ints the two cannot
    // wrap: 65535 + 2 is 65537 and is refused, before any driver call.
    const int ReadAt = Word(Request + RegistersAt(Header, 1));
    const int ReadCount = Word(Request + RegistersAt(Header, 3));
    if (ReadAt + ReadCount > RegisterCount)
        return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    if (Function == ReadHolding) {
        // A plain read shows the panel as it is, without counting as a poll.
        if (Overlaps(ReadAt, ReadCount, StateRegister, StateRegisters40))
            SetBlock(Simulator.Snapshot().Block.data(), 40);
        // Asked for only when the read touches it, so that a failing version call does not spoil
        // reads of other registers.
        if (Overlaps(ReadAt, ReadCount, VersionRegister, VersionRegisters)) {
            try {
                SetVersion();
            } catch (const std::exception&) {
                return FailureCode();
            }
        }
        return std::nullopt;
    }
    if (Function != ReadWriteMultiple)
        return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;

    const int WriteAt = Word(Request + RegistersAt(Header, 5));
    const int WriteCount = Word(Request + RegistersAt(Header, 7));
    if (WriteCount < 1 || WriteAt + WriteCount > RegisterCount)
        return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    // Field 9 is the byte count of the written data, so the first register starts at field 10.
    std::vector<uint16_t> Written(static_cast<std::size_t>(WriteCount));
    for (int I = 0; I < WriteCount; ++I)
        Written[static_cast<std::size_t>(I)] = Word(Request + RegistersAt(Header, 10) + 2 * I);
    // The first register written is the sequence number, whichever address is written to. Zero
    // means unnumbered: neither compared nor remembered.
    const uint16_t Sequence = Written[0];
    const bool IsCommand = WriteAt == CommandRegister && WriteCount >= CommandHeader;
    // The operation is the high byte and its code the low one: 0x0305 is operation 3 with code 5.
    const bool IsOpen = IsCommand && Written[1] >> 8 == static_cast<unsigned>(TOperation::Open);
    // A repeat of the last request: answered as it was, not carried out again. An open
    // is always carried out, so a new driver whose numbers start where an old one's
    // stood is not mistaken for it.
    if (Sequence != 0 && Sequence == LastSequence && !IsOpen && !LastRegisters.empty()) {
        if (LastException != 0)
            return LastException;
        // The whole map is put back, because a plain read in between may have refreshed the state
        // registers.
        SetRegisters(0, LastRegisters.data(), RegisterCount);
        return std::nullopt;
    }

    std::optional<int> Refused;
    if (WriteAt == PollRegister && WriteCount == PollRegisters) {
        // High register first: 0x0001 and 0x0002 make 0x00010002.
        const uint32_t LevelWord = uint32_t{Written[1]} << 16 | Written[2];
        try {
            // The length of the read chooses the driver call: the longer block is polled only when
            // more than StateRegisters32 + 1 registers are asked for.
            if (ReadCount - 1 > StateRegisters32) {
                const TStateBlock40 Block = Driver->ReadState40(LevelWord);
                SetBlock(Block.data(), Block.size());
            } else {
                const TStateBlock32 Block = Driver->ReadState32(LevelWord);
                SetBlock(Block.data(), Block.size());
            }
        } catch (const std::exception&) {
            Refused = FailureCode();
        }
    } else if (IsCommand) {
        const std::size_t Count = Written[2];
        // A register carries two bytes, so two registers behind the header allow a Count of up to
        // 4; 5 is refused, which keeps UnpackBytes inside Written.
        if (Count > 2 * static_cast<std::size_t>(WriteCount - CommandHeader)) {
            Refused = MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        } else {
            std::vector<uint8_t> Data(Count);
            UnpackBytes(Written.data() + CommandHeader, Data.data(), Count);
            Refused = RunCommand(static_cast<uint8_t>(Written[1] >> 8), static_cast<uint8_t>(Written[1]), Data, Sequence);
        }
    } else {
        Refused = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    }
    // A refused request leaves the echoes as they were.
    if (!Refused) {
        Mapping->tab_registers[EchoRegister] = Sequence;
        Mapping->tab_registers[VersionEchoRegister] = Sequence;
    }
    // Refusals are remembered too, so a repeat gets the same exception without another try. The
    // copy is made after the echoes are set, so that a replay carries them.
    if (Sequence != 0) {
        LastSequence = Sequence;
        LastException = Refused.value_or(0);
        LastRegisters.assign(Mapping->tab_registers, Mapping->tab_registers + RegisterCount);
    }
    return Refused;
}

std::optional<int> TPanelServer::RunCommand(uint8_t Operation, uint8_t Code, const std::vector<uint8_t>& Data,
                                            uint16_t /*Sequence*/)
{
    // The size must match exactly: surplus bytes are refused like missing ones.
    auto Needs = [&Data](std::size_t Count) { return Data.size() == Count; };
    try {
        switch (static_cast<TOperation>(Operation)) {
        case TOperation::Open:
            if (!Needs(1))
                return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
            // Has its own handler so that a failing entry gives this one code, whatever
            // FailureCode would choose. Driver then keeps its earlier value, as the assignment
            // does not happen.
            try {
                Driver = Entry(Data[0], nullptr);
            } catch (const std::exception&) {
                return MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE;
            }
            SetVersion();
            return std::nullopt;
        case TOperation::WriteCommand:
            if (Data.empty())
                return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
            // The length passed is one less than the bytes present: 5 bytes give 4. With empty
            // data the subtraction would wrap, hence the check above.
            Driver->WriteCommand(Code, Data.data(), static_cast<uint8_t>(Data.size() - 1));
            return std::nullopt;
        case TOperation::SetSound:
            if (!Needs(2))
                return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
            Driver->SetSound(Data[0], Data[1]);
            return std::nullopt;
        case TOperation::SwitchPump:
            if (!Needs(1))
                return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
            Driver->SwitchPump(Data[0]);
            return std::nullopt;
        case TOperation::SwitchPumpUnit:
            if (!Needs(2))
                return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
            Driver->SwitchPumpUnit(Data[0], Data[1]);
            return std::nullopt;
        case TOperation::Shutdown: {
            if (!Needs(1))
                return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
            const TStateBlock32 Block = Driver->Shutdown(Data[0]);
            // The block that the shutdown returns goes into the state registers, where the read
            // half of the same request can fetch it.
            SetBlock(Block.data(), Block.size());
            return std::nullopt;
        }
        }
        // Reached for an operation number that no case matches.
        return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    } catch (const std::exception&) {
        return FailureCode();
    }
}

} // namespace Korvane::Panel
