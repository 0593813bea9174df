/*
 * Runs korvane-panel as a child process and talks to it in lines of text over a socket pair that
 * serves as the child's standard input and output. Launch spawns the child and waits for its ready
 * line; Reap closes the channel, waits for the exit and kills after a grace period; Restart is one
 * after the other. Requests go through Answer, which sends a line and reads one back through a
 * buffer that survives between calls. Lock keeps a request together with its answer, and keeps
 * Kill and Restart from cutting in between.
 */
#include "PanelProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/FileSystem.h"

extern char** environ;

namespace Korvane::Panel {

namespace {

using namespace std::chrono_literals;

// Generous: a panel under a sanitizer on a loaded machine is slow to start.
constexpr auto StartLimit = 60s;
// Counts for one line, not for a whole request: ReadLine sets a new deadline at each call, so a
// list of N lines may take longer in total.
constexpr auto AnswerLimit = 60s;

[[noreturn]] void SystemError(const std::string& What)
{
    throw std::runtime_error(What + ": " + std::strerror(errno));
}

} // namespace

TPtyPair::TPtyPair()
{
    // Raw mode keeps the terminal from echoing or translating bytes, which binary frames would not
    // survive.
    termios Raw{};
    cfmakeraw(&Raw);
    char Name[256] = {};
    if (openpty(&MasterFd, &SlaveFd, Name, &Raw, nullptr) != 0)
        SystemError("cannot open a pseudo-terminal");
    // openpty takes no close-on-exec flag, so it is set afterwards; a spawned panel then gets only
    // the copy that Launch hands over.
    fcntl(MasterFd, F_SETFD, FD_CLOEXEC);
    fcntl(SlaveFd, F_SETFD, FD_CLOEXEC);
    Path = Name;
}

TPtyPair::~TPtyPair()
{
    close(SlaveFd);
    close(MasterFd);
}

std::string PanelProgram()
{
    return FileSystem::Join(FileSystem::DirectoryOf(FileSystem::ExecutablePath()), "korvane-panel");
}

TPanelProcess::TPanelProcess(std::vector<std::string> Arguments, int Fd) : Args(std::move(Arguments)), LineFd(Fd)
{
    Launch();
}

TPanelProcess::~TPanelProcess()
{
    Reap(10s);
}

void TPanelProcess::Launch()
{
    // Close-on-exec keeps these numbers out of the child, which is left with the copies on 0 and
    // 1. If it inherited Pair[0], it would hold its own channel open and never see it close.
    int Pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0)
        SystemError("cannot make the panel's control channel");
    // Handed over above the standard descriptors, so that dup2 onto 3 always clears close-on-exec.
    int Line = -1;
    if (LineFd >= 0 && (Line = fcntl(LineFd, F_DUPFD_CLOEXEC, 10)) < 0)
        SystemError("cannot hand the line over");
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pair[1], 0);
    posix_spawn_file_actions_adddup2(&Actions, Pair[1], 1);
    if (Line >= 0)
        posix_spawn_file_actions_adddup2(&Actions, Line, 3);
    const std::string Program = PanelProgram();
    std::vector<std::string> Argv = {Program};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    std::vector<char*> Pointers;
    for (std::string& A : Argv)
        Pointers.push_back(A.data());
    Pointers.push_back(nullptr);
    const int Error = posix_spawn(&Child, Program.c_str(), &Actions, nullptr, Pointers.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    // While this side still held the child's end, recv would not report the end of the channel
    // when the panel dies.
    close(Pair[1]);
    if (Line >= 0)
        close(Line);
    if (Error != 0) {
        close(Pair[0]);
        Child = -1;
        // posix_spawn returns its error instead of setting errno, where SystemError looks for it.
        errno = Error;
        SystemError("cannot start " + Program);
    }
    Control = Pair[0];
    // Bytes left from an earlier panel would be taken for answers of the new one.
    Buffered.clear();
    const auto Deadline = std::chrono::steady_clock::now() + StartLimit;
    for (;;) {
        // Other lines before the ready line are skipped. "ready rtu fd 3" leaves "rtu fd 3" in
        // Served.
        const std::string First = ReadLine();
        if (First.starts_with("ready ")) {
            Served = First.substr(6);
            return;
        }
        if (std::chrono::steady_clock::now() > Deadline)
            throw std::runtime_error("korvane-panel did not get ready: " + First);
    }
}

// Safe to repeat, as both members go back to -1. After SIGKILL the blocking waitpid collects the
// child, so no zombie stays.
void TPanelProcess::Reap(std::chrono::milliseconds Grace)
{
    if (Control >= 0) {
        close(Control);
        Control = -1;
    }
    if (Child <= 0)
        return;
    const auto Deadline = std::chrono::steady_clock::now() + Grace;
    int Status = 0;
    while (waitpid(Child, &Status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= Deadline) {
            kill(Child, SIGKILL);
            waitpid(Child, &Status, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    Child = -1;
}

void TPanelProcess::Kill()
{
    std::lock_guard<std::mutex> Guard(Lock);
    // The signal goes out before Reap closes the channel, so the panel gets no chance to end in an
    // orderly way.
    if (Child > 0)
        kill(Child, SIGKILL);
    Reap(10s);
}

void TPanelProcess::Restart()
{
    std::lock_guard<std::mutex> Guard(Lock);
    Reap(10s);
    Launch();
}

void TPanelProcess::Send(const std::string& Line)
{
    const std::string Bytes = Line + "\n";
    std::size_t Done = 0;
    while (Done < Bytes.size()) {
        // MSG_NOSIGNAL makes a dead panel an error here instead of a SIGPIPE that ends this
        // process.
        const ssize_t Sent = send(Control, Bytes.data() + Done, Bytes.size() - Done, MSG_NOSIGNAL);
        if (Sent < 0 && errno == EINTR)
            continue;
        if (Sent <= 0)
            SystemError("korvane-panel's control channel is closed");
        Done += static_cast<std::size_t>(Sent);
    }
}

std::string TPanelProcess::ReadLine()
{
    if (Control < 0)
        throw std::runtime_error("korvane-panel is not running");
    const auto Deadline = std::chrono::steady_clock::now() + AnswerLimit;
    for (;;) {
        // One recv may bring half a line or several; what follows the first newline waits for the
        // next call.
        const std::size_t End = Buffered.find('\n');
        if (End != std::string::npos) {
            std::string Line = Buffered.substr(0, End);
            Buffered.erase(0, End + 1);
            return Line;
        }
        const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
        if (Left.count() <= 0)
            throw std::runtime_error("korvane-panel does not answer");
        pollfd Wait{Control, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the deadline above decides.
        if (poll(&Wait, 1, static_cast<int>(Left.count())) <= 0)
            continue;
        char Chunk[4096];
        const ssize_t Got = recv(Control, Chunk, sizeof Chunk, 0);
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got <= 0)
            throw std::runtime_error("korvane-panel ended");
        Buffered.append(Chunk, static_cast<std::size_t>(Got));
    }
}

std::string TPanelProcess::Answer(const std::string& Line)
{
    Send(Line);
    const std::string First = ReadLine();
    if (First.starts_with("error "))
        throw std::runtime_error("korvane-panel: " + First.substr(6));
    if (First != "ok" && !First.starts_with("ok "))
        throw std::runtime_error("korvane-panel answered '" + First + "'");
    // "ok 5" gives "5"; a bare "ok" gives an empty text.
    return First.size() > 3 ? First.substr(3) : std::string();
}

std::string TPanelProcess::Request(const std::string& Line)
{
    std::lock_guard<std::mutex> Guard(Lock);
    return Answer(Line);
}

std::vector<std::string> TPanelProcess::RequestList(const std::string& Line)
{
    std::lock_guard<std::mutex> Guard(Lock);
    // The lock is held until the last line is read, or another request would take the rest for its
    // answer.
    const std::string Count = Answer(Line);
    std::vector<std::string> Lines(static_cast<std::size_t>(std::stoul(Count)));
    for (std::string& Each : Lines)
        Each = ReadLine();
    return Lines;
}

} // namespace Korvane::Panel
