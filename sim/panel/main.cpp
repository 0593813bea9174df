// korvane-panel: the simulated panel as a process of its own, at the end of a serial line
// (Modbus RTU) or of a TCP connection (Modbus TCP). The installation behind it is the
// simulator Shield's model, loaded from the library beside this program; the control
// channel is this program's standard input and output.
//
// Exit status: 0 after "quit" or the end of the input, 2 when it cannot start.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "PanelControl.h"
#include "PanelServer.h"
#include "korvane/DynLib.h"
#include "platform/FileSystem.h"

namespace {

using namespace Korvane;
using namespace Korvane::Panel;

const char* const Usage =
    "usage: korvane-panel (--rtu DEVICE | --rtu-fd N | --tcp HOST:PORT) [options]\n"
    "\n"
    "  --rtu DEVICE      serve Modbus RTU on a serial device\n"
    "  --rtu-fd N        serve Modbus RTU on descriptor N (an end of a pseudo-terminal)\n"
    "  --tcp HOST:PORT   serve Modbus TCP; port 0 takes a free one\n"
    "  --baud N          line speed (default 9600); --parity N|E|O (N); --data 7|8 (8);\n"
    "                    --stop 1|2 (1); --slave N (1)\n"
    "  --station-time    the panel's clock follows the \"@NANOSECONDS\" prefix of each\n"
    "                    control request instead of the system clock\n"
    "  --simulator FILE  the panel model's library (default: Shield beside this program)\n"
    "\n"
    "Prints \"ready <line>\" once it serves, then answers one line per control request.\n";

// Reads the options, loads the panel model, then serves control requests until "quit" or the end
// of input. Every refusal is thrown rather than returned, so main turns it into one message and
// status 2.
int Main(const std::vector<std::string>& Args)
{
    TLineOptions Line;
    bool StationTime = false;
    std::string SimulatorFile =
        FileSystem::Join(FileSystem::DirectoryOf(FileSystem::ExecutablePath()), KORVANE_SHIELD_FILE);
    for (std::size_t I = 0; I < Args.size(); ++I) {
        const std::string& Arg = Args[I];
        auto Value = [&]() -> std::string {
            if (I + 1 >= Args.size())
                throw std::invalid_argument("option " + Arg + " needs a value");
            return Args[++I];
        };
        // Malformed values end the start as well: std::stoi throws on text without a number, and
        // at(0) throws on an empty parity.
        if (Arg == "--rtu")
            Line.RtuDevice = Value();
        else if (Arg == "--rtu-fd")
            Line.RtuFd = std::stoi(Value());
        else if (Arg == "--tcp")
            Line.TcpAddress = Value();
        else if (Arg == "--baud")
            Line.Baud = std::stoi(Value());
        else if (Arg == "--parity")
            Line.Parity = Value().at(0);
        else if (Arg == "--data")
            Line.DataBits = std::stoi(Value());
        else if (Arg == "--stop")
            Line.StopBits = std::stoi(Value());
        else if (Arg == "--slave")
            Line.Slave = std::stoi(Value());
        else if (Arg == "--station-time")
            StationTime = true;
        else if (Arg == "--simulator")
            SimulatorFile = Value();
        else if (Arg == "--help" || Arg == "-h") {
            std::cout << Usage;
            return 0;
        } else
            throw std::invalid_argument("unknown option '" + Arg + "'");
    }
    // Each line kind given counts as 1, and a negative descriptor counts as not given. "--rtu-fd
    // 3" with "--tcp" makes 2 and no line at all makes 0; both are refused.
    if ((Line.RtuDevice.empty() ? 0 : 1) + (Line.RtuFd < 0 ? 0 : 1) + (Line.TcpAddress.empty() ? 0 : 1) != 1)
        throw std::invalid_argument("give exactly one of --rtu, --rtu-fd and --tcp");

    // The clock goes in before the model is made, so that the model starts on it.
    TSteeredClock Steered;
    if (StationTime)
        Clock::Install(&Steered);
    // Declared outside the block below, so the library object outlives the server and the control
    // that call into its code.
    TDynLib Library;
    if (!Library.Load(SimulatorFile))
        throw std::runtime_error("cannot load the panel model " + SimulatorFile + ": " + Library.ErrorText());
    auto SimulatorEntry = reinterpret_cast<Sim::TShieldSimulatorFunc>(Library.FindEntry(Sim::ShieldSimulatorEntryName));
    auto DriverEntry = reinterpret_cast<TEntryFunc>(Library.FindEntry(DriverEntryName));
    if (SimulatorEntry == nullptr || DriverEntry == nullptr)
        throw std::runtime_error(SimulatorFile + " is not the panel simulator");
    Sim::TShieldSimulator& Simulator = *SimulatorEntry();

    // The inner block destroys the control, then the server, before the clock is taken out below.
    int Status = 0;
    {
        TPanelServer Server(Simulator, DriverEntry, Line);
        TPanelControl Control(Simulator, Server, StationTime ? &Steered : nullptr);
        Server.Start();
        // Printed only after Start, and std::endl flushes it, so a parent reading a pipe can wait
        // for this line before it connects.
        std::cout << "ready " << Server.Description() << std::endl;
        std::string Request;
        // Quit is tested before getline; otherwise the program would block for one more line after
        // it had answered "quit".
        while (!Control.Quit() && std::getline(std::cin, Request))
            std::cout << Control.Run(Request) << std::endl;
        Server.Stop();
    }
    // Steered is a local of this function, so the global clock must let go of it before the
    // return.
    Clock::Install(nullptr);
    return Status;
}

} // namespace

int main(int argc, char** argv)
{
    // Errors go to standard error because standard output carries the control channel's answers.
    try {
        return Main(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& E) {
        std::cerr << "korvane-panel: " << E.what() << "\n\n" << Usage;
        return 2;
    }
}
