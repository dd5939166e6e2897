// Inside the render folder, and for the console above it: the screen copy that the drawing operations
// change and the renderer reads, and the renderer's entry points.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "render/render.h"

namespace vux {

// A cell of the copy: the character shown there (printable ASCII, or under a
// UTF-8 locale a character one column wide) and its attribute. Four bytes: the
// screen copy and the renderer's image of the terminal are a page or two each.
struct Cell {
    char32_t character : 24 = U' ';  // up to U+10FFFF
    char32_t attribute : 8 = 0;      // cell_normal or cell_standout
    // One comparison of the four bytes, not field by field.
    friend bool operator==(Cell a, Cell b) {
        return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
    }
};
// Rows are compared as memory: equal bytes are equal cells.
static_assert(sizeof(Cell) == 4 && std::has_unique_object_representations_v<Cell>);
constexpr std::uint32_t cell_normal = 0;
constexpr std::uint32_t cell_standout = 1;
constexpr Cell blank_cell{};
// Blank cells by doubling copies of the first: a screen's worth in a few
// hundred instructions, where a cell at a time costs thousands.
inline void fill_blank(Cell* cells, std::size_t count) {
    if (count == 0) return;
    cells[0] = blank_cell;
    for (std::size_t done = 1; done < count; done *= 2) {
        std::memcpy(cells + done, cells, std::min(done, count - done) * sizeof(Cell));
    }
}

// ---- Text into cells (screen_text.cpp) -------------------------------------------------
bool utf8_locale();
// Whether the text holds a byte that may begin a character beyond ASCII (C2 on):
// only then does the locale decide what it shows.
bool beyond_ascii(std::string_view text);
constexpr bool printable_ascii(unsigned char c) { return c >= 0x20 && c < 0x7f; }
// A byte of screen text: its character in bits 0-6 ('?' for a control), standout in bit 7.
constexpr Cell screen_text_cell(unsigned char byte) {
    const auto character = static_cast<unsigned char>(byte & 0x7f);
    return Cell{printable_ascii(character) ? char32_t(character) : U'?',
                (byte & 0x80) != 0 ? cell_standout : cell_normal};
}
// The character at the start of message text and the bytes it takes (text is not empty).
struct TextUnit {
    char32_t character;
    std::size_t length;
};
TextUnit message_unit(std::string_view text, bool utf8);
// The character in UTF-8, appended; the bytes it takes.
void put_utf8(std::string& out, char32_t character);
inline std::size_t utf8_length(char32_t character) {
    return character < 0x80 ? 1 : character < 0x800 ? 2 : character < 0x10000 ? 3 : 4;
}

// Rows first..last of the copy moved up by count: the renderer may move the
// terminal's rows the same way instead of sending them again.
struct ScrollHint {
    int first = 0;
    int last = 0;
    int count = 0;
};
constexpr int max_scroll_hints = 4;

// What happened to the copy since the renderer last took it.
struct ScreenChanges {
    ScrollHint hints[max_scroll_hints];
    int hint_count = 0;
    bool hints_lost = false;  // more scrolls than hints: none of them is offered
    bool cleared = false;     // the whole screen was cleared
    int bells = 0;
};

struct ScreenCopy {
    bool started = false;       // term_start succeeded and term_end has not run
    bool kind_settled = false;  // kind and size chosen (once per run)
    ScreenKind kind = ScreenKind::bios;
    int rows = 25;
    int columns = 80;
    Cell** cells = nullptr;           // rows of `columns` cells
    int cursor_row = -1;              // where term_sync last put the cursor; -1 in both: nowhere yet
    int cursor_column = -1;
    ScreenChanges changes;            // since the renderer last took them
};
extern ScreenCopy screen_copy;

// Hands the changes over to the renderer, which is to bring the terminal up to
// date with them now; the copy starts a new log.
ScreenChanges take_screen_changes();

// ---- The renderer (renderer.cpp) ------------------------------------------------------
// Memory for a terminal of this size; false when it cannot be had.
bool renderer_prepare(int rows, int columns);
// A new start: the terminal shows a blank screen (output that is no terminal),
// or something unknown that is left alone until the program clears the screen.
void renderer_begin(bool blank_terminal);
// Appends the bytes that make the terminal show the copy. `at_end`: the last
// update; after a terminal string or text written over the screen it only
// leaves reverse video.
void render(std::string& out, bool at_end);
// Something else has written to the terminal: the next render repaints.
void renderer_forget();
// Bytes of the program's own (a terminal string) went out past the renderer:
// the next render repaints, unless it is the last.
void renderer_foreign_output();
// Text went to the terminal past the renderer: it stays there until the copy
// changes; then the next render repaints.
void renderer_text_written();
void renderer_release();

// ---- Start (screen_copy.cpp) --------------------------------------------------------------
// term_start's part of the screen: the description read, kind and size settled,
// the copy and the renderer made ready; a start code (terminfo/terminfo.h).
int screen_start(int& rows, int& columns);
// The console is taken (true) or given back (false).
void screen_set_started(bool started);
// term_resize's part: the copy and the renderer take the new size.
bool screen_resize(int rows, int columns);

}  // namespace vux
