// Start-up time in a pseudo-terminal, against a trivial ncurses program and
// /bin/true started the same way, and the instructions to the first prompt.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"

namespace vux::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Which moment ends a timed run: the program's exit, or the prompt text appearing on the terminal.
enum class Until { exit, prompt };

// Both ends of a pseudo-terminal; a value of -1 in both fields is what open_terminal returns when
// openpty fails.
struct Terminal {
    int master = -1;
    int slave = -1;
};

// Each run gets a new 80 x 24 terminal, so the program sees the same window size every time and
// inherits nothing left over from an earlier run.
Terminal open_terminal() {
    Terminal terminal;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    if (openpty(&terminal.master, &terminal.slave, nullptr, nullptr, &size) != 0) return {};
    // Close-on-exec keeps the original descriptors out of the executed program; the copies that
    // dup2 puts on 0, 1 and 2 do not carry the flag, so only those survive execve.
    fcntl(terminal.master, F_SETFD, FD_CLOEXEC);
    fcntl(terminal.slave, F_SETFD, FD_CLOEXEC);
    return terminal;
}

// Returns an empty string when the file cannot be opened or is empty.
std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Takes in what the program writes; true once `text` has been seen.
bool drain(int master, int wait_ms, std::string& seen, const std::string& text) {
    // One poll and at most one read per call; a wait of 0 only checks. Because `seen` accumulates,
    // the text is still found when it arrives split across reads. An empty `text` never reports
    // true.
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, wait_ms) <= 0) return false;
    char buffer[8192];
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) seen.append(buffer, std::size_t(got));
    return !text.empty() && seen.find(text) != std::string::npos;
}

// Starts the program in `directory` with the terminal as its controlling one,
// standard input from `input`.
pid_t start_on(const Terminal& terminal, int input, const std::string& directory, std::vector<char*>& arguments,
               std::vector<char*>& variables) {
    // In the child, setsid makes a new session with no controlling terminal, which TIOCSCTTY needs
    // before it can adopt the slave. Exit code 126 means chdir failed and 127 means execve failed.
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(terminal.slave, TIOCSCTTY, 0);
        dup2(input, 0);
        dup2(terminal.slave, 1);
        dup2(terminal.slave, 2);
        if (chdir(directory.c_str()) != 0) _exit(126);
        execve(arguments[0], arguments.data(), variables.data());
        _exit(127);
    }
    return pid;
}

// The minor page faults of a process so far (from its fork), or -1.
double minor_faults(pid_t pid) {
    // After the ')' that ends the name, the fields are state, ppid, pgrp, session, tty_nr, tpgid,
    // flags and minflt. The eighth token read is therefore minflt. When the process is gone, the
    // line is empty, the stream fails and the result is -1.
    std::istringstream stat(first_line("/proc/" + std::to_string(pid) + "/stat"));
    std::string field;
    std::getline(stat, field, ')');  // the name may hold spaces
    for (int k = 0; k < 8 && stat >> field; ++k) {
    }
    return stat ? std::atof(field.c_str()) : -1;
}

// Both fields stay at -1 when not measured; faults is only filled for runs that stop at the
// prompt.
struct Run {
    double ms = -1;       // from fork to the moment asked for
    double faults = -1;   // page faults until the prompt (runs that stop there)
};

// One run in a fresh terminal.
Run one_run(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::string& directory, bool input_at_end, Until until) {
    // The strings are copied so their data() gives the non-const char pointers execve takes; each
    // pointer list ends with nullptr as execve requires.
    Terminal terminal = open_terminal();
    std::vector<char*> arguments, variables;
    std::vector<std::string> argv_copy = argv, environment_copy = environment;
    for (std::string& a : argv_copy) arguments.push_back(a.data());
    arguments.push_back(nullptr);
    for (std::string& e : environment_copy) variables.push_back(e.data());
    variables.push_back(nullptr);
    // With /dev/null as standard input, the program meets the end of input at once, and that is
    // the "whole run, input at its end" case.
    int null_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const std::string prompt = "[? for help]:";

    // The clock starts before fork, so the fork and exec are part of every time.
    Clock::time_point start = Clock::now();
    const pid_t pid = start_on(terminal, input_at_end ? null_input : terminal.slave, directory, arguments, variables);
    std::string seen;
    Run run;
    for (;;) {
        // In prompt mode, reading continues in one-second polls until the prompt text appears;
        // output is never discarded.
        if (until == Until::prompt) {
            if (drain(terminal.master, 1000, seen, prompt)) break;
            continue;
        }
        // In exit mode, output is taken without waiting so the program cannot block on a full
        // terminal buffer, and the child is then reaped without blocking. The 1 ms poll that
        // follows only paces the loop.
        drain(terminal.master, 0, seen, "");
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        pollfd ready{terminal.master, POLLIN, 0};
        poll(&ready, 1, 1);
    }
    // The time is taken before the kill, so tearing the process down is not counted.
    run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (until == Until::prompt) {
        // The fault count has to be read while the process is still alive at its prompt; after the
        // kill and the waitpid, its /proc entry is gone.
        run.faults = minor_faults(pid);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(null_input);
    close(terminal.master);
    close(terminal.slave);
    return run;
}

// Asleep waiting for a key: read(2) or poll(2) without a time limit.
bool asleep_for_key(pid_t pid) {
    // The first field of /proc/<pid>/syscall is the number of the call the process is blocked in.
    // On x86-64, 0 is read and 7 is poll, and a poll timeout of -1 shows as all ones in hex in the
    // third argument.
    std::istringstream words(first_line("/proc/" + std::to_string(pid) + "/syscall"));
    std::string number, first, second, third;
    words >> number >> first >> second >> third;
    return number == "0" || (number == "7" && (third == "0xffffffff" || third == "0xffffffffffffffff"));
}

// The instructions of one start under callgrind, from the dynamic loader's first
// to the moment the program sleeps at its prompt; 0 when they cannot be counted.
double instructions_to_prompt(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                              const std::string& directory, const std::string& scratch) {
    // Valgrind runs in the child's own process, so the pid that start_on returns is the one
    // callgrind_control addresses and the one whose syscall file is read.
    const std::string counts = scratch + "/callgrind";
    std::vector<std::string> command = {"/usr/bin/valgrind", "-q", "--tool=callgrind",
                                        "--callgrind-out-file=" + counts};
    command.insert(command.end(), argv.begin(), argv.end());
    Terminal terminal = open_terminal();
    std::vector<char*> arguments, variables;
    std::vector<std::string> environment_copy = environment;
    for (std::string& a : command) arguments.push_back(a.data());
    arguments.push_back(nullptr);
    for (std::string& e : environment_copy) variables.push_back(e.data());
    variables.push_back(nullptr);
    const pid_t pid = start_on(terminal, terminal.slave, directory, arguments, variables);
    std::string seen;
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(30);
    // The program is waited on in three phases under one 30-second limit: first until the prompt
    // text appears, then until the process sleeps waiting for a key, then until the dump holds its
    // totals.
    bool at_prompt = false;
    while (!at_prompt && Clock::now() < give_up) at_prompt = drain(terminal.master, 100, seen, "[? for help]:");
    while (at_prompt && !asleep_for_key(pid) && Clock::now() < give_up) drain(terminal.master, 1, seen, "");
    double instructions = 0;
    const std::string dump = counts + ".1";
    // callgrind_control -d asks the running callgrind to write a dump; the counts are read from
    // that first dump, named with ".1" after the output file.
    if (at_prompt && std::system(("callgrind_control -d " + std::to_string(pid) + " > /dev/null 2>&1").c_str()) == 0) {
        // The dump is complete once its totals are written.
        while (instructions == 0 && Clock::now() < give_up) {
            // The file is reopened on every pass because it may still be partly written; the
            // number after "totals:" is the instruction count. While it is still 0, the terminal
            // is drained for 10 ms.
            std::ifstream in(dump);
            for (std::string line; std::getline(in, line);)
                if (line.starts_with("totals:")) instructions = std::atof(line.c_str() + 7);
            if (instructions == 0) drain(terminal.master, 10, seen, "");
        }
    }
    // The process is killed whether or not counting worked, and both file names are removed so a
    // later run cannot read stale totals.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(terminal.master);
    close(terminal.slave);
    std::filesystem::remove(counts);
    std::filesystem::remove(dump);
    return instructions;
}

// The first three fields of /proc/loadavg: the 1-, 5- and 15-minute load averages.
std::string load_average() {
    std::istringstream words(first_line("/proc/loadavg"));
    std::string one, five, fifteen;
    words >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The vector is taken by value, so sorting leaves the caller's order alone. For example, {3, 1, 2}
// gives 2, and {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Ratios are taken pair by pair by index, and then their median is returned. For example, ours {2,
// 4} and theirs {1, 8} give ratios {2, 0.5} and a median of 1.25. `theirs` must be at least as
// long as `ours`.
double median_ratio(const std::vector<double>& ours, const std::vector<double>& theirs) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / theirs[i]);
    return median(ratios);
}

}  // namespace

StartupFigures time_startup(const std::string& program, const std::string& curses_program,
                            const std::vector<StartupCase>& cases, int runs, int instruction_runs) {
    StartupFigures figures;
    figures.runs = runs;
    figures.load_before = load_average();
    // Both programs get the same minimal environment, differing only in HOME per case.
    const auto environment_of = [](const std::string& home) {
        return std::vector<std::string>{"HOME=" + home, "PATH=/usr/bin:/bin", "TERM=xterm"};
    };
    struct Times {
        std::vector<double> prompt, whole, curses_prompt, curses_whole, faults, curses_faults;
    };
    std::vector<Times> times(cases.size());
    std::vector<double> true_times;
    // The kinds take turns, so that a slow moment of the machine hits all alike;
    // which of a pair goes first changes from run to run.
    for (int run = 0; run < runs; ++run) {
        // /bin/true runs with the first case's home and directory, so `cases` must not be empty.
        true_times.push_back(one_run({"/bin/true"}, environment_of(cases[0].home), cases[0].home, false, Until::exit).ms);
        for (std::size_t c = 0; c < cases.size(); ++c) {
            const std::vector<std::string> environment = environment_of(cases[c].home);
            const std::string& directory = cases[c].directory;
            for (int order = 0; order < 2; ++order) {
                // Even runs time the ncurses program first and odd runs time ours first. For
                // example, run 0 with order 0 gives true == true, so ncurses goes first; run 1
                // with order 0 gives true == false, so ours goes first.
                const bool curses = (order == 0) == (run % 2 == 0);
                const Run to_prompt = one_run({curses ? curses_program : program}, environment, directory, false,
                                              Until::prompt);
                const Run whole = one_run({curses ? curses_program : program}, environment, directory, true,
                                          Until::exit);
                (curses ? times[c].curses_prompt : times[c].prompt).push_back(to_prompt.ms);
                (curses ? times[c].curses_faults : times[c].faults).push_back(to_prompt.faults);
                (curses ? times[c].curses_whole : times[c].whole).push_back(whole.ms);
            }
        }
    }
    // The ncurses figures are pooled over all cases, since the same program runs in each of them.
    std::vector<double> curses_prompt, curses_whole, curses_faults;
    for (std::size_t c = 0; c < cases.size(); ++c) {
        StartupRow row;
        row.name = cases[c].name;
        row.prompt_ms = median(times[c].prompt);
        row.whole_run_ms = median(times[c].whole);
        row.prompt_ratio = median_ratio(times[c].prompt, times[c].curses_prompt);
        row.whole_run_ratio = median_ratio(times[c].whole, times[c].curses_whole);
        // Fault counts of -1 from failed reads of /proc enter this median like any other value.
        row.prompt_faults = median(times[c].faults);
        figures.cases.push_back(row);
        curses_prompt.insert(curses_prompt.end(), times[c].curses_prompt.begin(), times[c].curses_prompt.end());
        curses_whole.insert(curses_whole.end(), times[c].curses_whole.begin(), times[c].curses_whole.end());
        curses_faults.insert(curses_faults.end(), times[c].curses_faults.begin(), times[c].curses_faults.end());
    }
    figures.curses_faults = median(curses_faults);
    figures.true_ms = median(true_times);
    figures.curses_prompt_ms = median(curses_prompt);
    figures.curses_whole_run_ms = median(curses_whole);

    // Instruction counting is skipped entirely when no runs are asked for or valgrind is not
    // executable there.
    if (instruction_runs > 0 && access("/usr/bin/valgrind", X_OK) == 0) {
        std::vector<double> curses_counts;
        for (std::size_t c = 0; c < cases.size(); ++c) {
            const std::vector<std::string> environment = environment_of(cases[c].home);
            std::vector<double> counts, theirs;
            for (int run = 0; run < instruction_runs; ++run) {
                // The case's home doubles as the scratch directory for callgrind's files.
                theirs.push_back(instructions_to_prompt({curses_program}, environment, cases[c].directory, cases[c].home));
                counts.push_back(instructions_to_prompt({program}, environment, cases[c].directory, cases[c].home));
            }
            // A count of 0 anywhere drops the whole case, so no ratio ever divides by zero. Its
            // row keeps the prompt_instructions it had, and the table prints "-" unless that value
            // is above zero.
            if (std::find(counts.begin(), counts.end(), 0.0) != counts.end() ||
                std::find(theirs.begin(), theirs.end(), 0.0) != theirs.end())
                continue;
            figures.cases[c].prompt_instructions = median(counts);
            figures.cases[c].instruction_ratio = median_ratio(counts, theirs);
            curses_counts.insert(curses_counts.end(), theirs.begin(), theirs.end());
        }
        // Only cases that were counted in full contribute to the ncurses instruction figure.
        if (!curses_counts.empty()) figures.curses_instructions = median(curses_counts);
    }
    figures.load_after = load_average();
    return figures;
}

// The table is written as Markdown, one row per case and then the ncurses row.
void print_startup(const StartupFigures& f) {
    std::printf("\nStart-up in a pseudo-terminal of 80 x 24, TERM=xterm, %d pairs per case: vuxkeys and the trivial"
                " ncurses program\n"
                "taking turns; medians, the ratios pair by pair. Load average before %s, after %s.\n\n",
                f.runs, f.load_before.c_str(), f.load_after.c_str());
    std::printf("| Case | to the first prompt | x ncurses | whole run, input at its end | x ncurses |"
                " page faults to the prompt | instructions to the prompt | x ncurses |\n"
                "|---|---|---|---|---|---|---|---|\n");
    for (const StartupRow& row : f.cases) {
        std::printf("| %s | %.3f ms | %.2f | %.3f ms | %.2f | %.0f | ", row.name.c_str(), row.prompt_ms,
                    row.prompt_ratio, row.whole_run_ms, row.whole_run_ratio, row.prompt_faults);
        if (row.prompt_instructions > 0)
            std::printf("%.0fk | %.2f |\n", row.prompt_instructions / 1000, row.instruction_ratio);
        else
            std::printf("- | - |\n");
    }
    // The ncurses program is the yardstick, so its ratios are 1 by definition.
    std::printf("| trivial ncurses program | %.3f ms | 1 | %.3f ms | 1 | %.0f | ", f.curses_prompt_ms,
                f.curses_whole_run_ms, f.curses_faults);
    if (f.curses_instructions > 0)
        std::printf("%.0fk | 1 |\n", f.curses_instructions / 1000);
    else
        std::printf("- | - |\n");
    std::printf("\n/bin/true from fork to exit: %.3f ms. Page faults: the process's minor faults from the fork"
                " (this harness's own before the exec included) until the prompt shows. Instructions: callgrind,"
                " the dynamic loader included, until the program sleeps at its prompt.\n", f.true_ms);
}

}  // namespace vux::bench
