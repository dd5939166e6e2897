// Rendering: the screen copy and its drawing operations, the renderer that
// brings the terminal up to date with the copy, and the console output buffer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "terminfo/terminfo.h"

namespace vux {

// ---- Drawing operations ------------------------------------------------------------
// They change only the screen copy; the terminal is brought up to date at the
// next flush (term_flush, before a key is read, and term_end).
// Screen text: zero-terminated bytes, character in bits 0-6, standout in bit 7.
void term_put_text(int first_row, int last_row, int indent, const char* text);
// Message text (messages, paths, the texts of the messages file): zero-terminated
// bytes, never in standout. Under a UTF-8 locale a character one column wide
// shows as itself; anything else that is not printable ASCII (another width,
// any character in another locale, a control) shows as '?': one cell for a
// whole UTF-8 character, one for each byte that is none. Laid out as
// term_put_text lays out screen text.
void term_put_message(int first_row, int last_row, int indent, const char* text);
// The cells message text takes on the screen.
int message_cells(std::string_view text);
// The character set of the user's locale is taken when a text first needs it.
void take_user_locale_when_needed();
// The bytes of message text that fill its first `cells` cells (all when it
// takes fewer).
std::size_t message_bytes(std::string_view text, int cells);
void term_scroll(int first_row, int last_row, int count);
void term_sync(int row, int column);
void term_bell();
bool term_started();
// The terminal's contents count as unknown: the next flush clears the screen
// and sends the whole copy.
void term_repaint();
int screen_rows();
int screen_columns();
// The character the copy holds at (row, column), in UTF-8; a blank off the screen.
std::string screen_copy_cell(int row, int column);
// Whether that cell stands out.
bool screen_copy_standout(int row, int column);

// The size the screen takes now: what SCREEN states, the rest the terminal's
// size in BIOS mode or 25 x 80 in ANSI mode, as at the start.
VideoSize term_wanted_size();

}  // namespace vux
