// The session benchmark: a fixed list of user actions typed into vuxkeys in a
// pseudo-terminal, in BIOS mode and in ANSI mode. For every step it reports the
// bytes that reach the terminal and the write(2) calls that carry them (counted
// by strace), the cell-difference figure of the screens before and after, and
// the bytes ncurses needs for the same screens. Then the start-up times.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench.h"
#include "harness.h"

namespace vux::bench {

namespace {

using e2e::Session;

// ---- The session --------------------------------------------------------------------

// One user action: the keys typed for it, by the names the harness knows.
struct Step {
    std::string label;
    std::vector<std::string> keys;
};

// The [term-init] string of the session: it clears the terminal, so the program
// must draw its whole screen again after sending it.
constexpr std::string_view term_init_string = "\x1b[2J";

std::vector<std::string> typed(std::string_view text) {
    std::vector<std::string> keys;
    for (char c : text) keys.push_back(c == ' ' ? "Space" : std::string(1, c));
    keys.push_back("Return");
    return keys;
}

std::vector<std::string> pressed(std::vector<std::string> keys) {
    keys.push_back("Return");
    return keys;
}

struct Binding {
    const char* operation;
    std::vector<std::string> keys;
};

// Twenty bindings; F9, F7, Ctrl-L and F5 are taken from the operations that had them.
const std::vector<Binding> bindings = {
    {"widen", {"F11"}},           {"extend", {"F12"}},        {"first", {"Ctrl-F1"}},
    {"last", {"Ctrl-F2"}},        {"previous", {"Shift-F5"}}, {"next", {"Shift-F6"}},
    {"up", {"Ctrl-Up"}},          {"down", {"Ctrl-Down"}},    {"left", {"Ctrl-Left"}},
    {"right", {"Ctrl-Right"}},    {"goto", {"Alt-g"}},        {"record", {"F9"}},
    {"copy", {"F7"}},             {"help", {"Ctrl-L"}},       {"undo", {"Alt-u"}},
    {"redo", {"Alt-r"}},          {"exit", {"Ctrl-x", "Ctrl-s"}},
    {"playback", {"Ctrl-k", "Ctrl-p"}},                       {"newline", {"F5"}},
    {"widen", {"Alt-w"}},
};

std::string joined(const std::vector<std::string>& keys) {
    std::string text;
    for (const std::string& key : keys) text += (text.empty() ? "" : " ") + key;
    return text;
}

std::vector<Step> session_steps() {
    std::vector<Step> steps;
    steps.push_back({"start: banner, window, first prompt", {}});
    for (const Binding& binding : bindings) {
        steps.push_back({std::string(binding.operation) + " <Return>", typed(binding.operation)});
        steps.push_back({"  keys " + joined(binding.keys) + " <Return>", pressed(binding.keys)});
    }
    steps[1].label += " (first command)";
    for (const char* operation : {"first", "next", "delete", "look", "goto"}) {
        steps.push_back({std::string("-") + operation + " <Return>", typed(std::string("-") + operation)});
    }
    for (const char* operation : {"widen", "exit", "interrupt"}) {
        steps.push_back({std::string("=") + operation + " <Return>", typed(std::string("=") + operation)});
    }
    steps.push_back({"? <Return>: help page 1", typed("?")});
    steps.push_back({"<Space>: help page 2", {"Space"}});
    steps.push_back({"<Space>: rest of page 2", {"Space"}});
    steps.push_back({"<Space>: the prompt again", {"Space"}});
    steps.push_back({"term-init <Return>", typed("term-init")});
    steps.push_back({"  keys Esc [ 2 J <Return>", pressed({"Esc", "[", "2", "J"})});
    steps.push_back({"  representation <Return>", {"Return"}});
    steps.push_back({"init <Return>", typed("init")});
    steps.push_back({"quit <Return>", typed("quit")});
    return steps;
}

// ---- Running it ----------------------------------------------------------------------

enum class Typing { step_at_once, key_at_a_time };

struct Mode {
    const char* name;
    std::optional<std::string> screen;  // SCREEN
};

struct RunResult {
    bool ok = true;
    std::string failure;
    std::vector<std::size_t> offsets;       // output size at the end of each step (index 0: start)
    std::vector<std::size_t> key_offsets;   // output size after each key, typed one at a time
    std::string output;                     // every byte the program wrote
    std::vector<int> step_writes;           // write(2) calls on fd 1 per step
    std::vector<std::size_t> step_traced_bytes;
    std::vector<int> key_writes;            // per key typed, in order
    std::vector<std::string> key_names;
};

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The process strace runs: a child of strace that runs the program (strace may
// have other children for a moment while it starts).
pid_t traced_child(pid_t tracer, const std::string& program) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string status = read_text(entry.path().string() + "/stat");
            std::size_t after_name = status.rfind(')');
            if (after_name == std::string::npos) continue;
            std::istringstream fields(status.substr(after_name + 2));
            char state = 0;
            pid_t parent = 0;
            std::error_code error;
            if (fields >> state >> parent && parent == tracer &&
                std::filesystem::read_symlink(entry.path() / "exe", error) == program) {
                return pid_t(std::stol(name));
            }
        }
        usleep(2000);
    }
    return -1;
}

// The program waits for a key: it sleeps in read(2) on fd 0, and its terminal
// holds no byte it has not taken.
bool waiting_for_key(pid_t child, int input_fd) {
    std::string call = read_text("/proc/" + std::to_string(child) + "/syscall");
    if (call.rfind("0 0x0 ", 0) != 0) return false;  // read (0) on fd 0
    std::string status = read_text("/proc/" + std::to_string(child) + "/stat");
    std::size_t after_name = status.rfind(')');
    if (after_name == std::string::npos || status.size() < after_name + 3 || status[after_name + 2] != 'S') return false;
    int pending = 0;
    return ioctl(input_fd, FIONREAD, &pending) == 0 && pending == 0;
}

bool wait_until_waiting(Session& session, pid_t child, int input_fd) {
    int stable = 0;
    for (int rounds = 0; rounds < 5000; ++rounds) {
        session.pump(1);
        if (!session.running()) return false;
        stable = waiting_for_key(child, input_fd) ? stable + 1 : 0;
        if (stable >= 4) {
            session.pump(2);
            return true;
        }
    }
    return false;
}

// Every read of one key byte from fd 0 and every write to fd 1, in order.
struct TraceEvent {
    bool is_write;
    long result;
};

std::vector<TraceEvent> parse_trace(const std::string& text) {
    static const std::regex call(R"(^(read|write)\((\d+),.*\)\s+=\s+(-?\d+))");
    std::vector<TraceEvent> events;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, call)) continue;
        bool is_write = match[1] == "write";
        int fd = std::stoi(match[2]);
        long result = std::stol(match[3]);
        if ((is_write && fd == 1) || (!is_write && fd == 0 && result > 0)) events.push_back({is_write, result});
    }
    return events;
}

// Writes go to the key whose byte was read last; those before the first read to the start.
void attribute_writes(const std::vector<TraceEvent>& events, const std::vector<Step>& steps,
                      RunResult& result) {
    std::vector<int> byte_key, key_step;
    int key = 0;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        for (const std::string& name : steps[s].keys) {
            for (std::size_t b = 0; b < e2e::key_sequence(name)->size(); ++b) byte_key.push_back(key);
            key_step.push_back(int(s));
            result.key_names.push_back(name);
            ++key;
        }
    }
    result.key_writes.assign(std::size_t(key), 0);
    result.step_writes.assign(steps.size(), 0);
    result.step_traced_bytes.assign(steps.size(), 0);
    int current_key = -1;
    std::size_t bytes_read = 0;
    for (const TraceEvent& event : events) {
        if (!event.is_write) {
            bytes_read += std::size_t(event.result);
            current_key = bytes_read - 1 < byte_key.size() ? byte_key[bytes_read - 1] : key - 1;
            continue;
        }
        int step = current_key < 0 ? 0 : key_step[std::size_t(current_key)];
        if (current_key >= 0) ++result.key_writes[std::size_t(current_key)];
        ++result.step_writes[std::size_t(step)];
        result.step_traced_bytes[std::size_t(step)] += std::size_t(std::max(0L, event.result));
    }
}

// The keys of a step in one write, as a quick typist's arrive; only a lone Esc
// is followed by the escape delay, as it must be to be an Esc at all.
void type_at_once(Session& session, const std::vector<std::string>& keys) {
    std::string bytes;
    for (const std::string& key : keys) {
        if (key == "Esc") {
            session.type(bytes);
            bytes.clear();
            session.press(key);
            continue;
        }
        bytes += *e2e::key_sequence(key);
    }
    session.type(bytes);
}

RunResult run_session(const Mode& mode, const std::vector<Step>& steps, Typing typing) {
    RunResult result;
    Session session;
    session.options.rows = bench_rows;
    session.options.columns = bench_columns;
    session.options.screen = mode.screen;
    session.write_file("vux/vux.msg", read_text(std::string(VUX_SOURCE_DIR) + "/data/vux.msg"));
    const std::string trace = (session.home().parent_path() / "trace").string();
    session.options.argv = {"/usr/bin/strace", "-qq", "-o", trace, "-e", "trace=read,write",
                            "-e", "signal=none", "-s", "0", e2e::program_path()};
    auto fail = [&](const std::string& why) {
        result.ok = false;
        result.failure = std::string(mode.name) + ": " + why + session.screen_dump();
        return result;
    };
    if (!session.start()) return fail("cannot start: " + session.failure());
    pid_t child = traced_child(session.pid(), e2e::program_path());
    if (child < 0) return fail("strace started no program");
    int input_fd = open(("/proc/" + std::to_string(child) + "/fd/0").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (!wait_until_waiting(session, child, input_fd)) return fail("no first prompt");
    result.offsets.push_back(session.output().size());
    // The program has answered: it waits for the next key, or it has ended.
    auto answered = [&](bool at_end) {
        return at_end ? session.wait_for_exit() : wait_until_waiting(session, child, input_fd);
    };
    for (std::size_t s = 1; s < steps.size(); ++s) {
        const bool last = s + 1 == steps.size();
        if (typing == Typing::step_at_once) {
            type_at_once(session, steps[s].keys);
            if (!answered(last)) return fail("step " + steps[s].label + " did not finish");
        }
        for (const std::string& key : steps[s].keys) {
            if (typing == Typing::step_at_once) break;
            session.press(key);
            if (!answered(last && &key == &steps[s].keys.back())) {
                return fail("no answer to key " + key + " of step " + steps[s].label);
            }
            result.key_offsets.push_back(session.output().size());
        }
        result.offsets.push_back(session.output().size());
    }
    close(input_fd);
    result.output = session.output();
    attribute_writes(parse_trace(read_text(trace)), steps, result);
    return result;
}

// A run typed one key at a time, seen with every key as a step of its own.
void as_key_steps(const RunResult& run, const std::vector<Step>& steps, RunResult& keys,
                  std::vector<Step>& key_steps) {
    keys = run;
    keys.offsets = {run.offsets[0]};
    keys.offsets.insert(keys.offsets.end(), run.key_offsets.begin(), run.key_offsets.end());
    keys.step_writes = {run.step_writes[0]};
    keys.step_writes.insert(keys.step_writes.end(), run.key_writes.begin(), run.key_writes.end());
    key_steps = {steps[0]};
    for (std::size_t s = 1; s < steps.size(); ++s) {
        for (const std::string& key : steps[s].keys) key_steps.push_back({key + " in " + steps[s].label, {key}});
    }
}

// ---- Figures per step -----------------------------------------------------------------

struct StepFigures {
    std::size_t bytes = 0;
    int writes = 0;
    int keys = 0;
    int cells = 0;
    std::size_t curses = 0;
    bool scrolls = false;
};

// The program moved rows up: a scrolling region, or a line feed that is not the
// end of the [term-init] string (in BIOS mode the program scrolls only so).
bool scrolls(std::string bytes) {
    static const std::regex region("\x1b\\[[0-9]+;[0-9]+r");
    std::size_t string = bytes.find(std::string(term_init_string) + "\n");
    if (string != std::string::npos) bytes.erase(string, term_init_string.size() + 1);
    return bytes.find('\n') != std::string::npos || std::regex_search(bytes, region);
}

std::vector<StepFigures> figures_of(const RunResult& run, const std::vector<Step>& steps,
                                    std::vector<Screen>& screens) {
    std::vector<StepFigures> figures(steps.size());
    Emulator emulator;
    CursesReplay curses;
    Screen before;  // an emulator starts empty, cursor at the top left
    std::size_t from = 0;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        std::string_view bytes(run.output.data() + from, run.offsets[s] - from);
        StepFigures& f = figures[s];
        f.bytes = bytes.size();
        f.writes = run.step_writes[s];
        f.keys = int(steps[s].keys.size());
        f.scrolls = scrolls(std::string(bytes));
        // After the [term-init] string the terminal shows what the string left.
        std::size_t string_end = bytes.find(std::string(term_init_string) + "\n");
        bool disturbed = string_end != std::string_view::npos;
        if (disturbed) {
            std::size_t cut = string_end + term_init_string.size() + 1;
            if (cut < bytes.size() && bytes[cut] == '\r') ++cut;
            emulator.feed(bytes.substr(0, cut));
            before = emulator.screen();
            bytes.remove_prefix(cut);
        }
        if (std::getenv("VUX_BENCH_DUMP")) {
            std::string shown;
            for (char c : bytes) shown += c == '\x1b' ? std::string("^[") : c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
            std::fprintf(stderr, "step %zu: %s\n", s, shown.c_str());
        }
        emulator.feed(bytes);
        Screen after = emulator.screen();
        f.cells = cell_difference(before, after);
        f.curses = curses.show(after, disturbed);
        screens.push_back(after);
        before = after;
        from = run.offsets[s];
    }
    return figures;
}

// ---- Report -----------------------------------------------------------------------------

// The key with the most write calls in a run, and how many.
struct KeyWrites {
    int most = 0;
    std::string key;
};

struct ModeReport {
    const char* name = "";
    std::vector<StepFigures> steps;
    std::size_t bytes = 0, cells = 0, curses = 0;
    int writes = 0;
    std::size_t worst = 0;  // non-scrolling step with the highest ratio
    double worst_ratio = 0;
    KeyWrites quick_typist;  // each step typed at once
    KeyWrites slow_typist;   // one key at a time
    std::size_t slow_typist_bytes = 0;
    std::size_t slow_typist_cells = 0;
    std::string slow_typist_worst;  // the key that is a step of its own with the highest ratio
};

double ratio(std::size_t bytes, int cells) { return cells > 0 ? double(bytes) / cells : bytes ? 99.99 : 1.0; }

ModeReport report_of(const char* name, std::vector<StepFigures> steps, const std::vector<bool>& scrolls) {
    ModeReport report;
    report.name = name;
    report.steps = std::move(steps);
    for (std::size_t s = 0; s < report.steps.size(); ++s) {
        const StepFigures& f = report.steps[s];
        report.bytes += f.bytes;
        report.cells += std::size_t(f.cells);
        report.curses += f.curses;
        report.writes += f.writes;
        if (!scrolls[s] && ratio(f.bytes, f.cells) > report.worst_ratio) {
            report.worst_ratio = ratio(f.bytes, f.cells);
            report.worst = s;
        }
    }
    return report;
}

KeyWrites most_writes_per_key(const RunResult& run, const std::vector<Step>& steps) {
    KeyWrites worst;
    std::size_t k = 0;
    for (const Step& step : steps) {
        for (const std::string& key : step.keys) {
            if (run.key_writes[k] > worst.most) {
                worst.most = run.key_writes[k];
                worst.key = key + " in \"" + step.label + "\"";
            }
            if (std::getenv("VUX_BENCH_DUMP") && run.key_writes[k] > 1) {
                std::fprintf(stderr, "%d writes for %s in %s\n", run.key_writes[k], key.c_str(), step.label.c_str());
            }
            ++k;
        }
    }
    return worst;
}

void print_table(const std::vector<Step>& steps, const ModeReport& bios, const ModeReport& ansi,
                 const std::vector<bool>& scrolls) {
    std::printf("Session at 80 x 24, each step typed at once. bytes/writes: what vuxkeys sent;\n"
                "cells: cell-difference figure; x: bytes / cells; curses: ncurses bytes for the same screens;\n"
                "S: the step scrolls.\n\n");
    std::printf("%3s %-36s %4s | %6s %3s %6s %6s %6s | %6s %3s %6s %6s %6s |\n", "#", "step", "keys",
                "BIOS", "wr", "cells", "x", "curses", "ANSI", "wr", "cells", "x", "curses");
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const StepFigures& b = bios.steps[s];
        const StepFigures& a = ansi.steps[s];
        std::printf("%3zu %-36.36s %4d | %6zu %3d %6d %6.2f %6zu | %6zu %3d %6d %6.2f %6zu | %s\n", s,
                    steps[s].label.c_str(), b.keys, b.bytes, b.writes, b.cells, ratio(b.bytes, b.cells),
                    b.curses, a.bytes, a.writes, a.cells, ratio(a.bytes, a.cells), a.curses,
                    scrolls[s] ? "S" : "");
    }
    for (const ModeReport* r : {&bios, &ansi}) {
        std::printf("\n%s mode: total %zu bytes in %d writes; cell-difference total %zu; ncurses total %zu"
                    " (ours / ncurses = %.2f)\n", r->name, r->bytes, r->writes, r->cells, r->curses,
                    double(r->bytes) / double(r->curses));
        std::printf("  worst step that does not scroll: #%zu %s, %zu bytes for %d cells = %.2f\n", r->worst,
                    steps[r->worst].label.c_str(), r->steps[r->worst].bytes, r->steps[r->worst].cells,
                    r->worst_ratio);
        std::printf("  write calls per key: at most %d typed a step at once (%s), at most %d typed one key at a"
                    " time (%s)\n", r->quick_typist.most, r->quick_typist.key.c_str(), r->slow_typist.most,
                    r->slow_typist.key.c_str());
        std::printf("  one key at a time: %zu bytes in all, cell-difference total %zu; worst key that does not"
                    " scroll: %s\n", r->slow_typist_bytes, r->slow_typist_cells, r->slow_typist_worst.c_str());
    }
}

}  // namespace

}  // namespace vux::bench

int main(int argc, char** argv) {
    using namespace vux::bench;
    int startup_runs = argc > 1 ? std::max(20, std::atoi(argv[1])) : 31;
    const std::vector<Step> steps = session_steps();
    const Mode modes[] = {{"BIOS", std::nullopt}, {"ANSI", "ansi 24"}};

    std::vector<std::vector<StepFigures>> figures;
    std::vector<std::vector<Screen>> screens(2);
    std::vector<RunResult> quick_runs, slow;
    for (int m = 0; m < 2; ++m) {
        RunResult quick = run_session(modes[m], steps, Typing::step_at_once);
        RunResult one_by_one = run_session(modes[m], steps, Typing::key_at_a_time);
        for (const RunResult* run : {&quick, &one_by_one}) {
            if (!run->ok) {
                std::fprintf(stderr, "session failed: %s\n", run->failure.c_str());
                return 1;
            }
        }
        figures.push_back(figures_of(quick, steps, screens[std::size_t(m)]));
        for (std::size_t s = 0; s < steps.size(); ++s) {
            if (figures.back()[s].bytes != quick.step_traced_bytes[s]) {
                std::fprintf(stderr, "%s step %zu: %zu bytes arrived, strace saw %zu written\n", modes[m].name,
                             s, figures.back()[s].bytes, quick.step_traced_bytes[s]);
            }
        }
        quick_runs.push_back(std::move(quick));
        slow.push_back(std::move(one_by_one));
    }
    std::vector<bool> scrolls;
    for (const StepFigures& f : figures[0]) scrolls.push_back(f.scrolls);
    // The slow typist: each key a step of its own.
    std::vector<Step> key_steps;
    std::vector<ModeReport> key_reports;
    std::vector<bool> key_scrolls;
    for (int m = 0; m < 2; ++m) {
        RunResult keys;
        as_key_steps(slow[std::size_t(m)], steps, keys, key_steps);
        std::vector<Screen> key_screens;
        std::vector<StepFigures> key_figures = figures_of(keys, key_steps, key_screens);
        if (m == 0) {
            for (const StepFigures& f : key_figures) key_scrolls.push_back(f.scrolls);
        }
        key_reports.push_back(report_of(modes[m].name, key_figures, key_scrolls));
        for (std::size_t k = 0; std::getenv("VUX_BENCH_DUMP") && k < key_figures.size(); ++k) {
            const StepFigures& f = key_figures[k];
            if (!key_scrolls[k] && ratio(f.bytes, f.cells) > 1.5) {
                std::fprintf(stderr, "%s key %s: %zu bytes for %d cells\n", modes[m].name, key_steps[k].label.c_str(),
                             f.bytes, f.cells);
            }
        }
    }
    // Both kinds must show the same screens. The last one names the key file,
    // whose path holds the run's own temporary home: it is left out.
    for (std::size_t s = 0; s + 1 < steps.size(); ++s) {
        for (int row = 0; row < bench_rows; ++row) {
            for (int column = 0; column < bench_columns; ++column) {
                if (!screens[0][s].same_cell(screens[1][s], row, column)) {
                    std::fprintf(stderr, "step %zu: BIOS and ANSI screens differ at (%d, %d)\n", s, row, column);
                    row = bench_rows;
                    break;
                }
            }
        }
    }
    ModeReport bios = report_of("BIOS", figures[0], scrolls);
    ModeReport ansi = report_of("ANSI", figures[1], scrolls);
    for (auto [report, m] : {std::pair{&bios, 0}, {&ansi, 1}}) {
        report->quick_typist = most_writes_per_key(quick_runs[std::size_t(m)], steps);
        report->slow_typist = most_writes_per_key(slow[std::size_t(m)], steps);
        report->slow_typist_bytes = slow[std::size_t(m)].output.size();
        const ModeReport& keys = key_reports[std::size_t(m)];
        report->slow_typist_cells = keys.cells;
        char worst[200];
        std::snprintf(worst, sizeof worst, "%s, %zu bytes for %d cells = %.2f", key_steps[keys.worst].label.c_str(),
                      keys.steps[keys.worst].bytes, keys.steps[keys.worst].cells, keys.worst_ratio);
        report->slow_typist_worst = worst;
    }
    print_table(steps, bios, ansi, scrolls);

    vux::e2e::Session home;  // a HOME with the messages file, as the session had
    home.write_file("vux/vux.msg", read_text(std::string(VUX_SOURCE_DIR) + "/data/vux.msg"));
    StartupFigures start = time_startup(vux::e2e::program_path(), home.home().string(), startup_runs);
    std::printf("\nStart-up in a pseudo-terminal, medians of %d runs: /bin/true %.3f ms; vuxkeys to the first"
                " prompt %.3f ms (%.2f x); whole run with standard input at its end %.3f ms (%.2f x)\n",
                start.runs, start.true_ms, start.prompt_ms, start.prompt_ms / start.true_ms, start.whole_run_ms,
                start.whole_run_ms / start.true_ms);
    return 0;
}
