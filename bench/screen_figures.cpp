// Screens as a terminal emulator shows them, the cell-difference figure, and the
// same screens painted through ncurses for comparison.
#include <curses.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vterm.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench.h"

namespace vux::bench {

namespace {

int digits(int number) { return number >= 100 ? 3 : number >= 10 ? 2 : 1; }

}  // namespace

Emulator::Emulator() {
    terminal = vterm_new(bench_rows, bench_columns);
    vterm_set_utf8(terminal, 1);
    vterm_screen_reset(vterm_obtain_screen(terminal), 1);
}

Emulator::~Emulator() { vterm_free(terminal); }

void Emulator::feed(std::string_view bytes) {
    vterm_input_write(terminal, bytes.data(), bytes.size());
    char reply[256];
    while (vterm_output_read(terminal, reply, sizeof reply) > 0) {
    }  // nobody answers the program here: the replies are dropped
}

Screen Emulator::screen() const {
    Screen shown;
    VTermScreen* cells = vterm_obtain_screen(terminal);
    for (int row = 0; row < bench_rows; ++row) {
        for (int column = 0; column < bench_columns; ++column) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(cells, VTermPos{row, column}, &cell);
            shown.characters[shown.index(row, column)] = cell.chars[0] == 0 ? ' ' : cell.chars[0];
            shown.reverse[shown.index(row, column)] = cell.attrs.reverse != 0;
        }
    }
    VTermPos cursor{};
    vterm_state_get_cursorpos(vterm_obtain_state(terminal), &cursor);
    shown.cursor_row = cursor.row;
    shown.cursor_column = cursor.col;
    return shown;
}

// ESC [ H, ESC [ r H, ESC [ ; c H or ESC [ r ; c H, whichever is shortest.
int cursor_address_bytes(int row, int column) {
    if (row == 0 && column == 0) return 3;
    if (column == 0) return 3 + digits(row + 1);
    if (row == 0) return 4 + digits(column + 1);
    return 4 + digits(row + 1) + digits(column + 1);
}

int cell_difference(const Screen& before, const Screen& after) {
    int figure = 0;
    int cursor_row = before.cursor_row;
    int cursor_column = before.cursor_column;
    for (int row = 0; row < bench_rows; ++row) {
        for (int column = 0; column < bench_columns; ++column) {
            if (before.same_cell(after, row, column)) continue;
            if (row != cursor_row || column != cursor_column) {
                figure += cursor_address_bytes(row, column);
            }
            ++figure;
            cursor_row = row;
            cursor_column = column + 1;  // after the last column: nowhere a run can start
        }
    }
    return figure;
}

CursesReplay::CursesReplay() {
    setenv("LINES", std::to_string(bench_rows).c_str(), 1);
    setenv("COLUMNS", std::to_string(bench_columns).c_str(), 1);
    FILE* output = std::tmpfile();
    FILE* input = std::fopen("/dev/null", "r");
    output_stream = output;
    input_stream = input;
    output_fd = fileno(output);
    SCREEN* screen = newterm("xterm", output, input);
    terminal_screen = screen;
    set_term(screen);
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    std::fflush(output);
    struct stat status {};
    fstat(output_fd, &status);
    counted = std::size_t(status.st_size);  // what newterm sent before any screen
}

CursesReplay::~CursesReplay() {
    endwin();
    delscreen(static_cast<SCREEN*>(terminal_screen));
    std::fclose(static_cast<FILE*>(output_stream));
    std::fclose(static_cast<FILE*>(input_stream));
}

std::size_t CursesReplay::show(const Screen& screen, bool redraw) {
    for (int row = 0; row < bench_rows; ++row) {
        for (int column = 0; column < bench_columns; ++column) {
            std::uint32_t character = screen.characters[screen.index(row, column)];
            chtype cell = character >= 32 && character < 127 ? chtype(character) : chtype('?');
            if (screen.reverse[screen.index(row, column)]) cell |= A_REVERSE;
            mvwaddch(stdscr, row, column, cell);
        }
    }
    wmove(stdscr, screen.cursor_row, screen.cursor_column);
    if (redraw) clearok(curscr, TRUE);
    wnoutrefresh(stdscr);
    doupdate();
    std::fflush(static_cast<FILE*>(output_stream));
    struct stat status {};
    fstat(output_fd, &status);
    std::size_t sent = std::size_t(status.st_size) - counted;
    counted = std::size_t(status.st_size);
    return sent;
}

}  // namespace vux::bench
