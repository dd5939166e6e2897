// Shared pieces of the session benchmark: screens read from a terminal
// emulator, the minimum a terminal program must send, the ncurses replay and
// start-up timing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;

namespace vux::bench {

// What a terminal shows: a character and reverse video per cell, and the cursor.
struct Screen {
    int rows = 0;
    int columns = 0;
    std::vector<std::uint32_t> characters;
    std::vector<bool> reverse;
    int cursor_row = 0;
    int cursor_column = 0;

    Screen(int screen_rows, int screen_columns)
        : rows(screen_rows),
          columns(screen_columns),
          characters(std::size_t(screen_rows * screen_columns), ' '),
          reverse(std::size_t(screen_rows * screen_columns), false) {}
    std::size_t index(int row, int column) const { return std::size_t(row * columns + column); }
    bool same_cell(const Screen& other, int row, int column) const {
        return characters[index(row, column)] == other.characters[index(row, column)] &&
               reverse[index(row, column)] == other.reverse[index(row, column)];
    }
};

// An xterm-like terminal fed with a program's output a piece at a time.
struct Emulator {
    Emulator(int rows, int columns);
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;
    void feed(std::string_view bytes);
    Screen screen() const;

    int rows = 0;
    int columns = 0;
    VTerm* terminal = nullptr;
};

// The fewest bytes found that turn what the terminal shows (`before`, its
// cursor included) into `after`, the cursor's last move included: the cells
// that differ, in one pass from the top row down, with the cheapest cursor moves
// (CR, LF, BS, CUU/CUD/CUF/CUB, VPA/HPA, CUP, rewriting cells that are already
// right, ESC 7 at the start and ESC 8 at the end), standout switched on and off
// (and off at the end), blanks made by ECH, EL or ED, one DCH or ICH per row
// where text moved along it, and at most one scroll (SU/SD or line feeds from
// the last row for the whole screen, a scrolling region with SU/SD for part of
// it) where that pays. Bells and terminal strings are the caller's to add.
struct Minimum {
    int bytes = 0;
    bool scrolled = false;  // the best way found scrolls
};
Minimum minimum_update(const Screen& before, const Screen& after);

// The same screens painted through ncurses (TERM=xterm, the given size), one
// doupdate per screen; the bytes ncurses sends for each.
struct CursesReplay {
    CursesReplay(int rows, int columns, const char* term = "xterm");
    ~CursesReplay();
    CursesReplay(const CursesReplay&) = delete;
    CursesReplay& operator=(const CursesReplay&) = delete;
    // `redraw`: the terminal was disturbed behind ncurses's back; it repaints all.
    std::size_t show(const Screen& screen, bool redraw);

    int output_fd = -1;
    std::size_t counted = 0;
    void* terminal_screen = nullptr;  // ncurses SCREEN*
    void* output_stream = nullptr;    // FILE*
    void* input_stream = nullptr;     // FILE*
};

// ---- Start-up timing ------------------------------------------------------------------

// Where a start-up begins: HOME, the start directory and what they hold.
struct StartupCase {
    std::string name;
    std::string home;
    std::string directory;
};

// vuxkeys in one case against the trivial ncurses program. Times are medians
// over runs in which the two take turns; the ratios are the medians of the
// ratios of the runs taken pair by pair (vuxkeys's run against the ncurses
// program's run next to it). Instructions are counted by callgrind from the
// first instruction of the dynamic loader to the moment the program sleeps at
// its prompt (0 when valgrind is missing).
struct StartupRow {
    std::string name;
    double prompt_ms = 0;             // fork to the first prompt on the terminal
    double whole_run_ms = 0;          // standard input at its end: fork to exit
    double prompt_ratio = 0;
    double whole_run_ratio = 0;
    double prompt_instructions = 0;
    double instruction_ratio = 0;
    double prompt_faults = 0;         // page faults from fork to the first prompt (minor ones)
};

struct StartupFigures {
    int runs = 0;
    double true_ms = 0;              // /bin/true from fork to exit
    double curses_prompt_ms = 0;     // the trivial ncurses program: fork to its line on the terminal
    double curses_whole_run_ms = 0;  // the same with standard input at its end: fork to exit
    double curses_instructions = 0;  // to its line
    double curses_faults = 0;        // page faults to its line
    std::vector<StartupRow> cases;
    std::string load_before;         // /proc/loadavg before and after the runs
    std::string load_after;
};
// Every program runs in a pseudo-terminal of 24 x 80 with TERM=xterm.
// `curses_program` draws the prompt's text on one line and waits for a key;
// `instruction_runs` paired runs under callgrind count the instructions.
StartupFigures time_startup(const std::string& program, const std::string& curses_program,
                            const std::vector<StartupCase>& cases, int runs, int instruction_runs);
void print_startup(const StartupFigures& figures);

}  // namespace vux::bench
