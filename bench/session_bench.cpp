// The session benchmark: a fixed list of user actions typed into vuxkeys in a
// pseudo-terminal of 80 x 24 and of 132 x 50, in BIOS mode and in ANSI mode. For
// every step it reports the bytes that reach the terminal and the write(2) calls
// that carry them (counted by strace), the fewest bytes that make the same change
// of the screen, and the bytes ncurses needs for the same screens. Then the
// start-up times against a trivial ncurses program.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
    // What follows, page by page ("listing", "help"): Space at each of its
    // pauses, one step each, as many as the screen's size makes.
    std::string pages = {};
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
    steps.push_back({"=playback <Return>: a long listing", typed("=playback"), "listing"});
    steps.push_back({"? <Return>: help", typed("?"), "help"});
    steps.push_back({"term-init <Return>", typed("term-init")});
    steps.push_back({"  keys Esc [ 2 J <Return>", pressed({"Esc", "[", "2", "J"})});
    steps.push_back({"  representation <Return>", {"Return"}});
    steps.push_back({"init <Return>", typed("init")});
    steps.push_back({"quit <Return>", typed("quit")});
    return steps;
}

// ---- Running it ----------------------------------------------------------------------

enum class Typing { step_at_once, key_at_a_time };

// A size of the terminal and a screen kind.
struct Configuration {
    std::string name;
    int rows;
    int columns;
    std::optional<std::string> screen;  // SCREEN
    std::string term = "xterm";         // TERM
};

// The pauses of a long listing and of the help, where the cursor waits.
constexpr std::string_view pause_prompt = "Press [SPACE] to continue";

// More bindings of [playback] than a page of its listing holds at either size:
// Ctrl-X and two letters, from a key file in the home directory.
constexpr int listed_bindings = 70;

std::string key_file_of_listed_bindings() {
    std::string text;
    for (int i = 0; i < listed_bindings; ++i) {
        const char first = char('a' + i / 26), second = char('a' + i % 26);
        text += std::string("[playback] = \"\\030") + first + second + "\" = \"Ctrl-X " + first + " " + second + "\"\n";
    }
    return text;
}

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

// The process that runs the program, once it does: `started` itself after its
// exec, or under strace a child of it (strace may have other children for a
// moment while it starts).
pid_t program_process(pid_t started, const std::string& program) {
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
            const pid_t process = pid_t(std::stol(name));
            if (fields >> state >> parent && (parent == started || process == started) &&
                std::filesystem::read_symlink(entry.path() / "exe", error) == program) {
                return process;
            }
        }
        usleep(2000);
    }
    return -1;
}

// The program sleeps where it waits for a key: in read(2) on fd 0, or in
// poll(2) without a time limit (fd 0 and the window-change wake-up).
bool asleep_waiting_for_key(const std::string& call) {
    if (call.rfind("0 0x0 ", 0) == 0) return true;  // read (0) on fd 0
    std::istringstream words(call);
    std::string number, fds, count, timeout;
    words >> number >> fds >> count >> timeout;
    return number == "7" && (timeout == "0xffffffff" || timeout == "0xffffffffffffffff");  // poll (7), -1
}

// The program waits for a key, and its terminal holds no byte it has not taken.
bool waiting_for_key(pid_t child, int input_fd) {
    std::string call = read_text("/proc/" + std::to_string(child) + "/syscall");
    if (!asleep_waiting_for_key(call)) return false;
    std::string status = read_text("/proc/" + std::to_string(child) + "/stat");
    std::size_t after_name = status.rfind(')');
    if (after_name == std::string::npos || status.size() < after_name + 3 || status[after_name + 2] != 'S') return false;
    int pending = 0;
    return ioctl(input_fd, FIONREAD, &pending) == 0 && pending == 0;
}

// Bytes the program has taken with read(2) so far (/proc/PID/io).
long bytes_read(pid_t child) {
    std::istringstream io(read_text("/proc/" + std::to_string(child) + "/io"));
    std::string name;
    long value = 0;
    while (io >> name >> value) {
        if (name == "rchar:") return value;
    }
    return 0;
}

// Until the program has read at least up to `read_at_least` and waits for a key:
// a key typed may not have reached the program's terminal yet when it is
// first seen asleep in read(2).
bool wait_until_waiting(Session& session, pid_t child, int input_fd, long read_at_least = 0) {
    int stable = 0;
    for (int rounds = 0; rounds < 5000; ++rounds) {
        session.pump(1);
        if (!session.running()) return false;
        if (bytes_read(child) < read_at_least) continue;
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
// is followed by the escape delay, as it must be to be an Esc at all, and by the
// program's answer to it, however long a busy machine makes it take.
void type_at_once(Session& session, const std::vector<std::string>& keys, pid_t child, int input_fd) {
    std::string bytes;
    long typed = bytes_read(child);
    for (const std::string& key : keys) {
        if (key == "Esc") {
            session.type(bytes);
            typed += long(bytes.size()) + 1;
            bytes.clear();
            session.press(key);
            wait_until_waiting(session, child, input_fd, typed);
            continue;
        }
        bytes += *e2e::key_sequence(key);
    }
    session.type(bytes);
}

// The run's temporary folder in the bytes it sent, made the same for every run:
// the key file's path is shown at the end. With TMPDIR unset the folder's path
// has the same length everywhere, so the rest of the bytes do not move either.
void hide_run_folder(std::string& output, const std::string& folder) {
    if (folder.size() < 6) return;
    const std::string fixed = folder.substr(0, folder.size() - 6) + "XXXXXX";
    for (std::size_t at = output.find(folder); at != std::string::npos; at = output.find(folder, at + fixed.size())) {
        output.replace(at, folder.size(), fixed);
    }
}

// `steps` grows by a Space step for every pause of a listing or of the help
// when `add_pauses` is set; otherwise its Space steps are typed as they are.
// `traced`: under strace, which counts the write calls.
RunResult run_session(const Configuration& configuration, std::vector<Step>& steps, Typing typing,
                      bool add_pauses, bool traced = true) {
    RunResult result;
    Session session;
    // A silent terminal: the reference bytes are those of a terminal that
    // answers no question, so the keyboard's modes stay the legacy ones.
    session.options.answers = e2e::Answers::nothing;
    session.options.rows = configuration.rows;
    session.options.columns = configuration.columns;
    session.options.screen = configuration.screen;
    session.options.environment.push_back({"TERM", configuration.term});
    session.write_file("vux/vux.msg", read_text(std::string(VUX_SOURCE_DIR) + "/data/vux.msg"));
    session.write_file("vux/vux.key", key_file_of_listed_bindings());
    const std::string trace = (session.home().parent_path() / "trace").string();
    if (traced) {
        session.options.argv = {"/usr/bin/strace", "-qq", "-o", trace, "-e", "trace=read,write",
                                "-e", "signal=none", "-s", "0", e2e::program_path()};
    }
    auto fail = [&](const std::string& why) {
        result.ok = false;
        result.failure = configuration.name + ": " + why + session.screen_dump();
        return result;
    };
    if (!session.start()) return fail("cannot start: " + session.failure());
    pid_t child = program_process(session.pid(), e2e::program_path());
    if (child < 0) return fail("the program did not start");
    int input_fd = open(("/proc/" + std::to_string(child) + "/fd/0").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (!wait_until_waiting(session, child, input_fd)) return fail("no first prompt");
    result.offsets.push_back(session.output().size());
    // The program has answered: it waits for the next key, or it has ended.
    auto answered = [&](bool at_end, long read_at_least) {
        return at_end ? session.wait_for_exit() : wait_until_waiting(session, child, input_fd, read_at_least);
    };
    auto key_bytes = [](const std::vector<std::string>& keys) {
        long bytes = 0;
        for (const std::string& key : keys) bytes += long(e2e::key_sequence(key)->size());
        return bytes;
    };
    auto at_pause = [&] { return session.row_text(session.cursor().row).rfind(pause_prompt, 0) == 0; };
    for (std::size_t s = 1; s < steps.size(); ++s) {
        const bool last = s + 1 == steps.size();
        if (typing == Typing::step_at_once) {
            const long expected = bytes_read(child) + key_bytes(steps[s].keys);
            type_at_once(session, steps[s].keys, child, input_fd);
            if (!answered(last, expected)) return fail("step " + steps[s].label + " did not finish");
        }
        for (const std::string& key : steps[s].keys) {
            if (typing == Typing::step_at_once) break;
            const long expected = bytes_read(child) + key_bytes({key});
            session.press(key);
            if (!answered(last && &key == &steps[s].keys.back(), expected)) {
                return fail("no answer to key " + key + " of step " + steps[s].label);
            }
            result.key_offsets.push_back(session.output().size());
        }
        result.offsets.push_back(session.output().size());
        const bool paged = !steps[s].pages.empty();
        if (add_pauses && paged && steps[s].keys == std::vector<std::string>{"Space"} && !at_pause()) {
            steps[s].label = "<Space>: " + steps[s].pages + " ends, the prompt";
        }
        if (add_pauses && paged && at_pause()) {
            int page = 2;
            for (std::size_t p = s; steps[p].keys == std::vector<std::string>{"Space"}; --p) ++page;
            steps.insert(steps.begin() + std::ptrdiff_t(s) + 1,
                         Step{"<Space>: " + steps[s].pages + " page " + std::to_string(page), {"Space"}, steps[s].pages});
        }
    }
    close(input_fd);
    result.output = session.output();
    hide_run_folder(result.output, session.home().parent_path().string());
    if (traced) attribute_writes(parse_trace(read_text(trace)), steps, result);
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
    int minimum = 0;
    bool minimum_scrolls = false;
    std::size_t curses = 0;
};

// Switches of the keyboard's modes that every full-screen program sends when it
// takes the terminal and when it gives it back: application cursor and keypad
// mode, ESC before Meta and Alt keys, the questions for the keyboard protocol
// and the protocol itself (kitty's flags, xterm's modifyOtherKeys).
constexpr std::string_view mode_switches[] = {"\x1b[?1h", "\x1b=",  "\x1b[?1036h", "\x1b[?1039h",
                                              "\x1b[?1l", "\x1b>", "\x1b[?1036l", "\x1b[?1039l",
                                              "\x1b[?1036;1039s", "\x1b[?1036;1039r",
                                              "\x1b[?u",  "\x1b[c", "\x1b[>1u",    "\x1b[<u",
                                              "\x1b[>4;2m", "\x1b[>4m"};

// Bytes of the step that change nothing on the screen copy but must be sent:
// the [term-init] string with the line feed after it, bells and mode switches.
std::size_t required_bytes(std::string_view bytes) {
    std::size_t required = std::size_t(std::count(bytes.begin(), bytes.end(), '\a'));
    for (std::string_view mode : mode_switches) {
        for (std::size_t at = bytes.find(mode); at != std::string_view::npos; at = bytes.find(mode, at + 1)) {
            required += mode.size();
        }
    }
    return required;
}

std::vector<StepFigures> figures_of(const RunResult& run, const std::vector<Step>& steps, int rows, int columns,
                                    std::vector<Screen>& screens, const std::string& term = "xterm") {
    std::vector<StepFigures> figures(steps.size());
    Emulator emulator(rows, columns);
    CursesReplay curses(rows, columns, term.c_str());
    Screen before(rows, columns);  // an emulator starts empty, cursor at the top left
    std::size_t from = 0;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        std::string_view bytes(run.output.data() + from, run.offsets[s] - from);
        StepFigures& f = figures[s];
        f.bytes = bytes.size();
        f.writes = s < run.step_writes.size() ? run.step_writes[s] : 0;
        f.keys = int(steps[s].keys.size());
        // After the [term-init] string the terminal shows what the string left.
        std::size_t string_end = bytes.find(std::string(term_init_string) + "\n");
        bool disturbed = string_end != std::string_view::npos;
        std::size_t foreign = 0;
        if (disturbed) {
            std::size_t cut = string_end + term_init_string.size() + 1;
            if (cut < bytes.size() && bytes[cut] == '\r') ++cut;
            emulator.feed(bytes.substr(0, cut));
            before = emulator.screen();
            foreign = cut;
            bytes.remove_prefix(cut);
        }
        foreign += required_bytes(bytes);
        if (std::getenv("VUX_BENCH_DUMP")) {
            std::string shown;
            for (char c : bytes) shown += c == '\x1b' ? std::string("^[") : c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
            std::fprintf(stderr, "step %zu: %s\n", s, shown.c_str());
        }
        emulator.feed(bytes);
        Screen after = emulator.screen();
        const Minimum minimum = minimum_update(before, after);
        f.minimum = minimum.bytes + int(foreign);
        f.minimum_scrolls = minimum.scrolled;
        f.curses = curses.show(after, disturbed) + foreign;
        // Whatever goes below the minimum shows a way the minimum does not know.
        if (f.bytes < std::size_t(f.minimum) || f.curses < std::size_t(f.minimum)) {
            std::fprintf(stderr, "%dx%d step %zu (%s): below the minimum %d: vuxkeys %zu, ncurses %zu\n", columns, rows,
                         s, steps[s].label.c_str(), f.minimum, f.bytes, f.curses);
        }
        screens.push_back(after);
        before = after;
        from = run.offsets[s];
    }
    return figures;
}

// ---- Report -----------------------------------------------------------------------------

double ratio(double bytes, double minimum) { return minimum > 0 ? bytes / minimum : bytes > 0 ? 99.99 : 1.0; }

struct Totals {
    std::size_t bytes = 0, minimum = 0, curses = 0;
    int writes = 0;
    int most_writes_per_key = 0;
    std::size_t above_curses = 0;  // steps that send more than ncurses
};

Totals totals_of(const std::vector<StepFigures>& steps, const RunResult& run) {
    Totals t;
    for (const StepFigures& f : steps) {
        t.bytes += f.bytes;
        t.minimum += std::size_t(f.minimum);
        t.curses += f.curses;
        t.writes += f.writes;
        t.above_curses += f.bytes > f.curses;
    }
    for (int writes : run.key_writes) t.most_writes_per_key = std::max(t.most_writes_per_key, writes);
    return t;
}

// One configuration's figures: the session typed a step at once, and one key at a time.
struct ConfigurationFigures {
    Configuration configuration;
    std::vector<StepFigures> steps;
    std::vector<StepFigures> keys;
    Totals quick, slow;
};

std::string step_line(const std::vector<Step>& steps, const std::vector<StepFigures>& figures, std::size_t s) {
    const StepFigures& f = figures[s];
    char line[300];
    std::snprintf(line, sizeof line, "#%zu %s: %zu bytes, minimum %d (%.2f x), ncurses %zu", s, steps[s].label.c_str(),
                  f.bytes, f.minimum, ratio(double(f.bytes), f.minimum), f.curses);
    return line;
}

// The steps furthest above the minimum (by bytes over it, then by ratio) and above ncurses.
void print_worst(const std::vector<Step>& steps, const std::vector<StepFigures>& figures, const char* what) {
    std::vector<std::size_t> order(figures.size());
    for (std::size_t s = 0; s < order.size(); ++s) order[s] = s;
    auto over_minimum = [&](std::size_t s) { return long(figures[s].bytes) - long(figures[s].minimum); };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return over_minimum(a) > over_minimum(b); });
    std::printf("  %s, most bytes over the minimum:\n", what);
    for (std::size_t i = 0; i < 3 && i < order.size(); ++i) std::printf("    %s\n", step_line(steps, figures, order[i]).c_str());
    auto over_curses = [&](std::size_t s) { return long(figures[s].bytes) - long(figures[s].curses); };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return over_curses(a) > over_curses(b); });
    for (std::size_t i = 0; i < 3 && i < order.size() && over_curses(order[i]) > 0; ++i) {
        std::printf("    above ncurses: %s\n", step_line(steps, figures, order[i]).c_str());
    }
}

void print_table(const std::vector<Step>& steps, const ConfigurationFigures& bios, const ConfigurationFigures& ansi) {
    std::printf("\nSession at %d x %d, each step typed at once. bytes/wr: what vuxkeys sent and in how many writes;\n"
                "min: the fewest bytes found for the same change (S: by scrolling); x: bytes / min;\n"
                "curses: ncurses's bytes for the same screens.\n\n",
                bios.configuration.columns, bios.configuration.rows);
    std::printf("%3s %-38s %4s | %6s %3s %6s %5s %6s | %6s %3s %6s %5s %6s |\n", "#", "step", "keys",
                bios.configuration.screen ? "ANSI" : "BIOS", "wr", "min", "x", "curses", ansi.configuration.screen ? "ANSI" : "BIOS",
                "wr", "min", "x", "curses");
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const StepFigures& b = bios.steps[s];
        const StepFigures& a = ansi.steps[s];
        std::printf("%3zu %-38.38s %4d | %6zu %3d %6d %5.2f %6zu | %6zu %3d %6d %5.2f %6zu | %s%s\n", s,
                    steps[s].label.c_str(), b.keys, b.bytes, b.writes, b.minimum, ratio(double(b.bytes), b.minimum),
                    b.curses, a.bytes, a.writes, a.minimum, ratio(double(a.bytes), a.minimum), a.curses,
                    b.minimum_scrolls ? "S" : " ", a.minimum_scrolls ? "S" : " ");
    }
}

void print_summary(const std::vector<Step>& steps, const std::vector<Step>& key_steps, const ConfigurationFigures& c) {
    const Totals& q = c.quick;
    const Totals& k = c.slow;
    std::printf("\n%s: %zu bytes in %d writes; minimum %zu (%.3f x); ncurses %zu (%.3f x); %zu steps above ncurses\n",
                c.configuration.name.c_str(), q.bytes, q.writes, q.minimum, ratio(double(q.bytes), double(q.minimum)),
                q.curses, ratio(double(q.bytes), double(q.curses)), q.above_curses);
    std::printf("  one key at a time: %zu bytes; minimum %zu (%.3f x); ncurses %zu (%.3f x); %zu keys above ncurses\n",
                k.bytes, k.minimum, ratio(double(k.bytes), double(k.minimum)), k.curses,
                ratio(double(k.bytes), double(k.curses)), k.above_curses);
    std::printf("  write calls per key: at most %d typed a step at once, at most %d typed one key at a time\n",
                q.most_writes_per_key, k.most_writes_per_key);
    print_worst(steps, c.steps, "a step at once");
    print_worst(key_steps, c.keys, "one key at a time");
    for (std::size_t s = 0; s < steps.size(); ++s) {
        if (steps[s].label.rfind("<Space>: listing", 0) != 0) continue;
        std::printf("  Space at the first pause of the listing: %s\n", step_line(steps, c.steps, s).c_str());
        break;
    }
}

// ---- Terminal types -----------------------------------------------------------------------

// The terminal types whose entries differ most in what they have.
constexpr const char* terminal_types[] = {"linux", "vt100", "vt220", "ansi", "screen", "tmux-256color",
                                          "putty", "xterm", "kitty", "rxvt-unicode-256color"};

// The session (SCREEN unset, a step at once) under each terminal type, against
// ncurses painting the same screens for the same TERM.
bool compare_terminal_types(std::vector<Step>& steps, int rows, int columns) {
    std::printf("\nTerminal types at %d x %d (SCREEN unset, a step at once): bytes against ncurses for the same "
                "screens and the same TERM\n\n%-24s %7s %7s %7s %s\n",
                columns, rows, "TERM", "bytes", "ncurses", "ratio", "steps above ncurses");
    for (const char* term : terminal_types) {
        const std::string size = std::to_string(columns) + "x" + std::to_string(rows);
        const Configuration configuration{size + " TERM=" + term, rows, columns, std::nullopt, term};
        const RunResult run = run_session(configuration, steps, Typing::step_at_once, false, false);
        if (!run.ok) {
            std::fprintf(stderr, "session failed: %s\n", run.failure.c_str());
            return false;
        }
        std::vector<Screen> screens;
        const std::vector<StepFigures> figures = figures_of(run, steps, rows, columns, screens, term);
        const Totals t = totals_of(figures, run);
        std::printf("%-24s %7zu %7zu %7.3f %zu\n", term, t.bytes, t.curses, ratio(double(t.bytes), double(t.curses)),
                    t.above_curses);
    }
    return true;
}

// ---- The bytes alone -----------------------------------------------------------------------

const std::vector<std::pair<int, int>> session_sizes = {{24, 80}, {50, 132}};

// One size with SCREEN unset (BIOS mode) and with SCREEN="ansi R C" (ANSI mode).
std::array<Configuration, 2> kinds_of(int rows, int columns) {
    const std::string size = std::to_string(columns) + "x" + std::to_string(rows);
    const std::string numbers = std::to_string(rows) + " " + std::to_string(columns);
    return {Configuration{size + " SCREEN unset", rows, columns, std::nullopt},
            Configuration{size + " SCREEN=\"ansi " + numbers + "\"", rows, columns, "ansi " + numbers}};
}

bool write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out.flush());
}

// `vux_session_bench bytes FOLDER`: the sessions alone, without strace or figures.
// Every byte the program sent in each configuration goes to FOLDER/SIZE-KIND.bin
// (typed a step at once) and FOLDER/SIZE-KIND-keys.bin (one key at a time), so
// that a change of the program can be checked to send exactly the same. Status
// 77 when no session can be started here (no pseudo-terminal).
int dump_session_bytes(const std::filesystem::path& folder) {
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0) {
        std::fprintf(stderr, "no pseudo-terminal here: %s\n", std::strerror(errno));
        return 77;
    }
    close(terminal);
    unsetenv("TMPDIR");  // run folders whose paths have the same length everywhere
    std::filesystem::create_directories(folder);
    for (auto [rows, columns] : session_sizes) {
        std::vector<Step> steps = session_steps();
        const std::array<Configuration, 2> kinds = kinds_of(rows, columns);
        for (std::size_t m = 0; m < kinds.size(); ++m) {
            const std::string name = std::to_string(columns) + "x" + std::to_string(rows) + (m == 0 ? "-bios" : "-ansi");
            const RunResult quick = run_session(kinds[m], steps, Typing::step_at_once, m == 0, false);
            const RunResult keys = run_session(kinds[m], steps, Typing::key_at_a_time, false, false);
            for (const RunResult* run : {&quick, &keys}) {
                if (!run->ok) {
                    std::fprintf(stderr, "session failed: %s\n", run->failure.c_str());
                    return 1;
                }
            }
            if (!write_bytes(folder / (name + ".bin"), quick.output) ||
                !write_bytes(folder / (name + "-keys.bin"), keys.output)) {
                std::fprintf(stderr, "cannot write into %s\n", folder.c_str());
                return 1;
            }
        }
    }
    return 0;
}

// Forty bindings of Alt and Shift keys, two to each of twenty operations.
std::string forty_bindings() {
    static const char* const operations[] = {"widen", "extend", "first",    "last",   "previous", "next",  "upline",
                                             "downline", "up",   "down",     "left",   "right",    "goto",  "accept",
                                             "newline",  "undo", "redo",     "copy",   "delete",   "look"};
    // Alt-Q to Alt-P, Alt-A to Alt-L, Alt-Z to Alt-M, Shift-F1 to Shift-F8.
    std::vector<int> codes;
    for (int code = 0x10; code <= 0x19; ++code) codes.push_back(code);
    for (int code = 0x1e; code <= 0x26; ++code) codes.push_back(code);
    for (int code = 0x2c; code <= 0x32; ++code) codes.push_back(code);
    for (int code = 0x54; code <= 0x5b; ++code) codes.push_back(code);
    std::string text = "# forty bindings\n";
    for (std::size_t i = 0; i < 40; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "[%s] = \"\\377\\%03o\" = \"key %zu\"\n", operations[i % 20],
                      unsigned(i < codes.size() ? codes[i] : 0x5e + int(i - codes.size())), i);
        text += line;
    }
    return text;
}

}  // namespace

}  // namespace vux::bench

int main(int argc, char** argv) {
    using namespace vux::bench;
    if (argc == 3 && std::string(argv[1]) == "bytes") return dump_session_bytes(argv[2]);
    int startup_runs = argc > 1 ? std::max(20, std::atoi(argv[1])) : 101;
    std::vector<std::pair<int, int>> sizes = session_sizes;
    if (argc > 2 && std::string(argv[2]) == "startup") sizes.clear();  // the start-up times only

    for (auto [rows, columns] : sizes) {
        const std::string size = std::to_string(columns) + "x" + std::to_string(rows);
        const std::array<Configuration, 2> kinds = kinds_of(rows, columns);
        std::vector<Step> steps = session_steps();
        std::vector<Step> key_steps;
        std::vector<ConfigurationFigures> figures;
        std::vector<std::vector<Screen>> screens(2);
        for (int m = 0; m < 2; ++m) {
            // The first run finds the pauses of the listing; the others type the same keys.
            RunResult quick = run_session(kinds[m], steps, Typing::step_at_once, m == 0);
            RunResult one_by_one = run_session(kinds[m], steps, Typing::key_at_a_time, false);
            for (const RunResult* run : {&quick, &one_by_one}) {
                if (!run->ok) {
                    std::fprintf(stderr, "session failed: %s\n", run->failure.c_str());
                    return 1;
                }
            }
            ConfigurationFigures c{kinds[m], {}, {}, {}, {}};
            c.steps = figures_of(quick, steps, rows, columns, screens[std::size_t(m)]);
            for (std::size_t s = 0; s < steps.size(); ++s) {
                if (c.steps[s].bytes != quick.step_traced_bytes[s]) {
                    std::fprintf(stderr, "%s step %zu: %zu bytes arrived, strace saw %zu written\n",
                                 kinds[m].name.c_str(), s, c.steps[s].bytes, quick.step_traced_bytes[s]);
                }
            }
            RunResult keys;
            as_key_steps(one_by_one, steps, keys, key_steps);
            std::vector<Screen> key_screens;
            c.keys = figures_of(keys, key_steps, rows, columns, key_screens);
            c.quick = totals_of(c.steps, quick);
            c.slow = totals_of(c.keys, one_by_one);
            figures.push_back(std::move(c));
        }
        // Both kinds must show the same screens. The last one names the key file,
        // whose path holds the run's own temporary home: it is left out.
        for (std::size_t s = 0; s + 1 < steps.size(); ++s) {
            for (int row = 0; row < rows; ++row) {
                for (int column = 0; column < columns; ++column) {
                    if (!screens[0][s].same_cell(screens[1][s], row, column)) {
                        std::fprintf(stderr, "%s step %zu: the screens of the two kinds differ at (%d, %d)\n",
                                     size.c_str(), s, row, column);
                        row = rows;
                        break;
                    }
                }
            }
        }
        print_table(steps, figures[0], figures[1]);
        for (const ConfigurationFigures& c : figures) print_summary(steps, key_steps, c);
        if (!compare_terminal_types(steps, rows, columns)) return 1;
    }

    // Without files: an empty HOME and start directory (the messages file is
    // found beside the program). With files: a key file of 40 bindings and the
    // messages file in the start directory.
    vux::e2e::Session bare, with_files;
    with_files.write_file("start/vux.msg", read_text(std::string(VUX_SOURCE_DIR) + "/data/vux.msg"));
    with_files.write_file("start/vux.key", forty_bindings());
    const std::vector<StartupCase> cases = {
        {"vuxkeys, no files", bare.home().string(), bare.home().string()},
        {"vuxkeys, vux.key of 40 bindings and vux.msg", with_files.home().string(),
         (with_files.home() / "start").string()}};
    print_startup(time_startup(vux::e2e::program_path(), VUX_TRIVIAL_CURSES, cases, startup_runs, 5));
    return 0;
}
