#include "machine/dos_exec.h"

#ifndef __EMSCRIPTEN__
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <charconv>
#include <climits>
#include <optional>
#endif

#include "machine/machine.h"
#include "machine/program_wait.h"

// A WebAssembly build starts no process: dos_exec_in_process.cpp.
#ifndef __EMSCRIPTEN__
namespace karomix::machine {

namespace {

// Real time given to the child between two looks at its output; with a sync
// hook the machine then moves by at least as much emulated time.
constexpr int poll_milliseconds = 1;
constexpr Counts poll_counts = timer_hz / 1000;

int dos_error_from(int host_error) {
    switch (host_error) {
    case ENOENT: return dos_error::file_not_found;
    case ENOTDIR: case ENAMETOOLONG: case ELOOP: return dos_error::path_not_found;
    case EMFILE: case ENFILE: return dos_error::too_many_open_files;
    case ENOMEM: case EAGAIN: return dos_error::not_enough_memory;
    case E2BIG: return dos_error::bad_environment;
    case ENOEXEC: return dos_error::bad_format;
    default: return dos_error::access_denied;
    }
}

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void reset(int fd) { close(); fd_ = fd; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

bool make_pipe(Descriptor& read_end, Descriptor& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return true;
}

// A started child in its own process group: stopped with everything it started
// if the wait is left early.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (reaped_) return;
        ::kill(-pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
    }
    bool finished() {
        if (!reaped_) {
            int status = 0;
            reaped_ = ::waitpid(pid_, &status, WNOHANG) == pid_;
        }
        return reaped_;
    }

private:
    pid_t pid_;
    bool reaped_ = false;
};

class SpawnSettings {
public:
    SpawnSettings() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
    ~SpawnSettings() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// What the child writes: console output to the teletype, redirected standard
// output to where the machine's goes.
struct Stream {
    Descriptor read_end;
    bool console = true;
};

// Reads what is there without waiting; false once the child's end is closed.
bool drain(Machine& machine, Stream& stream, std::uint8_t colour) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(stream.read_end.get(), buffer, sizeof buffer);
        if (n > 0) {
            if (stream.console) {
                for (ssize_t i = 0; i < n; ++i) dos_console_output(machine, static_cast<std::uint8_t>(buffer[i]), colour);
            } else {
                dos_write_standard_output(machine, std::string(buffer, static_cast<std::size_t>(n)), colour);
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        stream.read_end.close();
        return false;
    }
}

// The machine's end of the program's BIOS wait: requests come in as lines,
// each answered with one byte once the machine's clock has run that long.
class WaitService {
public:
    // False when no channel can be made; the program then waits by itself.
    bool open() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
        machine_end_.reset(fds[0]);
        program_end.reset(fds[1]);
        ::fcntl(machine_end_.get(), F_SETFL, O_NONBLOCK);
        return true;
    }
    bool is_open() const { return machine_end_.open(); }
    int descriptor() const { return machine_end_.get(); }

    // Reads what the program asked; a wait runs from now in the machine's time.
    void read_requests(const Machine& machine) {
        char buffer[256];
        for (;;) {
            const ssize_t n = ::read(machine_end_.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0 || errno != EAGAIN) machine_end_.close();
                return;
            }
            for (ssize_t i = 0; i < n; ++i) take(machine, buffer[i]);
        }
    }

    // Answers a wait that is over; headless the clock does not run meanwhile,
    // so every wait is over at once.
    void answer_if_due(const Machine& machine, bool clock_runs) {
        if (!wait_end_ || (clock_runs && machine.now() < *wait_end_)) return;
        wait_end_.reset();
        const char done = '\n';
        while (::write(machine_end_.get(), &done, 1) < 0 && errno == EINTR) {}
    }

    Descriptor program_end;

private:
    void take(const Machine& machine, char c) {
        if (c != '\n') {
            if (request_.size() < 32) request_ += c;
            return;
        }
        std::int64_t microseconds = 0;
        const auto read = std::from_chars(request_.data(), request_.data() + request_.size(), microseconds);
        request_.clear();
        if (read.ec != std::errc() || microseconds < 0) microseconds = 0;  // a request it cannot read ends at once
        wait_end_ = machine.now() + counts_from_microseconds(microseconds);
    }

    Descriptor machine_end_;
    std::string request_;
    std::optional<Counts> wait_end_;
};

void advance(Machine& machine, Counts counts) {
    bool reached = false;
    machine.schedule(machine.now() + counts, [&reached](Machine&) { reached = true; });
    machine.wait_until([&] { return reached; });
}

}  // namespace

int dos_execute(Machine& machine, const ExecRequest& request) {
    machine.spend(Cost::dos_call);
    const Dos& dos = machine.dos;
    const bool output_redirected = !dos.standard_output.is_console;
    const bool input_from_host = !dos.standard_input.is_console && dos.standard_input.host_descriptor;

    Stream console, output;
    output.console = false;
    Descriptor console_write, output_write;
    if (!make_pipe(console.read_end, console_write)) return dos_error_from(errno);
    if (output_redirected && !make_pipe(output.read_end, output_write)) return dos_error_from(errno);

    WaitService waits;
    waits.open();

    SpawnSettings settings;
    if (!input_from_host) ::posix_spawn_file_actions_addopen(&settings.actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&settings.actions, output_redirected ? output_write.get() : console_write.get(), 1);
    ::posix_spawn_file_actions_adddup2(&settings.actions, console_write.get(), 2);
    if (waits.is_open()) {
        ::posix_spawn_file_actions_adddup2(&settings.actions, waits.program_end.get(), program_wait::descriptor);
    }
    sigset_t signals;
    sigemptyset(&signals);
    ::posix_spawnattr_setsigmask(&settings.attributes, &signals);
    sigfillset(&signals);
    sigdelset(&signals, SIGKILL);
    sigdelset(&signals, SIGSTOP);
    ::posix_spawnattr_setsigdefault(&settings.attributes, &signals);
    ::posix_spawnattr_setpgroup(&settings.attributes, 0);
    ::posix_spawnattr_setflags(&settings.attributes,
                               POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(request.program.c_str()));
    for (const std::string& argument : request.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::string wait_name = std::string(program_wait::environment_variable) + "=";
    const std::string wait_entry = wait_name + std::to_string(program_wait::descriptor);
    std::vector<char*> envp;
    for (const std::string& entry : dos.environment) {
        if (entry.rfind(wait_name, 0) != 0) envp.push_back(const_cast<char*>(entry.c_str()));
    }
    if (waits.is_open()) envp.push_back(const_cast<char*>(wait_entry.c_str()));
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int started = ::posix_spawn(&pid, request.program.c_str(), &settings.actions, &settings.attributes,
                                      argv.data(), envp.data());
    console_write.close();
    output_write.close();
    waits.program_end.close();
    if (started != 0) return dos_error_from(started);

    // A replay holds the program for as long as it ran when recorded.
    std::optional<Counts> replayed_end;
    if (!machine.dos.command_ends.empty()) {
        replayed_end = machine.dos.command_ends.front();
        machine.dos.command_ends.pop_front();
    }
    Child child(pid);
    for (Stream* stream : {&console, &output}) {
        if (stream->read_end.open()) ::fcntl(stream->read_end.get(), F_SETFL, O_NONBLOCK);
    }
    // Held to real time by the window's sync hook; headless, emulated time
    // stands still meanwhile, so that a run stays the same every time. A
    // replay runs it as headless, then moves the clock to the recorded end.
    const bool clock_runs = machine.on_sync && !replayed_end;
    for (;;) {
        pollfd fds[3];
        nfds_t count = 0;
        for (Stream* stream : {&console, &output}) {
            if (stream->read_end.open()) fds[count++] = {stream->read_end.get(), POLLIN, 0};
        }
        if (waits.is_open()) fds[count++] = {waits.descriptor(), POLLIN, 0};
        const auto poll_start = std::chrono::steady_clock::now();
        if (count > 0) {
            ::poll(fds, count, poll_milliseconds);
        } else {
            ::usleep(poll_milliseconds * 1000);
        }
        // The child runs in real time: the machine then moves a little further
        // than the wait took, so that it never falls behind the sync hook,
        // whose hold keeps it to real time (or to a sound device's clock).
        const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - poll_start);
        const Counts waited_counts = counts_from_microseconds(waited.count()) + poll_counts;
        const bool finished = child.finished();
        for (Stream* stream : {&console, &output}) {
            if (stream->read_end.open()) drain(machine, *stream, request.colour);
        }
        // What a program it left behind still writes is not waited for.
        if (finished) break;
        if (waits.is_open()) {
            waits.read_requests(machine);
            waits.answer_if_due(machine, clock_runs);
        }
        if (clock_runs) advance(machine, waited_counts);
    }
    if (replayed_end && *replayed_end > machine.now()) advance(machine, *replayed_end - machine.now());
    if (machine.on_command_end) machine.on_command_end(machine);
    return 0;
}

std::string dos_default_interpreter() {
    constexpr const char* stand_in = "karomix-command";
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return stand_in;
    std::string executable(path, static_cast<std::size_t>(n));
    const std::size_t slash = executable.find_last_of('/');
    if (slash == std::string::npos) return stand_in;
    return executable.substr(0, slash + 1) + stand_in;
}

}  // namespace karomix::machine
#endif
