// Screen output: the screen kind and size, the screen copy, and the drawing
// operations, which send only what differs from the copy.
//
// Sequences sent in ANSI mode (ESC is byte 27):
//   ESC [ row ; col H   move the cursor (1-based)
//   ESC [ 7 m           standout on (reverse video)
//   ESC [ 0 m           standout off
//   ESC [ 2 J           clear the whole screen
//   ESC [ K             clear to the end of the row
//   LF                  scroll the whole screen up by one (cursor in the bottom row)
//   BEL                 the bell
// BIOS mode goes through the video services (video.cpp) instead.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "terminal/terminal.h"

namespace vux {

ScreenModel screen_model;

namespace {

ScreenModel& model = screen_model;

bool ansi() { return model.kind == ScreenKind::ansi; }

// ---- Choosing the kind and size -----------------------------------------------------

struct KindKeyword {
    char first;
    ScreenKind kind;
    std::string_view keyword;
};
// The first character fixes the kind and the case of the rest of the keyword.
constexpr KindKeyword kind_keywords[] = {
    {'a', ScreenKind::ansi, "ansi"},
    {'A', ScreenKind::ansi, "ANSI"},
    {'b', ScreenKind::bios, "bios"},
    {'B', ScreenKind::bios, "BIOS"},
};

struct ScreenRequest {
    bool valid = true;
    ScreenKind kind = ScreenKind::bios;
    int rows = 0;  // 0: not given
    int columns = 0;
};

const char* skip_blanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// Digits as a number, held at a ceiling far above any usable size; none gives 0.
int read_number(const char*& p) {
    constexpr int ceiling = 1'000'000'000;
    int number = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        number = number >= ceiling / 10 ? ceiling : number * 10 + (*p - '0');
    }
    return number;
}

const KindKeyword* find_kind_keyword(char first) {
    for (const KindKeyword& entry : kind_keywords) {
        if (entry.first == first) return &entry;
    }
    return nullptr;
}

// Reads a value of SCREEN: a leading part of the keyword, then up to two numbers.
ScreenRequest read_screen_value(const char* value) {
    ScreenRequest request;
    if (value == nullptr) return request;
    const char* p = skip_blanks(value);
    if (*p == '\0') return request;
    const KindKeyword* keyword = find_kind_keyword(*p);
    if (keyword == nullptr) {
        request.valid = false;
        return request;
    }
    request.kind = keyword->kind;
    for (std::size_t i = 0; i < keyword->keyword.size() && *p == keyword->keyword[i]; ++i) ++p;
    p = skip_blanks(p);
    request.rows = read_number(p);
    p = skip_blanks(p);
    request.columns = read_number(p);
    p = skip_blanks(p);
    request.valid = *p == '\0';
    return request;
}

// ---- The screen copy ----------------------------------------------------------------

void release_screen_copy() {
    if (model.row_buffers != nullptr) {
        for (int row = 0; row < model.rows; ++row) std::free(model.row_buffers[row]);
    }
    std::free(model.row_buffers);
    std::free(model.row_lengths);
    model.row_buffers = nullptr;
    model.row_lengths = nullptr;
}

// Allocates the row table, the rows and the length table; false when any of them
// cannot be had, or when the size is beyond what the program can address.
bool allocate_screen_copy() {
    if (model.rows > max_screen_dimension || model.columns > max_screen_dimension) return false;
    auto rows = static_cast<std::size_t>(model.rows);
    auto columns = static_cast<std::size_t>(model.columns);
    model.row_buffers = static_cast<char**>(std::calloc(rows, sizeof(char*)));  // all null
    if (model.row_buffers == nullptr) return false;
    for (std::size_t row = 0; row < rows; ++row) {
        model.row_buffers[row] = static_cast<char*>(std::malloc(columns));
        if (model.row_buffers[row] == nullptr) {
            release_screen_copy();
            return false;
        }
    }
    model.row_lengths = static_cast<int16_t*>(std::calloc(rows, sizeof(int16_t)));
    if (model.row_lengths == nullptr) {
        release_screen_copy();
        return false;
    }
    return true;
}

void blank_row_buffer(char* buffer) {
    std::memset(buffer, ' ', static_cast<std::size_t>(model.columns));
}

void forget_cursor() {
    model.cursor_row = -1;
    model.cursor_column = -1;
    model.wrap_pending = false;
}

// Every row empty, cursor and standout unknown; the screen itself is not touched.
void reset_screen_copy() {
    for (int row = 0; row < model.rows; ++row) {
        blank_row_buffer(model.row_buffers[row]);
        model.row_lengths[row] = 0;
    }
    model.standout = standout_unknown;
    forget_cursor();
    if (!ansi()) video_begin(model.rows, model.columns);
}

// ---- Cursor and standout --------------------------------------------------------------

void send_cursor_position(int row, int column) {
    char sequence[32];
    int length = std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", row + 1, column + 1);
    console_output(std::string_view(sequence, static_cast<std::size_t>(length)));
}

void move_cursor(int row, int column) {
    if (ansi()) {
        if (row != model.cursor_row || column != model.cursor_column) {
            send_cursor_position(row, column);
            model.wrap_pending = false;
        }
    } else {
        video_set_cursor(row, column);
    }
    model.cursor_row = row;
    model.cursor_column = column;
}

// A clear or a line feed would act on the row the terminal still holds its cursor
// in after filling a row; the cursor is put where it is believed to be first.
void settle_wrap() {
    if (!model.wrap_pending) return;
    send_cursor_position(model.cursor_row, model.cursor_column);
    model.wrap_pending = false;
}

void standout_on() {
    model.standout = standout_reverse;
    if (ansi()) {
        console_output("\x1b[7m");
    } else {
        model.bios_attribute = 0x70;
    }
}

void standout_off() {
    model.standout = standout_normal;
    if (ansi()) {
        console_output("\x1b[0m");
    } else {
        model.bios_attribute = 0x07;
    }
}

// ---- Writing and clearing ---------------------------------------------------------------

bool is_standout(char byte) { return (static_cast<unsigned char>(byte) & 0x80) != 0; }
char character_of(char byte) { return static_cast<char>(static_cast<unsigned char>(byte) & 0x7F); }

void write_cell(char byte) {
    int row = model.cursor_row;
    int column = model.cursor_column;
    char character = character_of(byte);
    if (ansi()) {
        console_output(std::string_view(&character, 1));
        model.wrap_pending = false;
        model.row_buffers[row][column] = byte;
        model.cursor_column = column + 1;
        return;
    }
    video_write(character, model.bios_attribute, 1);
    if (column < model.columns - 1) {
        video_set_cursor(row, column + 1);
        model.row_buffers[row][column] = byte;
        model.cursor_column = column + 1;
    } else {
        model.row_buffers[row][model.columns - 1] = byte;
    }
}

// Writes cells at the believed cursor, switching standout where a byte asks for it.
// The caller sets the row length.
void write_cells(const char* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        int wanted = is_standout(bytes[i]) ? standout_reverse : standout_normal;
        if (model.standout != wanted) {
            if (wanted == standout_reverse) {
                standout_on();
            } else {
                standout_off();
            }
        }
        write_cell(bytes[i]);
    }
}

void clear_to_end_of_row() {
    int row = model.cursor_row;
    int column = model.cursor_column;
    if (model.standout == standout_reverse) standout_off();
    if (ansi()) {
        settle_wrap();
        console_output("\x1b[K");
    } else {
        video_write(' ', 0x07, model.row_lengths[row] - column);
    }
    model.row_lengths[row] = static_cast<int16_t>(column);
}

void clear_whole_screen_ansi() {
    if (model.standout == standout_reverse) standout_off();
    move_cursor(0, 0);
    settle_wrap();
    console_output("\x1b[2J");
    for (int row = 0; row < model.rows; ++row) model.row_lengths[row] = 0;
}

void clear_rows(int first, int last) {
    if (!ansi()) {
        video_scroll_up(0, first, last);
        for (int row = first; row <= last; ++row) model.row_lengths[row] = 0;
        return;
    }
    if (first == 0 && last == model.rows - 1) {
        clear_whole_screen_ansi();
        return;
    }
    for (int row = first; row <= last; ++row) {
        if (model.row_lengths[row] > 0) {
            move_cursor(row, 0);
            clear_to_end_of_row();
        }
    }
}

// The console wrapped after the last column: the cursor is believed at the start
// of the next row (a VT terminal moves it there with the next character).
void follow_wrap() {
    if (model.cursor_row + 1 >= model.rows) {
        forget_cursor();
        return;
    }
    model.cursor_row += 1;
    model.cursor_column = 0;
    model.wrap_pending = true;
}

// Puts count bytes of screen text into row at column, sending only what differs
// from the copy.
void put_segment(int row, int column, const char* text, int count) {
    char* cells = model.row_buffers[row];
    int16_t& length = model.row_lengths[row];
    while (length < column) cells[length++] = ' ';
    int limit = std::min(length - column, count);
    int common = 0;
    while (common < limit && cells[column + common] == text[common]) ++common;
    int old_rest = length - column - common;
    int new_rest = count - common;
    if (old_rest == 0 && new_rest == 0) return;
    move_cursor(row, column + common);
    if (new_rest > 0) write_cells(text + common, new_rest);
    if (new_rest < old_rest) {
        clear_to_end_of_row();
        return;
    }
    length = static_cast<int16_t>(column + count);
    if (model.cursor_column == model.columns) follow_wrap();
}

// Moves row buffers one step from `to` towards `from`, count times; row `to`
// receives the buffer that fell off, blank and empty. Buffers are exchanged, not copied.
void rotate_rows(int from, int to, int count) {
    int step = from < to ? 1 : -1;
    for (int time = 0; time < count; ++time) {
        char* set_aside = model.row_buffers[from];
        for (int row = from; row != to; row += step) {
            model.row_buffers[row] = model.row_buffers[row + step];
            model.row_lengths[row] = model.row_lengths[row + step];
        }
        model.row_buffers[to] = set_aside;
        blank_row_buffer(set_aside);
        model.row_lengths[to] = 0;
    }
}

// Puts count rows of the copy from source to destination, moving both by step.
void rewrite_rows(int source, int destination, int count, int step) {
    for (int time = 0; time < count; ++time) {
        put_segment(destination, 0, model.row_buffers[source], model.row_lengths[source]);
        source += step;
        destination += step;
    }
}

// Scrolls rows 0..last up by count with line feeds in the bottom row, which move
// the whole screen; the rows below the range are then put back.
void scroll_by_line_feeds(int last, int count) {
    int rows = model.rows;
    move_cursor(rows - 1, 0);
    settle_wrap();
    for (int time = 0; time < count; ++time) console_output("\n");
    rotate_rows(0, rows - 1, count);
    rewrite_rows(rows - count - 1, rows - 1, rows - last - 1, -1);
    clear_rows(last - count + 1, last);
}

bool have_screen_copy() { return model.row_buffers != nullptr; }

bool output_is_terminal() { return isatty(term_output_fd()) == 1; }

}  // namespace

// ---- Operations -------------------------------------------------------------------------

int settle_screen_kind() {
    ScreenRequest request = read_screen_value(std::getenv("SCREEN"));
    if (!request.valid) return start_bad_screen;
    model.kind = request.kind;
    if (request.kind == ScreenKind::bios) {
        VideoSize size = video_screen_size();
        model.rows = size.rows;
        model.columns = size.columns;
    }
    if (request.rows > 0) model.rows = request.rows;
    if (request.columns > 0) model.columns = request.columns;
    return start_ok;
}

int term_start(int16_t& rows, int16_t& columns) {
    if (model.started) return start_already_started;
    if (!model.kind_settled) {
        int code = settle_screen_kind();
        if (code != start_ok) return code;
        model.kind_settled = true;
    }
    if (!have_screen_copy() && !allocate_screen_copy()) return start_no_memory;
    reset_screen_copy();
    console_image_begin(model.rows, model.columns, output_is_terminal());
    rows = static_cast<int16_t>(model.rows);
    columns = static_cast<int16_t>(model.columns);
    if (!console_begin()) return start_no_console;
    model.started = true;
    return start_ok;
}

void term_end() {
    if (model.standout != standout_normal) standout_off();
    if (!ansi()) video_end();
    term_flush();
    console_end();
    model.started = false;
}

void term_put_text(int first_row, int last_row, int indent, const char* text) {
    if (!have_screen_copy()) return;  // nothing has been started yet
    int columns = model.columns;
    if (first_row < 0) first_row = 0;
    if (last_row >= model.rows) last_row = model.rows - 1;
    if (indent < 0) indent = 0;  // a cell before the row would be outside the copy
    long long space = (static_cast<long long>(last_row) - first_row + 1) * columns - indent;
    if (space <= 0) return;
    first_row += indent / columns;
    int column = indent % columns;
    int row = first_row;
    long long left = static_cast<long long>(std::strlen(text));
    if (last_row == model.rows - 1 && left >= space) left = space - 1;  // never the last cell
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
    if (row <= last_row) clear_rows(row, last_row);
}

void term_scroll(int first_row, int last_row, int count) {
    if (!have_screen_copy()) return;
    if (count <= 0) return;  // only upward scrolls exist; a negative count would overrun
    if (first_row < 0) first_row = 0;
    if (last_row >= model.rows) last_row = model.rows - 1;
    if (first_row > last_row) return;
    if (model.standout != standout_normal) standout_off();
    if (count > last_row - first_row) {
        clear_rows(first_row, last_row);
        return;
    }
    if (!ansi()) {
        video_scroll_up(count, first_row, last_row);
        forget_cursor();
        rotate_rows(first_row, last_row, count);
    } else if (first_row == 0) {
        scroll_by_line_feeds(last_row, count);
    } else {
        rewrite_rows(first_row + count, first_row, last_row - first_row - count + 1, 1);
        clear_rows(last_row - count + 1, last_row);
    }
}

// The bytes go out before the next key is read (term_read_key flushes), so that
// one key costs one write however many syncs it makes.
void term_sync(int row, int column) {
    if (have_screen_copy() && row >= 0 && row < model.rows && column >= 0 &&
        column < model.columns) {
        move_cursor(row, column);
        settle_wrap();  // the visible cursor must stand where it is said to be
    }
    std::fflush(stdout);
}

void term_bell() {
    if (ansi()) {
        console_output("\a");
    } else {
        video_bell();
    }
}

bool term_started() { return model.started; }

int screen_rows() { return model.rows; }

int screen_columns() { return model.columns; }

char screen_copy_cell(int row, int column) {
    if (!have_screen_copy() || row < 0 || row >= model.rows || column < 0 ||
        column >= model.row_lengths[row]) {
        return ' ';
    }
    return model.row_buffers[row][column];
}


void term_reset_for_tests() {
    release_screen_copy();
    model = ScreenModel{};
    discard_console_output();
    console_image_end();
}

}  // namespace vux

// ---- Repaint and resize ------------------------------------------------------------------
// The whole copy is sent again onto a cleared screen; and the copy is made
// afresh at a new size. Both work through the drawing primitives above.

namespace vux {

void term_repaint() {
    if (!have_screen_copy()) return;
    const int row = model.cursor_row;
    const int column = model.cursor_column;
    console_output_foreign("");  // whatever the terminal shows, nothing counts as there already
    forget_cursor();
    standout_off();
    if (ansi()) {
        move_cursor(0, 0);
        console_output("\x1b[2J");
    } else {
        video_scroll_up(0, 0, model.rows - 1);
    }
    for (int r = 0; r < model.rows; ++r) {
        if (model.row_lengths[r] == 0) continue;
        move_cursor(r, 0);
        write_cells(model.row_buffers[r], model.row_lengths[r]);
        if (model.cursor_column == model.columns) follow_wrap();
    }
    if (row >= 0 && column >= 0) {
        move_cursor(row, column);
        settle_wrap();
    }
}

bool term_resize(int rows, int columns) {
    if (rows <= 0 || columns <= 0) return false;
    ScreenModel old = model;
    model.rows = rows;
    model.columns = columns;
    model.row_buffers = nullptr;
    model.row_lengths = nullptr;
    if (!allocate_screen_copy()) {
        model = old;
        return false;
    }
    for (int row = 0; row < old.rows; ++row) std::free(old.row_buffers[row]);
    std::free(old.row_buffers);
    std::free(old.row_lengths);
    reset_screen_copy();
    console_image_begin(rows, columns, console_image_enabled());
    term_repaint();
    return true;
}

VideoSize term_wanted_size() {
    const ScreenRequest request = read_screen_value(std::getenv("SCREEN"));
    VideoSize size;  // 25 x 80
    if (!request.valid) return {model.rows, model.columns};
    if (request.kind == ScreenKind::bios) size = video_screen_size();
    if (request.rows > 0) size.rows = request.rows;
    if (request.columns > 0) size.columns = request.columns;
    return size;
}

}  // namespace vux
