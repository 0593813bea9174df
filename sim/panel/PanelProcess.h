// Starting korvane-panel and talking to it: a pseudo-terminal pair for the line, the panel
// process with its control channel, and the requests of the control channel. For the
// station and the tests; POSIX only, like the station.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace Korvane::Panel {

// Both ends of a fresh pseudo-terminal in raw mode. The master end is handed to the panel
// process; the driver opens the slave by its path. This side keeps both open, so the
// line does not hang up while one end is closed and opened again, and a panel started
// again finds the same line.
class TPtyPair {
public:
    TPtyPair();
    ~TPtyPair();
    TPtyPair(const TPtyPair&) = delete;
    TPtyPair& operator=(const TPtyPair&) = delete;

    int Master() const { return MasterFd; }
    const std::string& SlavePath() const { return Path; }

private:
    int MasterFd = -1;
    int SlaveFd = -1;
    std::string Path;
};

// The program korvane-panel beside the running program (the binaries folder).
std::string PanelProgram();

class TPanelProcess {
public:
    // LineFd >= 0 becomes the child's descriptor 3 (pass "--rtu-fd 3"). Waits for the
    // panel's "ready" line; throws when it does not come.
    TPanelProcess(std::vector<std::string> Arguments, int LineFd = -1);
    // Ends the panel: its control channel closes, and it is killed if it does not go.
    ~TPanelProcess();
    TPanelProcess(const TPanelProcess&) = delete;
    TPanelProcess& operator=(const TPanelProcess&) = delete;

    // What the panel serves, e.g. "rtu fd 3" or "tcp 127.0.0.1:40123".
    const std::string& Line() const { return Served; }
    pid_t Pid() const { return Child; }

    // One request; the answer's text after "ok". An "error" answer, a dead panel or no
    // answer within the timeout throws.
    std::string Request(const std::string& Line);
    // A request answered "ok N" and N lines (such as "writes"): the N lines.
    std::vector<std::string> RequestList(const std::string& Line);

    // The panel dies at once (SIGKILL), as when its controller loses power.
    void Kill();
    // Starts it again as it was started.
    void Restart();

private:
    void Launch();
    void Reap(std::chrono::milliseconds Grace);
    std::string ReadLine();
    std::string Answer(const std::string& Line);
    void Send(const std::string& Line);

    std::vector<std::string> Args;
    int LineFd;
    pid_t Child = -1;
    int Control = -1;
    std::string Buffered;
    std::string Served;
    std::mutex Lock;
};

} // namespace Korvane::Panel
