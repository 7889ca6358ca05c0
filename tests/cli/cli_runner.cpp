/*
 * Starts the command line program as a real child process and returns what it wrote and how it
 * ended. run_cli sets up pipes, or a pseudo-terminal or file in place of one, spawns the child and
 * closes the child's ends on its own side. A single poll loop then feeds the input and drains both
 * outputs together, since serving them in turn could leave both processes waiting on a full pipe.
 * Once both outputs have ended, the child is reaped for its status. Trouble in starting is
 * recorded as a test failure.
 */
#include "cli/cli_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>

extern char** environ;

namespace tarvelin::testing {
namespace {

// Covers the whole run, not a single wait, so a child that keeps printing is stopped too.
constexpr auto RUN_LIMIT = std::chrono::seconds(90);

// Owns one descriptor, with -1 for none, and may be reset repeatedly. Pass it by reference: a copy
// would close the same number twice.
struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Merges the test's own environment with the extra variables, which win. A replaced variable keeps
// its place, and a name occurs once in the result; of inherited duplicates the first counts.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
    std::map<std::string, std::string> vars;
    std::vector<std::string> order;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = entry.substr(0, eq);
        if (vars.emplace(name, entry.substr(eq + 1)).second) order.push_back(name);
    }
    for (const auto& [name, value] : extra) {
        if (vars.count(name) == 0) order.push_back(name);
        vars[name] = value;
    }
    std::vector<std::string> out;
    for (const auto& name : order) out.push_back(name + "=" + vars[name]);
    return out;
}

// A pseudo-terminal pair: the controlling side for the test, the terminal side for the child.
bool open_terminal(Fd& control, Fd& terminal) {
    // O_NOCTTY keeps the terminal from becoming the test's controlling one. The terminal side can
    // be opened only after grantpt and unlockpt. On failure the caller's Fd objects close what was
    // opened.
    control.fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (control.fd < 0 || ::grantpt(control.fd) != 0 || ::unlockpt(control.fd) != 0) return false;
    const char* name = ::ptsname(control.fd);
    if (name == nullptr) return false;
    terminal.fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    return terminal.fd >= 0;
}

}  // namespace

const char* cli_program() {
    return TARVELIN_CLI_PROGRAM;
}

CliRun run_cli(const CliCall& call) {
    // A child that ends without reading its input must not take the test down with it.
    ::signal(SIGPIPE, SIG_IGN);
    CliRun run;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec leaves the child only the copies made by dup2. If it inherited the writing end
    // of its own input, it would never see that input end.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
        ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return run;
    }
    Fd in_read{in_pipe[0]}, in_write{in_pipe[1]}, out_read{out_pipe[0]}, out_write{out_pipe[1]};
    Fd err_read{err_pipe[0]}, err_write{err_pipe[1]};
    Fd control, terminal;
    if (call.stderr_terminal && !open_terminal(control, terminal)) {
        ADD_FAILURE() << "no pseudo-terminal";
        return run;
    }
    Fd out_file;
    if (!call.stdout_file.empty()) {
        // Without O_CREAT, the path must exist already. Output sent there doesn't appear in
        // run.out.
        out_file.fd = ::open(call.stdout_file.c_str(), O_WRONLY | O_CLOEXEC);
        if (out_file.fd < 0) {
            ADD_FAILURE() << "cannot open " << call.stdout_file;
            return run;
        }
    }

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in_read.fd, STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, out_file.fd >= 0 ? out_file.fd : out_write.fd,
                                       STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, call.stderr_terminal ? terminal.fd : err_write.fd,
                                       STDERR_FILENO);

    // argv and envp point into these strings, so the vectors must not change or go away before the
    // spawn.
    std::vector<std::string> argv_text = {cli_program()};
    argv_text.insert(argv_text.end(), call.args.begin(), call.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = child_environment(call.env);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, cli_program(), &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << cli_program();
        return run;
    }
    // While the parent holds a writing end, the matching read never reports the end, and the loop
    // would run into the limit.
    in_read.reset();
    out_write.reset();
    out_file.reset();
    err_write.reset();
    terminal.reset();
    // Closing at once gives the child an empty input. Otherwise the pipe becomes non-blocking, so
    // a child that is slow to read can't stall the loop.
    if (call.input.empty()) in_write.reset();
    ::fcntl(in_write.fd, F_SETFL, O_NONBLOCK);

    std::size_t written = 0;
    Fd& err_source = call.stderr_terminal ? control : err_read;
    const auto started = std::chrono::steady_clock::now();
    const auto end = started + RUN_LIMIT;
    bool signalled = call.signal == 0;
    while (out_read.fd >= 0 || err_source.fd >= 0) {
        const auto now = std::chrono::steady_clock::now();
        if (!signalled && now >= started + call.signal_after) {
            ::kill(pid, call.signal);
            signalled = true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        if (!signalled) {
            // The cast cuts fractions: 0.4 ms to go would become 0, which the next check takes for
            // the run limit. The added millisecond prevents that.
            left = std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      started + call.signal_after - now) +
                                      std::chrono::milliseconds(1));
        }
        if (left.count() <= 0) {
            ADD_FAILURE() << "tarvelin-cli did not end within the limit; killed";
            ::kill(pid, SIGKILL);
            break;
        }
        // poll skips entries with a negative descriptor, so closed streams can stay in the array.
        pollfd fds[3] = {
            {out_read.fd, POLLIN, 0}, {err_source.fd, POLLIN, 0}, {in_write.fd, POLLOUT, 0}};
        if (::poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            Fd& fd = i == 0 ? out_read : err_source;
            // Tests for any event, as a hang-up may arrive without POLLIN and only a read shows
            // the end.
            if (fd.fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fd.reset();  // end of the stream (EIO once a terminal's last user is gone)
            }
        }
        if (in_write.fd >= 0 && fds[2].revents != 0) {
            const ssize_t n =
                ::write(in_write.fd, call.input.data() + written, call.input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // Closing after the last byte tells the child its input is over. A child that has
            // stopped reading causes EPIPE, which ends the feeding without failing the run.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == call.input.size()) {
                in_write.reset();
            }
        }
    }
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal, including the kill at the limit, gives -1, which no exit status
    // can equal.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return run;
}

CliRun run_cli(const std::vector<std::string>& args, const std::string& input) {
    CliCall call;
    call.args = args;
    call.input = input;
    return run_cli(call);
}

// A final newline adds no empty line, but inner ones count: "a\n\nb\n" gives "a", "" and "b".
// Empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace tarvelin::testing
