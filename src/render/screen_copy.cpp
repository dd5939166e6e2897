// The screen copy and the drawing operations: the screen kind and size, and
// what each operation makes the screen show. Nothing is sent from here: the
// renderer (renderer.cpp) brings the terminal up to date at each flush.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "render/render.h"
#include "render/screen_copy.h"
#include "render/testing.h"
#include "terminfo/terminfo.h"

namespace vux {

ScreenCopy screen_copy;

namespace {

ScreenCopy& copy = screen_copy;

// ---- The copy ----------------------------------------------------------------------

void release_rows(Cell** cells) { std::free(cells); }

// Rows of blank cells, or nullptr when they cannot be had. One block holds the
// row pointers and then the cells: a scroll moves the pointers only.
Cell** allocate_rows(int rows, int columns) {
    if (rows <= 0 || columns <= 0 || rows > max_screen_dimension || columns > max_screen_dimension) {
        return nullptr;
    }
    const std::size_t pointers = std::size_t(rows) * sizeof(Cell*);
    const std::size_t count = std::size_t(rows) * std::size_t(columns);
    auto* block = static_cast<char*>(std::malloc(pointers + count * sizeof(Cell)));
    if (block == nullptr) return nullptr;
    auto** cells = reinterpret_cast<Cell**>(block);
    auto* first = reinterpret_cast<Cell*>(block + pointers);
    for (int row = 0; row < rows; ++row) cells[row] = first + std::size_t(row) * std::size_t(columns);
    fill_blank(first, count);
    return cells;
}

void forget_changes() { copy.changes = ScreenChanges{}; }

void blank_rows(int first, int last) {
    const std::size_t columns = std::size_t(copy.columns);
    if (first <= last) fill_blank(copy.cells[first], columns);
    for (int row = first + 1; row <= last; ++row) {
        std::memcpy(copy.cells[row], copy.cells[first], columns * sizeof(Cell));
    }
    if (first == 0 && last == copy.rows - 1) copy.changes.cleared = true;
}

// Puts count cells of text into the row at column; the rest of the row after
// them is blank (it held no more text, or it is cleared).
void put_segment(int row, int column, const Cell* text, int count) {
    Cell* cells = copy.cells[row];
    std::copy_n(text, count, cells + column);
    fill_blank(cells + column + count, std::size_t(copy.columns - column - count));
}

// The cells of the text being put, kept for their memory.
std::vector<Cell> text_cells;

// Lays the cells out from the indent on rows first_row..last_row, row after row;
// the rows below the text are blank.
void put_cells(int first_row, int last_row, int indent, const Cell* text, long long left) {
    int columns = copy.columns;
    if (first_row < 0) first_row = 0;
    if (last_row >= copy.rows) last_row = copy.rows - 1;
    if (indent < 0) indent = 0;  // a cell before the row would be outside the copy
    long long space = (static_cast<long long>(last_row) - first_row + 1) * columns - indent;
    if (space <= 0) return;
    first_row += indent / columns;
    int column = indent % columns;
    int row = first_row;
    if (last_row == copy.rows - 1 && left >= space) left = space - 1;  // never the last cell
    int piece = static_cast<int>(std::min<long long>(left, columns - column));
    while (row <= last_row) {
        put_segment(row, column, text, piece);
        ++row;
        left -= piece;
        if (left <= 0) break;
        column = 0;
        text += piece;
        piece = static_cast<int>(std::min<long long>(left, columns));
    }
    if (row <= last_row) blank_rows(row, last_row);
}

void add_scroll_hint(int first, int last, int count) {
    ScreenChanges& changes = copy.changes;
    if (changes.hint_count > 0) {
        ScrollHint& previous = changes.hints[changes.hint_count - 1];
        if (previous.first == first && previous.last == last) {
            previous.count = std::min(previous.count + count, last - first + 1);
            return;
        }
    }
    if (changes.hint_count == max_scroll_hints) {
        changes.hints_lost = true;
        return;
    }
    changes.hints[changes.hint_count++] = ScrollHint{first, last, count};
}

// Moves rows first..last of the copy up by count; blank rows come in below.
// Row buffers are exchanged, not copied.
void rotate_rows(int first, int last, int count) {
    std::rotate(copy.cells + first, copy.cells + first + count, copy.cells + last + 1);
    blank_rows(last - count + 1, last);
}

bool have_copy() { return copy.cells != nullptr; }

bool output_is_terminal() { return isatty(term_output_fd()) == 1; }

int settle_screen_kind() {
    ScreenRequest request = read_screen_value(std::getenv("SCREEN"));
    if (!request.valid) return start_bad_screen;
    if (request.rows > max_screen_dimension || request.columns > max_screen_dimension)
        return start_screen_out_of_range;
    copy.kind = request.kind;
    const VideoSize size = requested_size(request);
    copy.rows = size.rows;
    copy.columns = size.columns;
    return start_ok;
}

}  // namespace

// ---- Operations -------------------------------------------------------------------------

ScreenChanges take_screen_changes() {
    ScreenChanges taken = copy.changes;
    forget_changes();
    return taken;
}

int screen_start(int& rows, int& columns) {
    if (copy.started) return start_already_started;
    if (describe_terminal().refusal != start_ok) return terminal_description.refusal;
    if (!copy.kind_settled) {
        int code = settle_screen_kind();
        if (code != start_ok) return code;
        copy.kind_settled = true;
    }
    if (!have_copy()) {
        copy.cells = allocate_rows(copy.rows, copy.columns);
        if (!have_copy()) return start_no_memory;
    }
    if (!renderer_prepare(copy.rows, copy.columns)) return start_no_memory;
    blank_rows(0, copy.rows - 1);
    forget_changes();
    copy.cursor_row = -1;
    copy.cursor_column = -1;
    renderer_begin(!output_is_terminal());
    rows = copy.rows;
    columns = copy.columns;
    return start_ok;
}

void screen_set_started(bool started) { copy.started = started; }

// The cell of each byte of screen text, looked up rather than worked out: the
// window's lines go through here at every drawing.
constexpr std::array<Cell, 256> screen_text_cells = [] {
    std::array<Cell, 256> cells{};
    for (int byte = 0; byte < 256; ++byte) cells[std::size_t(byte)] = screen_text_cell(static_cast<unsigned char>(byte));
    return cells;
}();

void term_put_text(int first_row, int last_row, int indent, const char* text) {
    if (!have_copy()) return;  // nothing has been started yet
    const std::size_t length = std::strlen(text);
    text_cells.resize(length);
    for (std::size_t at = 0; at < length; ++at) text_cells[at] = screen_text_cells[static_cast<unsigned char>(text[at])];
    put_cells(first_row, last_row, indent, text_cells.data(), static_cast<long long>(text_cells.size()));
}

void term_put_message(int first_row, int last_row, int indent, const char* text) {
    if (!have_copy()) return;
    const std::string_view whole(text);
    text_cells.resize(whole.size());  // a cell takes a byte or more
    std::size_t count = 0;
    if (!beyond_ascii(whole)) {  // a cell for each byte: itself, or '?' where it is not printable
        for (; count < whole.size(); ++count) {
            const auto byte = static_cast<unsigned char>(whole[count]);
            text_cells[count] = Cell{printable_ascii(byte) ? char32_t(byte) : U'?', cell_normal};
        }
        put_cells(first_row, last_row, indent, text_cells.data(), static_cast<long long>(count));
        return;
    }
    const bool utf8 = utf8_locale();
    for (std::string_view rest = whole; !rest.empty(); ++count) {
        const TextUnit unit = message_unit(rest, utf8);
        text_cells[count] = Cell{unit.character, cell_normal};
        rest.remove_prefix(unit.length);
    }
    put_cells(first_row, last_row, indent, text_cells.data(), static_cast<long long>(count));
}

void term_scroll(int first_row, int last_row, int count) {
    if (!have_copy()) return;
    if (count <= 0) return;  // only upward scrolls exist
    if (first_row < 0) first_row = 0;
    if (last_row >= copy.rows) last_row = copy.rows - 1;
    if (first_row > last_row) return;
    if (count > last_row - first_row) {
        blank_rows(first_row, last_row);
        return;
    }
    rotate_rows(first_row, last_row, count);
    add_scroll_hint(first_row, last_row, count);
}

// The cursor goes there at the next flush, which comes before the next key is
// read, so that one key costs one write however many syncs it makes.
void term_sync(int row, int column) {
    if (have_copy() && row >= 0 && row < copy.rows && column >= 0 && column < copy.columns) {
        copy.cursor_row = row;
        copy.cursor_column = column;
    }
    std::fflush(stdout);
}

void term_bell() {
    constexpr int most_bells = 8;  // more in one update are one long beep anyway
    if (copy.changes.bells < most_bells) ++copy.changes.bells;
}

bool term_started() { return copy.started; }

void term_repaint() { renderer_forget(); }

bool screen_resize(int rows, int columns) {
    Cell** cells = allocate_rows(rows, columns);
    if (cells == nullptr) return false;
    if (!renderer_prepare(rows, columns)) {
        release_rows(cells);
        return false;
    }
    release_rows(copy.cells);
    copy.cells = cells;
    copy.rows = rows;
    copy.columns = columns;
    copy.cursor_row = -1;
    copy.cursor_column = -1;
    forget_changes();
    renderer_forget();
    return true;
}

VideoSize term_wanted_size() {
    const ScreenRequest request = read_screen_value(std::getenv("SCREEN"));
    if (!request.valid) return {copy.rows, copy.columns};
    return requested_size(request);
}

int screen_rows() { return copy.rows; }

int screen_columns() { return copy.columns; }

namespace {

Cell cell_at(int row, int column) {
    if (!have_copy() || row < 0 || row >= copy.rows || column < 0 || column >= copy.columns) return blank_cell;
    return copy.cells[row][column];
}

}  // namespace

std::string screen_copy_cell(int row, int column) {
    std::string text;
    put_utf8(text, cell_at(row, column).character);
    return text;
}

bool screen_copy_standout(int row, int column) { return cell_at(row, column).attribute == cell_standout; }

ScreenKind screen_kind() { return copy.kind; }

bool screen_copy_cursor(int& row, int& column) {
    row = copy.cursor_row;
    column = copy.cursor_column;
    return row >= 0;
}

void screen_reset_for_tests() {
    release_rows(copy.cells);
    copy = ScreenCopy{};
    renderer_release();
    forget_terminal_description();
}

}  // namespace vux
