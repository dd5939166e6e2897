// Shared pieces of the session benchmark: screens read from a terminal
// emulator, the cell-difference figure, the ncurses replay and start-up timing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;

namespace vux::bench {

constexpr int bench_rows = 24;
constexpr int bench_columns = 80;

// What a terminal shows: a character and reverse video per cell, and the cursor.
struct Screen {
    std::vector<std::uint32_t> characters = std::vector<std::uint32_t>(bench_rows * bench_columns, ' ');
    std::vector<bool> reverse = std::vector<bool>(bench_rows * bench_columns, false);
    int cursor_row = 0;
    int cursor_column = 0;

    std::size_t index(int row, int column) const { return std::size_t(row * bench_columns + column); }
    bool same_cell(const Screen& other, int row, int column) const {
        return characters[index(row, column)] == other.characters[index(row, column)] &&
               reverse[index(row, column)] == other.reverse[index(row, column)];
    }
};

// An xterm-like terminal fed with a program's output a piece at a time.
struct Emulator {
    Emulator();
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;
    void feed(std::string_view bytes);
    Screen screen() const;

    VTerm* terminal = nullptr;
};

// Bytes of the shortest ESC [ row ; column H that reaches the cell (0-based).
int cursor_address_bytes(int row, int column);

// Cells that differ between the screens, plus a cursor address before every run
// of differing cells that the cursor does not already stand at.
int cell_difference(const Screen& before, const Screen& after);

// The same screens painted through ncurses (TERM=xterm, 24 x 80), one doupdate
// per screen; the bytes ncurses sends for each.
struct CursesReplay {
    CursesReplay();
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

struct StartupFigures {
    int runs = 0;
    double true_ms = 0;       // /bin/true from fork to exit, median
    double prompt_ms = 0;     // vuxkeys from fork to the first prompt on the terminal, median
    double whole_run_ms = 0;  // vuxkeys with standard input at its end, fork to exit, median
};
// `home` holds vux/vux.msg; both programs run in a pseudo-terminal of 24 x 80.
StartupFigures time_startup(const std::string& program, const std::string& home, int runs);

}  // namespace vux::bench
