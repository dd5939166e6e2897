// Screen presentation: the layout, the message line with its prompts, pause
// and line editor, and the bindings window.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "files/files.h"

namespace vux {

struct ScreenLayout {
    int16_t last_row = 0;        // bottom row, used only for pause prompts
    int16_t last_column = 0;     // screen columns - 1
    int16_t window_top = 0;      // first row of the bindings window
    int16_t window_height = 0;   // 15, from set_up_window
    int16_t message_top = 0;     // first row of the message line
    int16_t message_row = 0;     // row being written on
    int16_t message_column = 0;  // column after the last character written on it
    int16_t rows_scrolled = 0;   // rows scrolled since the last pause
};
extern ScreenLayout layout;

// Messages are formatted here before they are shown.
constexpr std::size_t message_buffer_size = 512;
extern char message_buffer[message_buffer_size];

// Formats into the message buffer, never past its end. Returns false when the
// whole text would not fit: the buffer is then left empty, and the caller must
// not show it as if it were the message (a typed word too long to be named,
// for instance, names nothing).
bool format_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The pause prompt shown on the bottom row when the message line is full.
constexpr const char* pause_prompt = "Press [SPACE] to continue ";
constexpr std::size_t standout_buffer_size = 82;

// ---- Layout and message line ---------------------------------------------------------
void set_screen_size(int rows, int columns);
void clear_screen();
void place_window(int top_row);
void clear_message_line();
void show_message(const char* text, int column);  // nullptr: nothing at all
void next_message_row();
const char* standout_text(const char* text);
void wait_for_space(int row);
const char* ask(const char* prompt);     // the line, in the key buffer
const char* read_line(StringBuffer& buffer);
void drop_banner(int rows);
void prepare_prompt();

// ---- Bindings window ------------------------------------------------------------------
constexpr int window_line_count = 30;

struct WindowLine {
    std::string text;         // name, marker, blanks, representations
    int16_t name_length = 0;  // length of the name at the start of text
    int16_t changed = 0;      // rebuild and write at the next draw_window
};

struct WindowState {
    std::array<WindowLine, window_line_count> lines;
    int column_width = 0;           // (last column - 1) / 2
    int representation_column = 0;  // longest name + 2
};
extern WindowState window;
extern const std::array<int16_t, window_line_count> window_slot_codes;

int set_up_window(int last_column);  // returns the window height, 15
void mark_window_line(int16_t code);
void mark_all_window_lines();
void rebuild_window_line(int slot);
bool append_representation(std::string& text, const std::string& representation);
void draw_window(int top_row);
void redraw_screen();

}  // namespace vux
