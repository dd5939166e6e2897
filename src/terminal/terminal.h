// The terminal: the screen copy and its drawing operations in ANSI or BIOS
// mode, the console output buffer, keyboard input through the key decoder, and
// the console modes.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>

namespace vux {

enum class ScreenKind { ansi, bios };

// Start codes of term_start.
constexpr int start_ok = 0;
constexpr int start_already_started = 1;
constexpr int start_no_console = 5;  // the terminal would not take the raw modes
constexpr int start_no_memory = 6;
constexpr int start_bad_screen = 7;

// ---- Screen copy -------------------------------------------------------------------
// Rows and columns never exceed this: every coordinate of the program is 16-bit.
constexpr int max_screen_dimension = 32767;

constexpr int standout_normal = 0;
constexpr int standout_reverse = 0x80;
constexpr int standout_unknown = -1;

// What the terminal layer believes the screen shows, and its cursor and standout state.
struct ScreenModel {
    bool started = false;       // term_start succeeded and term_end has not run
    bool kind_settled = false;  // kind and size chosen (once per run)
    ScreenKind kind = ScreenKind::bios;
    int rows = 25;
    int columns = 80;
    int standout = standout_unknown;  // standout_normal, standout_reverse or unknown
    int cursor_row = -1;              // believed cursor; -1 in both: unknown
    int cursor_column = -1;
    // ANSI: the last write filled a row, so a VT terminal still holds its cursor on
    // that row's last column until the next character arrives.
    bool wrap_pending = false;
    char** row_buffers = nullptr;    // rows buffers of columns bytes, bit 7 = standout
    int16_t* row_lengths = nullptr;  // leading cells of each row that hold written text
    unsigned char bios_attribute = 0x07;  // 0x07 normal, 0x70 standout
};
extern ScreenModel screen_model;

int settle_screen_kind();  // reads SCREEN: 0, or start_bad_screen
int screen_rows();
int screen_columns();
// The byte the copy holds at (row, column); a blank beyond the row's length or off the screen.
char screen_copy_cell(int row, int column);
// Forgets kind, size, copy and pending output, so that the next term_start settles afresh.
void term_reset_for_tests();

// ---- Drawing operations ------------------------------------------------------------
// Screen text: zero-terminated bytes, character in bits 0-6, standout in bit 7.
int term_start(int16_t& rows, int16_t& columns);
void term_end();
void term_put_text(int first_row, int last_row, int indent, const char* text);
void term_scroll(int first_row, int last_row, int count);
void term_sync(int row, int column);
void term_bell();
bool term_started();
// What the terminal shows counts as unknown: the next flush clears the screen
// and sends the whole screen copy (cells, standout, cursor).
void term_repaint();
// The copy takes the new size with every cell blank, and what the terminal
// shows is unknown as after term_repaint. False, with nothing changed, when
// the memory for the copy cannot be had.
bool term_resize(int rows, int columns);

// ---- Console output buffer -----------------------------------------------------------
// Flushes standard output's stdio buffer, then writes the collected terminal
// bytes with one write(2). Called before anything goes to standard output or
// standard error, so bytes reach the terminal in the order they were issued.
void term_flush();
void term_set_output_fd(int fd);  // default 1; tests point it at a pipe
int term_output_fd();
void console_output(std::string_view bytes);  // appends to the buffer; sent at term_flush
std::uint64_t term_write_calls();              // write(2) calls made so far
void discard_console_output();                 // drops what is not yet sent
// Bytes for the terminal itself (the terminal strings): they go out as they are,
// in order with the screen output and in the same write. What the screen shows
// is unknown afterwards, until the screen is cleared.
void console_output_foreign(std::string_view bytes);
// Bytes that change neither a cell nor the cursor (terminal mode switches), sent
// in order at the next flush.
void console_output_control(std::string_view bytes);
// The terminal's contents count as unknown: the next flush draws the whole screen
// copy again.
void term_repaint();

// ---- Screen image (console_image.cpp) --------------------------------------------------
// While the output is a terminal, what it shows is kept, and a flush sends only
// the cells that differ from it instead of every byte drawn since the last one.
// Enabled by term_start when fd 1 is a terminal; tests may enable it on a pipe.
void console_image_begin(int rows, int columns, bool enabled);  // image unknown
bool console_image_enabled();
void console_image_draw(std::string_view bytes, std::string& out);  // appends what must go now
void console_image_settle(std::string& out);  // appends the difference, cursor and attribute
void console_image_forget(std::string& out);  // settles; the terminal's contents become unknown
void console_image_end();                     // disabled, memory given back

// ---- Video services (BIOS mode) ----------------------------------------------------------
// The PC video services, carried out over an ANSI/VT terminal. The layer remembers
// where the terminal cursor really is and which attribute is in force, so that it
// never sends a move or an attribute that changes nothing.
struct VideoSize {
    int rows = 25;
    int columns = 80;
};
VideoSize video_screen_size();  // the terminal on fd 1, else fd 0, else 80 x 25
// The size the screen takes now: what SCREEN states, the rest the terminal's
// size in BIOS mode or 25 x 80 in ANSI mode, as at the start.
VideoSize term_wanted_size();
void video_begin(int rows, int columns);  // terminal cursor and attribute unknown
void video_set_cursor(int row, int column);
// Writes the character count times from the cursor on; the cursor does not move.
void video_write(char character, unsigned char attribute, int count);
// Scrolls rows top..bottom up by lines with blank rows below; 0 blanks them all.
void video_scroll_up(int lines, int top, int bottom);
void video_bell();
void video_end();  // leaves the terminal in its default attribute
// Bytes went to the terminal past these services: its cursor and attribute are unknown.
void video_forget_terminal();

// ---- Keyboard and console ------------------------------------------------------------
// A byte as a signed 8-bit value widened, or -1 at end of input (sticky), or
// key_resized.
int term_read_key();
// term_read_key's answer when the screen must be laid out again or repainted
// (the window changed size, or the program was continued): outside every key.
constexpr int key_resized = 256;
// Set by the window-change signal, and by anyone who wants the next key wait
// to answer key_resized; a wait for a key is interrupted by the signal at once.
extern volatile sig_atomic_t screen_resize_pending;
void install_resize_handler();  // the window-change signal sets screen_resize_pending
// Sets screen_resize_pending and wakes a key wait at once; safe in a signal handler.
void request_relayout();
// Waits, taking no key, until screen_resize_pending is set (when no key can come).
void term_wait_for_resize();
bool term_input_ended();  // term_read_key has given -1: no key will ever come again
// Takes the terminal on fd 0, when it is one: raw modes, application cursor and
// keypad mode, Alt as ESC. Started in the background, it first waits stopped until
// the program is in the foreground. False, with the terminal as it was, when the
// terminal does not take the raw modes.
bool console_begin();
void console_end();  // gives it back: the key modes off, exactly the saved modes
// Every signal that ends the program gives the terminal back (sending the
// [term-done] bytes given here) and removes the file named here, then ends with
// status 128 + the signal; a crash gives the modes back and goes on dying; SIGTSTP,
// SIGTTIN and SIGTTOU give the terminal back and stop, SIGCONT takes it again
// (sending the [term-init] bytes given here) and asks for a repaint.
void install_signal_handlers();
// The terminal strings' bytes as a stop, a continue and an ending signal send them;
// empty for none. Kept ready because a signal handler cannot build them.
void console_set_terminal_strings(std::string_view on_take, std::string_view on_leave);
// A file that a signal ending the program removes (a temporary file being written);
// nullptr for none.
void console_remove_file_on_signal(const char* path);
// Forgets pending input, end of input and the saved console modes, and looks at
// fd 0 and ESCDELAY again at the next read (tests).
void reset_keyboard();
void forget_console_modes();  // the console part of reset_keyboard

// ---- Key decoder -------------------------------------------------------------------
// Turns what a terminal sends for function, cursor and editing keys and for Alt
// into the PC form: the byte 0 and then the scan code.
enum class Decoded {
    key,      // a whole key: `bytes` stand for the first `consumed` input bytes
    partial,  // the bytes may still become a key: wait for more, within the escape delay
    none,     // no key: the first byte is delivered as itself
};

struct DecodedKey {
    Decoded kind = Decoded::partial;
    unsigned char bytes[2] = {0, 0};  // the key in PC form: one byte, or 0 and a scan code
    int length = 0;                   // bytes used in `bytes`
    std::size_t consumed = 0;         // input bytes the key takes
};

constexpr int default_escape_delay_ms = 25;
// ESCDELAY's value in milliseconds; the default when unset or not a number.
int escape_delay_ms(const char* value);
// Decodes the key at the start of `pending`. Once `delay_expired`, no more bytes
// are waited for. `erase_is_del`: the terminal's erase character is 127, so the
// Backspace key (127) is given as 8 and the key sending 8 as 127.
DecodedKey decode_key(std::string_view pending, bool delay_expired, bool erase_is_del);

}  // namespace vux
