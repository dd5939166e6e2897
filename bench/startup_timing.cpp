// Start-up time in a pseudo-terminal, against a trivial ncurses program and
// /bin/true started the same way.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench.h"

namespace vux::bench {

namespace {

using Clock = std::chrono::steady_clock;

enum class Until { exit, prompt };

struct Terminal {
    int master = -1;
    int slave = -1;
};

Terminal open_terminal() {
    Terminal terminal;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    if (openpty(&terminal.master, &terminal.slave, nullptr, nullptr, &size) != 0) return {};
    fcntl(terminal.master, F_SETFD, FD_CLOEXEC);
    fcntl(terminal.slave, F_SETFD, FD_CLOEXEC);
    return terminal;
}

// Takes in what the program writes; true once `text` has been seen.
bool drain(int master, int wait_ms, std::string& seen, const std::string& text) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, wait_ms) <= 0) return false;
    char buffer[8192];
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) seen.append(buffer, std::size_t(got));
    return !text.empty() && seen.find(text) != std::string::npos;
}

// One run in a fresh terminal: milliseconds from fork to the moment asked for.
double one_run(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::string& directory, bool input_at_end, Until until) {
    Terminal terminal = open_terminal();
    std::vector<char*> arguments, variables;
    std::vector<std::string> argv_copy = argv, environment_copy = environment;
    for (std::string& a : argv_copy) arguments.push_back(a.data());
    arguments.push_back(nullptr);
    for (std::string& e : environment_copy) variables.push_back(e.data());
    variables.push_back(nullptr);
    int null_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const std::string prompt = "[? for help]:";

    Clock::time_point start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(terminal.slave, TIOCSCTTY, 0);
        dup2(input_at_end ? null_input : terminal.slave, 0);
        dup2(terminal.slave, 1);
        dup2(terminal.slave, 2);
        if (chdir(directory.c_str()) != 0) _exit(126);
        execve(arguments[0], arguments.data(), variables.data());
        _exit(127);
    }
    std::string seen;
    double elapsed = -1;
    for (;;) {
        if (until == Until::prompt) {
            if (drain(terminal.master, 1000, seen, prompt)) break;
            continue;
        }
        drain(terminal.master, 0, seen, "");
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        pollfd ready{terminal.master, POLLIN, 0};
        poll(&ready, 1, 1);
    }
    elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (until == Until::prompt) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(null_input);
    close(terminal.master);
    close(terminal.slave);
    return elapsed;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double median_ratio(const std::vector<double>& ours, const std::vector<double>& theirs) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / theirs[i]);
    return median(ratios);
}

}  // namespace

StartupFigures time_startup(const std::string& program, const std::string& curses_program,
                            const std::string& home, int runs) {
    const std::vector<std::string> environment = {"HOME=" + home, "PATH=/usr/bin:/bin", "TERM=xterm"};
    std::vector<double> true_times, curses_prompt, curses_whole, prompt_times, whole_times;
    // The kinds take turns, so that a slow moment of the machine hits all alike;
    // which of a pair goes first changes from run to run.
    for (int run = 0; run < runs; ++run) {
        true_times.push_back(one_run({"/bin/true"}, environment, home, false, Until::exit));
        for (int order = 0; order < 2; ++order) {
            if ((order == 0) == (run % 2 == 0)) {
                curses_prompt.push_back(one_run({curses_program}, environment, home, false, Until::prompt));
                curses_whole.push_back(one_run({curses_program}, environment, home, true, Until::exit));
            } else {
                prompt_times.push_back(one_run({program}, environment, home, false, Until::prompt));
                whole_times.push_back(one_run({program}, environment, home, true, Until::exit));
            }
        }
    }
    StartupFigures figures;
    figures.runs = runs;
    figures.true_ms = median(true_times);
    figures.curses_prompt_ms = median(curses_prompt);
    figures.curses_whole_run_ms = median(curses_whole);
    figures.prompt_ms = median(prompt_times);
    figures.whole_run_ms = median(whole_times);
    figures.prompt_ratio = median_ratio(prompt_times, curses_prompt);
    figures.whole_run_ratio = median_ratio(whole_times, curses_whole);
    return figures;
}

}  // namespace vux::bench
