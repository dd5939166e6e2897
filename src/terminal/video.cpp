// The PC video services of BIOS mode, carried out over an ANSI/VT terminal.
//
// Every sequence this layer sends (ESC is byte 27):
//   ESC [ row ; col H     move the cursor (1-based)                     set cursor
//   ESC [ 0 m             attribute 07h: the terminal's default colours  write
//   ESC [ 7 m             attribute 70h: reverse video                   write
//   ESC [ 2 J             blank the whole screen                         blank
//   ESC [ J               blank from the cursor to the end of the screen blank
//   ESC [ K               blank from the cursor to the end of the row    blank
//   ESC [ top ; bottom r  confine scrolling to rows top..bottom          scroll
//   LF                    scroll the region up by one (cursor on its bottom row)
//   ESC [ r               scroll the whole screen again                  scroll
//   BEL                   the bell                                       bell
//
// The services place text at a cursor that only moves when told to; a VT
// terminal moves its cursor after every character. The layer keeps both: the
// service cursor, and where the terminal's cursor really is (unknown after a
// character in the last column, where a VT terminal waits to wrap, and after a
// scroll). A move or an attribute is sent only when it changes something.
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "terminal/terminal.h"

namespace vux {

namespace {

constexpr int unknown = -1;

struct VideoState {
    int rows = 25;
    int columns = 80;
    int cursor_row = 0;  // where the next character goes
    int cursor_column = 0;
    int real_row = unknown;  // where the terminal's cursor is; unknown in both or neither
    int real_column = unknown;
    int attribute = unknown;  // the attribute the terminal has in force
};
VideoState video;

struct AttributeSequence {
    unsigned char attribute;
    std::string_view sequence;
};
constexpr std::array<AttributeSequence, 2> attribute_sequences{{
    {0x07, "\x1b[0m"},
    {0x70, "\x1b[7m"},
}};

void send_repeated(char byte, int count) {
    for (int i = 0; i < count; ++i) console_output(std::string_view(&byte, 1));
}

void send_cursor_position(int row, int column) {
    char sequence[32];
    int length = std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", row + 1, column + 1);
    console_output(std::string_view(sequence, static_cast<std::size_t>(length)));
    video.real_row = row;
    video.real_column = column;
}

void forget_real_cursor() {
    video.real_row = unknown;
    video.real_column = unknown;
}

// Brings the terminal's cursor to (row, column) unless it is known to be there.
void place_real_cursor(int row, int column) {
    if (video.real_row != row || video.real_column != column) send_cursor_position(row, column);
}

void use_attribute(unsigned char attribute) {
    if (video.attribute == attribute) return;
    for (const AttributeSequence& entry : attribute_sequences) {
        if (entry.attribute == attribute) console_output(entry.sequence);
    }
    video.attribute = attribute;
}

void blank_rows(int top, int bottom) {
    if (top == 0 && bottom == video.rows - 1) {
        console_output("\x1b[2J");  // leaves the cursor where it is
        return;
    }
    if (bottom == video.rows - 1) {
        place_real_cursor(top, 0);
        console_output("\x1b[J");
        return;
    }
    for (int row = top; row <= bottom; ++row) {
        place_real_cursor(row, 0);
        console_output("\x1b[K");
    }
}

void scroll_rows(int lines, int top, int bottom) {
    char region[40];
    int length = std::snprintf(region, sizeof region, "\x1b[%d;%dr", top + 1, bottom + 1);
    console_output(std::string_view(region, static_cast<std::size_t>(length)));
    send_cursor_position(bottom, 0);  // setting the region moved the cursor
    send_repeated('\n', lines);
    console_output("\x1b[r");
    forget_real_cursor();
}

// Size of the terminal on fd, if it is a terminal that knows its size.
bool terminal_size(int fd, VideoSize& size) {
    winsize window{};
    if (ioctl(fd, TIOCGWINSZ, &window) != 0 || window.ws_row == 0 || window.ws_col == 0) {
        return false;
    }
    size.rows = window.ws_row;
    size.columns = window.ws_col;
    return true;
}

}  // namespace

VideoSize video_screen_size() {
    VideoSize size;
    if (!terminal_size(1, size) && !terminal_size(0, size)) size = VideoSize{};
    return size;
}

void video_begin(int rows, int columns) {
    video = VideoState{};
    video.rows = rows;
    video.columns = columns;
}

void video_set_cursor(int row, int column) {
    video.cursor_row = row;
    video.cursor_column = column;
    place_real_cursor(row, column);
}

void video_write(char character, unsigned char attribute, int count) {
    if (count <= 0) return;
    place_real_cursor(video.cursor_row, video.cursor_column);
    use_attribute(attribute);
    send_repeated(character, count);
    int end = video.cursor_column + count;
    if (end < video.columns) {
        video.real_column = end;
    } else {
        forget_real_cursor();  // a VT terminal waits on the last column to wrap
    }
}

void video_scroll_up(int lines, int top, int bottom) {
    use_attribute(0x07);  // freed rows are blank in the normal attribute
    if (lines == 0 || lines > bottom - top) {
        blank_rows(top, bottom);
    } else {
        scroll_rows(lines, top, bottom);
    }
}

void video_bell() { console_output("\a"); }

void video_forget_terminal() {
    forget_real_cursor();
    video.attribute = unknown;
}

void video_end() { use_attribute(0x07); }

}  // namespace vux
