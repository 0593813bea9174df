// ShieldModbus: a panel driver that reaches the panel over a Modbus RTU line (libmodbus).
// One Read/Write Multiple Registers request per operation, each with a sequence number
// that the answer echoes; the register map is in sim/modbus/RegisterMap.h and
// docs/driver.md.
//
// The entry fails only for what is wrong on this side (settings, device). A panel that
// does not answer yet is a lost link: the open request is repeated before the next
// operation until the panel answers it.
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <modbus/modbus.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "LineSettings.h"
#include "korvane/Driver.h"
#include "korvane/Platform.h"
#include "modbus/RegisterMap.h"
#include "platform/Paths.h"

namespace Korvane::Modbus {

namespace {

class ELine : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TModbusPanel final : public TPanelDriver {
public:
    explicit TModbusPanel(uint8_t PortNumber) : Port(PortNumber) {}
    ~TModbusPanel() { Close(); }
    TModbusPanel(const TModbusPanel&) = delete;
    TModbusPanel& operator=(const TModbusPanel&) = delete;

    bool IsOpen() const { return Context != nullptr; }

    // Opens the device; the panel itself is asked at once, and again later if it is silent.
    void Open(const TLineSettings& NewSettings)
    {
        Close();
        Settings = NewSettings;
        Where = "ShieldModbus " + Settings.Device + ": ";
        modbus_t* Ctx = modbus_new_rtu(Settings.Device.c_str(), Settings.Baud, Settings.Parity, Settings.DataBits,
                                       Settings.StopBits);
        if (Ctx == nullptr)
            throw ELine(Where + "cannot set the line up: " + modbus_strerror(errno));
        if (modbus_set_slave(Ctx, Settings.Slave) != 0 || modbus_connect(Ctx) != 0) {
            const int Error = errno;
            modbus_free(Ctx);
            throw ELine(Where + "cannot open the serial device: " + modbus_strerror(Error));
        }
        // One driver per device: a second opener, in this process or another, is refused.
        const int Fd = modbus_get_socket(Ctx);
        if (flock(Fd, LOCK_EX | LOCK_NB) != 0) {
            modbus_close(Ctx);
            modbus_free(Ctx);
            throw ELine(Where + "the serial device is in use by another program");
        }
        ioctl(Fd, TIOCEXCL);
        SetTimeout(Ctx, Settings.ResponseTimeoutMs, true);
        SetTimeout(Ctx, Settings.ByteTimeoutMs, false);
        Context = Ctx;
        PanelOpened = false;
        LastFailed = false;
        try {
            OpenPanel();
        } catch (const std::exception&) {
            // Asked again before the next operation.
        }
    }

    void Close()
    {
        if (Context == nullptr)
            return;
        flock(modbus_get_socket(Context), LOCK_UN);
        modbus_close(Context);
        modbus_free(Context);
        Context = nullptr;
    }

    std::string GetVersionString() override
    {
        EnsureOpen();
        if (VersionStale) {
            std::array<uint16_t, VersionRegisters + 1> Registers{};
            const int Read = modbus_read_registers(Context, VersionEchoRegister, static_cast<int>(Registers.size()),
                                                   Registers.data());
            if (Read != static_cast<int>(Registers.size()))
                Fail(Read < 0 ? errno : EMBBADDATA, "reading the version");
            SetVersion(Registers.data() + 1);
            LastFailed = false;
        }
        return Version;
    }

    void SetSound(uint8_t On, uint8_t Mask) override
    {
        const uint8_t Data[] = {On, Mask};
        Command(TOperation::SetSound, 0, Data, sizeof Data);
    }

    void SwitchPump(uint8_t On) override { Command(TOperation::SwitchPump, 0, &On, 1); }

    void SwitchPumpUnit(uint8_t On, uint8_t Mask) override
    {
        const uint8_t Data[] = {On, Mask};
        Command(TOperation::SwitchPumpUnit, 0, Data, sizeof Data);
    }

    void WriteCommand(uint8_t Code, const uint8_t* Data, uint8_t High) override
    {
        if (Data == nullptr)
            throw ELine(Where + "command " + std::to_string(Code) + " came without data");
        if (High + 1 > CommandDataLimit)
            throw ELine(Where + "command " + std::to_string(Code) + " has " + std::to_string(High + 1) +
                        " bytes, the line carries at most " + std::to_string(CommandDataLimit));
        Command(TOperation::WriteCommand, Code, Data, static_cast<std::size_t>(High) + 1);
    }

    TStateBlock32 ReadState32(uint32_t LevelWord) override
    {
        TStateBlock32 Block{};
        Poll(LevelWord, Block.data(), Block.size());
        return Block;
    }

    TStateBlock40 ReadState40(uint32_t LevelWord) override
    {
        TStateBlock40 Block{};
        Poll(LevelWord, Block.data(), Block.size());
        return Block;
    }

    TStateBlock32 Shutdown(uint8_t Code) override
    {
        if (Context == nullptr)
            throw ELine("ShieldModbus: the port is closed (Shutdown was called)");
        TStateBlock32 Block{};
        // After a failure the line is likely dead: tell the panel, but do not wait out a
        // whole response timeout for an answer that the plug-in ignores anyway.
        if (LastFailed || !PanelOpened)
            SetTimeout(Context, Settings.ByteTimeoutMs, true);
        std::string Error;
        try {
            std::vector<uint16_t> Write = CommandFrame(TOperation::Shutdown, 0, &Code, 1);
            std::array<uint16_t, 1 + StateRegisters32> Read{};
            Transact(Write, CommandRegister, Read.data(), EchoRegister, static_cast<int>(Read.size()), false);
            UnpackBytes(Read.data() + 1, Block.data(), Block.size());
        } catch (const std::exception& E) {
            Error = E.what();
        }
        Close();
        if (!Error.empty())
            throw ELine(Error);
        return Block;
    }

private:
    static void SetTimeout(modbus_t* Ctx, int Ms, bool Response)
    {
        const auto Seconds = static_cast<uint32_t>(Ms / 1000);
        const auto Micros = static_cast<uint32_t>(Ms % 1000 * 1000);
        if (Response)
            modbus_set_response_timeout(Ctx, Seconds, Micros);
        else
            modbus_set_byte_timeout(Ctx, Seconds, Micros);
    }

    void EnsureOpen()
    {
        if (Context == nullptr)
            throw ELine("ShieldModbus: the port is closed (Shutdown was called)");
        if (!PanelOpened)
            OpenPanel();
    }

    void OpenPanel()
    {
        std::vector<uint16_t> Write = CommandFrame(TOperation::Open, 0, &Port, 1);
        std::array<uint16_t, VersionRegisters + 1> Read{};
        Transact(Write, CommandRegister, Read.data(), VersionEchoRegister, static_cast<int>(Read.size()), true);
        SetVersion(Read.data() + 1);
        PanelOpened = true;
    }

    void SetVersion(const uint16_t* Registers)
    {
        std::array<uint8_t, 2 * VersionRegisters> Bytes{};
        UnpackBytes(Registers, Bytes.data(), Bytes.size());
        const auto End = std::find(Bytes.begin(), Bytes.end(), uint8_t{0});
        Version.assign(Bytes.begin(), End);
        VersionStale = false;
    }

    void Poll(uint32_t LevelWord, uint8_t* Block, std::size_t Size)
    {
        EnsureOpen();
        std::vector<uint16_t> Write = {0, static_cast<uint16_t>(LevelWord >> 16), static_cast<uint16_t>(LevelWord)};
        const int Count = 1 + static_cast<int>(Size / 2);
        std::array<uint16_t, 1 + StateRegisters40> Read{};
        Transact(Write, PollRegister, Read.data(), EchoRegister, Count, true);
        UnpackBytes(Read.data() + 1, Block, Size);
    }

    static std::vector<uint16_t> CommandFrame(TOperation Operation, uint8_t Code, const uint8_t* Data, std::size_t Count)
    {
        std::vector<uint16_t> Frame = {0, static_cast<uint16_t>(static_cast<unsigned>(Operation) << 8 | Code),
                                       static_cast<uint16_t>(Count)};
        const std::vector<uint16_t> Packed = PackBytes(Data, Count);
        Frame.insert(Frame.end(), Packed.begin(), Packed.end());
        return Frame;
    }

    void Command(TOperation Operation, uint8_t Code, const uint8_t* Data, std::size_t Count)
    {
        EnsureOpen();
        std::vector<uint16_t> Write = CommandFrame(Operation, Code, Data, Count);
        uint16_t Echo = 0;
        Transact(Write, CommandRegister, &Echo, EchoRegister, 1, true);
    }

    // One request: Write (its register 0 gets the sequence) at WriteAt, Count registers
    // read from ReadAt into Read, whose register 0 must echo the sequence. A damaged
    // answer or one to an earlier request is asked again with the same sequence, so the
    // panel answers it without acting twice; silence and exceptions are not.
    void Transact(std::vector<uint16_t>& Write, int WriteAt, uint16_t* Read, int ReadAt, int Count, bool Retry)
    {
        Sequence = NextSequence(Sequence);
        Write[0] = Sequence;
        const int Attempts = 1 + (Retry ? Settings.Retries : 0);
        int Error = 0;
        std::string Detail;
        for (int Attempt = 0; Attempt < Attempts; ++Attempt) {
            const int Got = modbus_write_and_read_registers(Context, WriteAt, static_cast<int>(Write.size()), Write.data(),
                                                            ReadAt, Count, Read);
            if (Got == Count && Read[0] == Sequence) {
                LastFailed = false;
                return;
            }
            Error = Got < 0 ? errno : EMBBADDATA;
            if (Got == Count)
                Detail = "an answer to an earlier request (sequence " + std::to_string(Read[0]) + ", expected " +
                         std::to_string(Sequence) + ")";
            else if (Got >= 0)
                Detail = std::to_string(Got) + " registers in the answer, expected " + std::to_string(Count);
            else
                Detail.clear();
            // Whatever is left of a bad answer must not be read as the next one.
            modbus_flush(Context);
            if (Error == ETIMEDOUT || (Error > MODBUS_ENOBASE && Error <= MODBUS_ENOBASE + MODBUS_EXCEPTION_GATEWAY_TARGET))
                break;
        }
        Fail(Error, Detail);
    }

    [[noreturn]] void Fail(int Error, const std::string& Detail)
    {
        LastFailed = true;
        VersionStale = true;
        std::string Text;
        if (Error == ETIMEDOUT)
            Text = "no complete answer from slave " + std::to_string(Settings.Slave) + " within " +
                   std::to_string(Settings.ResponseTimeoutMs) + " ms";
        else if (Error > MODBUS_ENOBASE && Error <= MODBUS_ENOBASE + MODBUS_EXCEPTION_GATEWAY_TARGET)
            Text = "the panel answered with Modbus exception " + std::to_string(Error - MODBUS_ENOBASE) + " (" +
                   modbus_strerror(Error) + ")";
        else if (Error == EMBBADSLAVE)
            Text = "an answer from another slave than " + std::to_string(Settings.Slave);
        else if (Error == EMBBADCRC)
            Text = "a damaged answer (CRC mismatch)";
        else if (!Detail.empty())
            Text = "a malformed answer: " + Detail;
        else if (Error == EMBBADDATA)
            Text = "a malformed answer: its length does not fit the request";
        else
            Text = std::string("the line failed: ") + modbus_strerror(Error);
        throw ELine(Where + Text);
    }

    const uint8_t Port;
    TLineSettings Settings;
    std::string Where = "ShieldModbus: ";
    modbus_t* Context = nullptr;
    uint16_t Sequence = 0;
    bool PanelOpened = false;
    bool LastFailed = false;
    bool VersionStale = true;
    std::string Version;
};

// The library owns its driver objects: one per port, kept until it is unloaded, so a
// pointer that the plug-in holds never dangles; a closed one is opened again.
std::mutex RegistryLock;
std::map<uint8_t, std::unique_ptr<TModbusPanel>>& Registry()
{
    static std::map<uint8_t, std::unique_ptr<TModbusPanel>> Panels;
    return Panels;
}

TPanelDriver* OpenPort(uint8_t Port)
{
    const TLineSettings Settings = LoadLineSettings(Paths::CurrentDirectoryFile(LineSettingsFile), Port);
    std::lock_guard<std::mutex> Guard(RegistryLock);
    std::unique_ptr<TModbusPanel>& Panel = Registry()[Port];
    if (!Panel)
        Panel = std::make_unique<TModbusPanel>(Port);
    else if (Panel->IsOpen())
        throw ELine("ShieldModbus: port " + std::to_string(Port) + " is open already");
    Panel->Open(Settings);
    return Panel.get();
}

} // namespace

} // namespace Korvane::Modbus

extern "C" KORVANE_PLUGIN_EXPORT Korvane::TPanelDriver* KORVANE_STDCALL GeTShield(uint8_t Port, void* /*AppWindow*/)
{
    return Korvane::Modbus::OpenPort(Port);
}
