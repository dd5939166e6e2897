// The terminal: the console's modes while the program holds it and the signals
// that give it back, and the face the rest of the program uses: the screen
// (render/), the keyboard (input/) and the terminal's description (terminfo/).
#pragma once

#include <string>
#include <string_view>

#include "input/input.h"
#include "render/render.h"
#include "terminfo/terminfo.h"

namespace vux {

// ---- Start and end ---------------------------------------------------------------
// Takes the terminal: the start codes (terminfo/terminfo.h).
int term_start(int& rows, int& columns);
void term_end();
// The copy takes the new size, every cell blank, and the terminal's contents
// count as unknown; false, and nothing changed, when the memory cannot be had.
bool term_resize(int rows, int columns);

// ---- Console output ----------------------------------------------------------------
// Flushes standard output's stdio buffer, then brings the terminal up to date
// and writes everything with one write(2).
void term_flush();
// Bytes for the terminal itself (the terminal strings): they go out as they are,
// after the screen as drawn so far and in the same write. The renderer knows
// nothing of what the terminal shows afterwards.
void console_output_foreign(std::string_view bytes);
// Bytes that change neither a cell nor the cursor (mode switches), sent in
// order at the next flush.
void console_output_control(std::string_view bytes);
// Text went to the terminal past the renderer (standard output or standard error
// on the same terminal), after a term_flush: it stays on the screen until the
// program draws again, and then the whole screen is drawn afresh.
void term_text_written();

// term_flush for the last time: after foreign output the screen is not drawn again.
// `after`: bytes that go out behind the update, in the same write.
void flush_console_output(bool at_end, std::string_view after = {});

// ---- Keyboard and console ------------------------------------------------------------
// The next whole key. A resize never splits one: bytes of a key that has begun
// stay waiting, and the key comes whole at the next read. The end of input
// comes on a terminal only before the console is taken: while the program holds
// the terminal, a terminal that has gone away is a hang-up, and the program
// leaves as SIGHUP makes it.
Key term_read_key();
// Waits, taking no key, until screen_resize_pending is set (when no key can come).
void term_wait_for_resize();
// Takes the terminal on fd 0, when it is one: raw modes, application cursor and
// keypad mode, Alt as ESC. Started in the background, it first waits stopped until
// the program is in the foreground. False, with the terminal as it was, when the
// terminal does not take the raw modes.
bool console_begin();
void console_end();  // gives it back: the key modes off, exactly the saved modes
// Since console_begin: fd 0 is a terminal, and the console holds its modes.
bool console_input_is_terminal();
// The screen has a new height: the bytes that give the terminal back are made
// again for it (an entry's scrolling region reset may name the height).
void console_screen_resized();
// The terminal went away while the program held it (a read gave nothing, an
// error or a hang-up): the program leaves as SIGHUP makes it, keeping a changed
// session. Nothing happens when the program does not hold the terminal.
void console_input_hung_up();
// Leaves as a hang-up does (the changed session kept, the terminal given back),
// then writes `notice` and the kept file's name and ends with `status`.
[[noreturn]] void console_leave_as_hang_up(int status, const char* notice);
// Gives the terminal back at once from the bytes prepared beforehand, as a
// signal that ends the program does: for an end that can allocate nothing.
void console_abandon();
// Says so on standard error, gives the terminal back and ends with status 255.
[[noreturn]] void report_memory_exhausted();
extern bool reporting_memory_exhausted;  // the report has begun: a second one only ends
// Every signal that ends the program gives the terminal back (sending the
// [term-done] bytes given here) and removes the file named here, then ends with
// status 128 + the signal; a crash gives the modes back and goes on dying; SIGTSTP,
// SIGTTIN and SIGTTOU give the terminal back and stop, SIGCONT takes it again
// (sending the [term-init] bytes given here) and asks for a repaint.
void install_signal_handlers();
// The terminal strings' bytes as a stop, a continue and an ending signal send them;
// empty for none. Kept ready because a signal handler cannot build them.
void console_set_terminal_strings(std::string_view on_take, std::string_view on_leave);
// What SIGHUP and SIGTERM keep before the program ends: the file written whole
// under the first free of its names (files/). nullptr: nothing to keep. When it
// cannot be written, the handler says so on standard error after giving the
// terminal back.
struct SafeFile;
void console_keep_session_on_hangup(const SafeFile* kept);
// Switches the keyboard protocol an answer chose on while the program holds the
// terminal; false when it does not, and nothing was switched.
bool console_switch_protocol(KeyboardProtocol protocol);

}  // namespace vux
