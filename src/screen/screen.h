// Screen presentation: the layout, the message line with its prompts, pause
// and line editor, and the bindings window.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/files.h"

namespace vux {

struct ScreenLayout {
    int last_row = 0;        // bottom row, used only for pause prompts
    int last_column = 0;     // screen columns - 1
    int window_top = 0;      // first row of the bindings window
    int window_height = 0;   // 15, from set_up_window
    int message_top = 0;     // first row of the message line
    int message_row = 0;     // row being written on
    int message_column = 0;  // column after the last character written on it
    int rows_scrolled = 0;   // rows scrolled since the last pause
    int activity_top = 0;    // first row of what the user is asked now; moves up with scrolls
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
// A pause: the prompt in reverse video, then a key. `resized`, the prompt still
// shown, when the screen must be drawn again before the window is laid out (a
// resize or a continue): the caller draws it and asks again.
enum class PauseRow { last, below_messages };
enum class PauseEnd { space, leave, resized };
// False when the keys do not come from a terminal: nobody can answer a pause,
// so none waits; it goes on as after the space bar.
extern bool pauses_wait;
PauseEnd pause_for_key(const char* prompt, PauseRow place, bool return_leaves);
// The pause on the last row that only the space bar ends: false for `resized`.
bool wait_for_space();
std::string ask(const char* prompt);
// At most `limit` characters are taken; past it the bell rings.
std::string read_line(std::size_t limit = SIZE_MAX);
void drop_banner(int rows);
void prepare_prompt();
void begin_activity();  // the next message starts what the user is asked now

// ---- Following the terminal (relayout.cpp) ----------------------------------------------
// The screen must be at least this big for the window and a message line.
constexpr int minimum_screen_rows = 24;
constexpr int minimum_screen_columns = 75;
constexpr int repaint_key = 12;  // Ctrl-L: the whole screen is sent again

struct RedrawState {
    bool drawing = false;  // the message line is being drawn again: its rows advance without a pause
    bool typing = false;   // a line is being typed: its rows advance without a pause, unlost keys
};
extern RedrawState redraw;

// After a key wait has been answered with a resize. When the screen keeps its
// size it is only repainted, and false is returned. Otherwise (after waiting
// while the terminal is too small) the screen is laid out as after the first
// command: the window at row 0, and the message line holding the latest of
// its rows that still fit. With `draws_activity`, the rows from activity_top
// on are left out and the caller draws what the user is doing again, from
// the fresh row where writing now stands (setting redraw.drawing meanwhile);
// otherwise every row is kept and writing goes on where it stood. True then.
bool lay_out_again(bool draws_activity);
// Before the layout is drawn: the screen copy takes the size the screen should have now.
void take_screen_size();
// The rows of the activity as shown, the last one up to the writing position.
std::vector<std::string> shown_activity();
// What a screen of this size, too small, says while it waits: one line per row,
// each short of the last column, with the size whole on one of them wherever
// the screen has room for that.
std::vector<std::string> too_small_notice(int rows, int columns);

// ---- Bindings window ------------------------------------------------------------------
constexpr int window_line_count = 30;

struct WindowLine {
    std::string text;         // name, marker, blanks, representations
    int name_length = 0;      // length of the name at the start of text
    bool changed = false;     // rebuild and write at the next draw_window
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
void rebuild_changed_window_lines();  // all marked ones at once; they stay marked
bool append_representation(std::string& text, const std::string& representation);
void draw_window(int top_row);
void redraw_screen();

}  // namespace vux
