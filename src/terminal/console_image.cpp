// What the terminal shows, kept while the output is a terminal, so that each
// flush sends only what differs from it.
//
// The drawing operations (screen_output.cpp, video.cpp) describe every change
// with the sequences listed at the top of those files. While the image is
// known, those bytes are not sent as they are: they are played into `drawn`,
// and the flush sends the difference between `drawn` and `shown`. Text that
// is written and then cleared again before the flush (a quick typist's echo,
// a message line cleared and filled with the same prompt) never goes out, and
// neither do blanks written over blanks or moves that nothing follows.
//
// Scrolls and a clear of the whole screen are sent when they are drawn: a
// scroll moves what the terminal shows along with what was drawn, and the
// whole-screen clear is the program's way to start the screen afresh.
//
// The image is unknown until the first clear of the whole screen, and again
// after anything the drawing operations did not describe (terminal strings,
// sequences this file does not know); while it is unknown, bytes go out
// exactly as drawn.
//
// Sequences this file sends besides those of the drawing operations:
//   ESC [ n C   move the cursor n columns right
//   ESC [ n D   move the cursor n columns left
//   BS          move the cursor one column left
//   CR          move the cursor to the start of its row
//   ESC 7       save the cursor (and the attribute)
//   ESC 8       restore them
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terminal/terminal.h"

namespace vux {

namespace {

constexpr int unknown = -1;
constexpr unsigned char blank = ' ';
constexpr unsigned char reverse_bit = 0x80;
constexpr int normal_attribute = 0;
constexpr int reverse_attribute = reverse_bit;

// Where text goes next, and in which attribute. `wrap`: a character has filled
// the last column; a VT terminal moves to the next row with the next character.
struct Cursor {
    int row = unknown;
    int column = unknown;
    bool wrap = false;
    int attribute = unknown;  // normal_attribute, reverse_attribute or unknown
};

enum class Parse { ground, escape, control };

// A control sequence being read: ESC [ parameters final.
struct Sequence {
    Parse state = Parse::ground;
    std::string raw;       // every byte of it, to be sent as it is if need be
    int parameters[2] = {0, 0};
    int count = 0;         // parameters given (a digit or a `;` starts one)
    bool plain = true;     // digits and at most one `;` only
};

struct ScrollQueue {
    int top = 0;
    int bottom = 0;
    int count = 0;  // line feeds not yet sent
};

struct ConsoleImage {
    bool enabled = false;  // the output is a terminal: send differences
    bool known = false;    // `shown` holds what the terminal shows
    int rows = 0;
    int columns = 0;
    std::size_t cells = 0;  // allocated in each of the two images
    unsigned char* shown = nullptr;  // what the terminal shows: character, bit 7 reverse
    unsigned char* drawn = nullptr;  // what the drawing operations have made of it since
    Cursor stream;                   // as the drawn bytes leave it
    int top = 0;                     // scrolling region of the drawn bytes
    int bottom = 0;
    Cursor terminal;                 // as the bytes sent leave it
    Sequence sequence;
    ScrollQueue scroll;
};
ConsoleImage image;

unsigned char& shown_cell(int row, int column) {
    return image.shown[std::size_t(row) * std::size_t(image.columns) + std::size_t(column)];
}
unsigned char& drawn_cell(int row, int column) {
    return image.drawn[std::size_t(row) * std::size_t(image.columns) + std::size_t(column)];
}

int digits(int number) {
    int count = 1;
    while (number >= 10) {
        number /= 10;
        ++count;
    }
    return count;
}

void append_number(std::string& out, int number) {
    char text[16];
    int length = std::snprintf(text, sizeof text, "%d", number);
    out.append(text, std::size_t(length));
}

// ---- Sending: moves, attributes, cells -----------------------------------------------

// Bytes of the shortest ESC [ row ; column H for the cell.
int address_cost(int row, int column) {
    if (row == 0 && column == 0) return 3;
    if (column == 0) return 3 + digits(row + 1);
    if (row == 0) return 4 + digits(column + 1);
    return 4 + digits(row + 1) + digits(column + 1);
}

void send_address(std::string& out, int row, int column) {
    out += "\x1b[";
    if (row > 0) append_number(out, row + 1);
    if (column > 0) {
        out += ';';
        append_number(out, column + 1);
    }
    out += 'H';
}

bool terminal_at(int row, int column) {
    return image.terminal.row == row && image.terminal.column == column && !image.terminal.wrap;
}

// The next character written lands on (row, column) by itself: the last column
// of the row above has just been filled.
bool wraps_to(int row, int column) {
    return image.terminal.wrap && column == 0 && row == image.terminal.row + 1 && row < image.rows;
}

enum class MoveKind { none, return_to_start, left_one, left, right, rewrite, address };

struct Move {
    MoveKind kind = MoveKind::none;
    int cost = 0;   // bytes
    int count = 0;  // columns, for the relative moves
};

// The cells from the cursor up to `to` show what is drawn, in the attribute in
// force: writing them again moves the cursor over them, a byte a cell.
bool rewritable(int row, int from, int to) {
    for (int c = from; c < to; ++c) {
        unsigned char cell = drawn_cell(row, c);
        if (cell != shown_cell(row, c) || (cell & reverse_bit) != image.terminal.attribute) return false;
    }
    return true;
}

// The cheapest way to bring the terminal's cursor to the cell, where a
// character is to be written or where the cursor is to stay. Moves relative
// to the cursor are used only within its row and never while it waits to wrap.
Move cheapest_move(int row, int column, bool to_write) {
    if (terminal_at(row, column) || (to_write && wraps_to(row, column))) return {};
    const Cursor& at = image.terminal;
    Move best{MoveKind::address, address_cost(row, column), 0};
    auto consider = [&best](Move move) {
        if (move.cost < best.cost) best = move;
    };
    if (at.row != row || at.column == unknown) return best;
    if (column == 0) consider({MoveKind::return_to_start, 1, 0});
    if (at.wrap) return best;
    int distance = column - at.column;
    if (distance == -1) consider({MoveKind::left_one, 1, 1});
    if (distance < -1) consider({MoveKind::left, 3 + digits(-distance), -distance});
    if (distance > 0) consider({MoveKind::right, distance > 1 ? 3 + digits(distance) : 3, distance});
    if (distance > 0 && distance < best.cost && rewritable(row, at.column, column)) {
        consider({MoveKind::rewrite, distance, distance});
    }
    return best;
}

void rewrite_cells(std::string& out, int row, int from, int to) {
    for (int c = from; c < to; ++c) out += char(drawn_cell(row, c) & ~reverse_bit);
}

void send_relative(std::string& out, int count, char final) {
    out += "\x1b[";
    if (count > 1) append_number(out, count);
    out += final;
}

// Brings the terminal's cursor to the cell by the cheapest move that is safe.
void move_to(std::string& out, int row, int column, bool to_write = true) {
    Move move = cheapest_move(row, column, to_write);
    switch (move.kind) {
        case MoveKind::none: break;
        case MoveKind::return_to_start: out += '\r'; break;
        case MoveKind::left_one: out += '\b'; break;
        case MoveKind::left: send_relative(out, move.count, 'D'); break;
        case MoveKind::right: send_relative(out, move.count, 'C'); break;
        case MoveKind::rewrite: rewrite_cells(out, row, image.terminal.column, column); break;
        case MoveKind::address: send_address(out, row, column); break;
    }
    if (move.kind == MoveKind::none) return;  // there already, or the next character wraps there
    image.terminal.row = row;
    image.terminal.column = column;
    image.terminal.wrap = false;
}

void use_attribute(std::string& out, int attribute) {
    if (image.terminal.attribute == attribute) return;
    out += attribute == reverse_attribute ? "\x1b[7m" : "\x1b[0m";
    image.terminal.attribute = attribute;
}

void send_cell(std::string& out, int row, int column) {
    unsigned char cell = drawn_cell(row, column);
    if (wraps_to(row, column)) {
        image.terminal.row = row;
        image.terminal.column = 0;
        image.terminal.wrap = false;
    }
    use_attribute(out, cell & reverse_bit);
    out += char(cell & ~reverse_bit);
    shown_cell(row, column) = cell;
    if (column + 1 < image.columns) {
        image.terminal.column = column + 1;
    } else {
        image.terminal.wrap = true;
    }
}

// ---- Scrolls ---------------------------------------------------------------------------

void shift_up(unsigned char* cells, int top, int bottom) {
    std::size_t width = std::size_t(image.columns);
    std::memmove(cells + std::size_t(top) * width, cells + std::size_t(top + 1) * width,
                 std::size_t(bottom - top) * width);
    std::memset(cells + std::size_t(bottom) * width, blank, width);
}

// Sends the line feeds queued for one region: a region of the whole screen
// scrolls from its bottom row, any other inside a scrolling region of its own.
void send_scroll(std::string& out) {
    ScrollQueue& queue = image.scroll;
    if (queue.count == 0) return;
    use_attribute(out, normal_attribute);  // the freed rows come in blank
    bool whole = queue.top == 0 && queue.bottom == image.rows - 1;
    if (!whole) {
        out += "\x1b[";
        append_number(out, queue.top + 1);
        out += ';';
        append_number(out, queue.bottom + 1);
        out += 'r';
        image.terminal.row = 0;  // setting a region homes the cursor
        image.terminal.column = 0;
        image.terminal.wrap = false;
    }
    bool on_bottom_row = image.terminal.row == queue.bottom && image.terminal.column != unknown &&
                         !image.terminal.wrap;
    if (!on_bottom_row) move_to(out, queue.bottom, 0, false);  // a line feed works from any column
    out.append(std::size_t(queue.count), '\n');
    if (!whole) {
        out += "\x1b[r";
        image.terminal.row = 0;
        image.terminal.column = 0;
    }
    queue.count = 0;
}

bool shown_rows_blank(int top, int bottom) {
    for (int row = top; row <= bottom; ++row) {
        for (int column = 0; column < image.columns; ++column) {
            if (shown_cell(row, column) != blank) return false;
        }
    }
    return true;
}

// Rows top..bottom move up one in what is drawn and in what is shown; the
// terminal is told with the next bytes sent. Blank rows moving up change
// nothing on the terminal: it is not told.
void scroll_up(std::string& out, int top, int bottom) {
    shift_up(image.drawn, top, bottom);
    if (shown_rows_blank(top, bottom)) return;
    ScrollQueue& queue = image.scroll;
    if (queue.count > 0 && (queue.top != top || queue.bottom != bottom)) send_scroll(out);
    queue.top = top;
    queue.bottom = bottom;
    ++queue.count;
    shift_up(image.shown, top, bottom);
}

// ---- The difference --------------------------------------------------------------------

bool drawn_blank_from(int row, int column) {
    for (int c = column; c < image.columns; ++c) {
        if (drawn_cell(row, c) != blank) return false;
    }
    return true;
}

bool drawn_rows_blank(int first) {
    for (int row = first; row < image.rows; ++row) {
        if (!drawn_blank_from(row, 0)) return false;
    }
    return true;
}

void blank_shown(int row, int column, int last_row) {
    for (int r = row; r <= last_row; ++r) {
        for (int c = r == row ? column : 0; c < image.columns; ++c) shown_cell(r, c) = blank;
    }
}

// One or two cells to blank at the end of a row are written as blanks, which
// is cheaper than erasing the rest of the row.
bool few_to_blank(int row, int column) {
    int last = image.columns - 1;
    while (last > column && shown_cell(row, last) == blank) --last;
    return last - column + 1 < 3 && image.terminal.attribute == normal_attribute;
}

// Sends the cells of the row that differ; true when the rest of the screen
// was cleared on the way.
bool send_row(std::string& out, int row) {
    for (int column = 0; column < image.columns; ++column) {
        if (drawn_cell(row, column) == shown_cell(row, column)) continue;
        if (drawn_blank_from(row, column) && !few_to_blank(row, column)) {
            bool below_too = row + 1 < image.rows && drawn_rows_blank(row + 1);
            move_to(out, row, column, false);  // an erase acts where the cursor stands
            use_attribute(out, normal_attribute);
            out += below_too ? "\x1b[J" : "\x1b[K";
            blank_shown(row, column, below_too ? image.rows - 1 : row);
            return below_too;
        }
        move_to(out, row, column);
        send_cell(out, row, column);
    }
    return false;
}

// Sends everything drawn since the last time, then puts the cursor and the
// attribute where the drawing left them. When the cursor is to end where it
// stands now (a change in the window while the user types on the message
// line), the terminal saves it before the changes and restores it after them,
// which is shorter than a move back.
void send_difference(std::string& out) {
    send_scroll(out);
    const Cursor before = image.terminal;
    const std::size_t changes = out.size();
    for (int row = 0; row < image.rows; ++row) {
        if (std::memcmp(&drawn_cell(row, 0), &shown_cell(row, 0), std::size_t(image.columns)) == 0) continue;
        if (send_row(out, row)) break;
    }
    const Cursor& wanted = image.stream;
    if (wanted.row != unknown && wanted.column != unknown) {
        bool back_to_start = before.row == wanted.row && before.column == wanted.column && !before.wrap;
        if (back_to_start && cheapest_move(wanted.row, wanted.column, false).cost > 4) {
            out.insert(changes, "\x1b" "7");
            out += "\x1b" "8";
            image.terminal.row = before.row;
            image.terminal.column = before.column;
            image.terminal.wrap = false;
            image.terminal.attribute = before.attribute;  // restored with the cursor
        } else {
            move_to(out, wanted.row, wanted.column, false);
        }
    }
    if (wanted.attribute != unknown) use_attribute(out, wanted.attribute);
}

// ---- Playing the drawn bytes -------------------------------------------------------------

// Anything not described below: from here on the bytes go out as they come.
void lose_image(std::string& out, std::string_view raw) {
    if (image.known) send_difference(out);
    image.known = false;
    out.append(raw);
    image.stream = Cursor{};
    image.terminal = Cursor{};
}

// The program starts the screen afresh: the clear goes out, and from here on
// what the terminal shows is known. The drawing operations always leave
// reverse video before they clear, so the attribute is normal afterwards, even
// when a terminal string has changed it behind their back.
void clear_whole_screen(std::string& out) {
    if (!image.known) image.terminal = image.stream;  // everything so far went as drawn
    std::memset(image.drawn, blank, image.cells);
    std::memset(image.shown, blank, image.cells);
    image.scroll.count = 0;  // nothing of it would be seen
    if (image.terminal.attribute != normal_attribute) out += "\x1b[0m";
    image.terminal.attribute = normal_attribute;
    if (image.stream.attribute == unknown) image.stream.attribute = normal_attribute;
    out += "\x1b[2J";
    image.known = true;
}

void line_feed(std::string& out) {
    Cursor& at = image.stream;
    at.wrap = false;
    if (at.row == image.bottom) {
        if (image.known) scroll_up(out, image.top, image.bottom);
    } else if (at.row + 1 < image.rows) {
        ++at.row;
    }
}

void put_character(std::string& out, char character) {
    Cursor& at = image.stream;
    if (at.wrap) {
        at.wrap = false;
        at.column = 0;
        if (at.row == image.bottom) {
            if (image.known) scroll_up(out, image.top, image.bottom);
        } else if (at.row + 1 < image.rows) {
            ++at.row;
        }
    }
    if (image.known) drawn_cell(at.row, at.column) = (unsigned char)(character) | (unsigned char)(at.attribute);
    if (at.column + 1 < image.columns) {
        ++at.column;
    } else {
        at.wrap = true;
    }
}

void erase_from_cursor(bool to_end_of_screen) {
    const Cursor& at = image.stream;
    if (!image.known) return;
    int column = at.wrap ? image.columns - 1 : at.column;
    for (int c = column; c < image.columns; ++c) drawn_cell(at.row, c) = blank;
    if (to_end_of_screen) {
        for (int r = at.row + 1; r < image.rows; ++r) std::memset(&drawn_cell(r, 0), blank, std::size_t(image.columns));
    }
}

void set_region(int top, int bottom) {
    if (top < 0 || bottom >= image.rows || top >= bottom) return;  // a VT terminal ignores it
    image.top = top;
    image.bottom = bottom;
    image.stream.row = 0;
    image.stream.column = 0;
    image.stream.wrap = false;
}

bool cursor_known() { return image.stream.row != unknown && image.stream.column != unknown; }

// One control sequence of the drawing operations; false for any other.
bool play_sequence(std::string& out, char final) {
    Sequence& s = image.sequence;
    if (!s.plain) return false;
    int first = s.count > 0 ? s.parameters[0] : 0;
    Cursor& at = image.stream;
    switch (final) {
        case 'H':
            at.row = std::min(std::max(first, 1), image.rows) - 1;
            at.column = std::min(std::max(s.count > 1 ? s.parameters[1] : 1, 1), image.columns) - 1;
            at.wrap = false;
            return true;
        case 'm':
            if (s.count > 1 || (first != 0 && first != 7)) return false;
            at.attribute = first == 7 ? reverse_attribute : normal_attribute;
            return true;
        case 'J':
            if (first == 2) {
                clear_whole_screen(out);
                return true;
            }
            if (first != 0 || !cursor_known()) return false;
            erase_from_cursor(true);
            return true;
        case 'K':
            if (first != 0 || !cursor_known()) return false;
            erase_from_cursor(false);
            return true;
        case 'r':
            if (s.count == 0) {
                set_region(0, image.rows - 1);
                return true;
            }
            if (s.count != 2) return false;
            set_region(s.parameters[0] - 1, s.parameters[1] - 1);
            return true;
        default:
            return false;
    }
}

// Plays one byte of a control sequence; at its final byte the sequence is
// carried out, or, while the image is unknown, sent as it is.
void play_sequence_byte(std::string& out, char byte) {
    Sequence& s = image.sequence;
    s.raw += byte;
    if (s.state == Parse::escape) {
        if (byte == '[') {
            s.state = Parse::control;
            return;
        }
        s.state = Parse::ground;
        lose_image(out, s.raw);
        return;
    }
    if (byte >= '0' && byte <= '9') {
        if (s.count == 0) s.count = 1;
        int& parameter = s.parameters[s.count - 1];
        parameter = std::min(parameter * 10 + (byte - '0'), 9999);
        return;
    }
    if (byte == ';') {
        if (s.count == 0) s.count = 1;
        if (s.count == 2) s.plain = false; else ++s.count;
        return;
    }
    if (byte < 0x40 || byte > 0x7e) {
        s.plain = false;  // private markers and intermediates: not ours
        return;
    }
    s.state = Parse::ground;
    bool was_known = image.known;
    if (!play_sequence(out, byte)) {
        lose_image(out, s.raw);
        return;
    }
    if (!was_known && !image.known) {
        out += s.raw;
        image.terminal = image.stream;
    }
}

void play_byte(std::string& out, char byte) {
    if (image.sequence.state != Parse::ground) {
        play_sequence_byte(out, byte);
        return;
    }
    auto code = (unsigned char)(byte);
    if (code == 0x1b) {
        Sequence& s = image.sequence;
        s.state = Parse::escape;
        s.raw.clear();  // kept, so that no sequence allocates
        s.raw += char(code);
        s.parameters[0] = s.parameters[1] = 0;
        s.count = 0;
        s.plain = true;
        return;
    }
    bool printable = code >= 32 && code <= 126;
    bool moves = printable || code == '\n' || code == '\r' || code == '\b';
    // Drawing where the cursor is not known cannot be followed.
    if (moves && (!cursor_known() || (printable && image.stream.attribute == unknown))) {
        lose_image(out, std::string_view(&byte, 1));
        return;
    }
    Cursor& at = image.stream;
    if (printable) {
        put_character(out, byte);
    } else if (code == '\n') {
        line_feed(out);
    } else if (code == '\r') {
        at.column = 0;
        at.wrap = false;
    } else if (code == '\b' && !at.wrap) {
        at.column = std::max(at.column - 1, 0);
    } else if (code == '\a') {
        out += '\a';
        return;
    } else {
        lose_image(out, std::string_view(&byte, 1));
        return;
    }
    if (!image.known) {
        out += byte;
        image.terminal = image.stream;
    }
}

void release_image() {
    std::free(image.shown);
    std::free(image.drawn);
    image = ConsoleImage{};
}

}  // namespace

void console_image_begin(int rows, int columns, bool enabled) {
    std::size_t cells = std::size_t(rows) * std::size_t(columns);
    if (rows <= 0 || columns <= 0) enabled = false;
    if (enabled && cells > image.cells) {
        release_image();
        image.shown = static_cast<unsigned char*>(std::malloc(cells));
        image.drawn = static_cast<unsigned char*>(std::malloc(cells));
        if (image.shown == nullptr || image.drawn == nullptr) {
            release_image();  // without the image the bytes simply go as drawn
            enabled = false;
        } else {
            image.cells = cells;
        }
    }
    image.enabled = enabled;
    image.known = false;
    image.rows = rows;
    image.columns = columns;
    image.top = 0;
    image.bottom = rows - 1;
    image.stream = Cursor{};
    image.terminal = Cursor{};
    image.sequence = Sequence{};
    image.scroll = ScrollQueue{};
}

bool console_image_enabled() { return image.enabled; }

void console_image_draw(std::string_view bytes, std::string& out) {
    for (char byte : bytes) play_byte(out, byte);
}

void console_image_settle(std::string& out) {
    if (image.enabled && image.known) send_difference(out);
}

void console_image_forget(std::string& out) {
    if (image.enabled) lose_image(out, "");
}

void console_image_end() { release_image(); }

}  // namespace vux
