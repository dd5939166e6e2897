// A started terminal in ANSI mode for tests of what the message line and the
// bindings window draw: the output goes through a pipe into a terminal
// emulator, and the keys come from a file put in place of standard input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/scratch.h"
#include "support/terminal_capture.h"
#include "support/vterm_screen.h"

namespace vux::test {

struct ScreenSession {
    ScreenSession(int rows, int columns);  // terminal started, layout sized, no window yet
    ~ScreenSession();
    ScreenSession(const ScreenSession&) = delete;
    ScreenSession& operator=(const ScreenSession&) = delete;

    // term_read_key delivers these bytes (keys in PC form), then end of input.
    void type(std::string_view keys);

    std::string row(int r);            // the row as the terminal shows it, trailing blanks cut
    std::string row_utf8(int r);       // the same with every character in UTF-8 (row has '?' above ASCII)
    std::string cells(int r, int from, int count);  // exactly these cells of the row
    bool reverse(int r, int c);
    CursorPosition cursor();
    // The rows from `first` to `last` joined by single blanks: a wrapped text reads whole.
    std::string rows_text(int first, int last);
    int bells();         // bells rung since the last call
    int keys_read();     // bytes of the typed keys taken so far (a pause takes one)
    std::string sent();  // bytes sent to the terminal since the last call

    int rows;
    int columns;

  private:
    void update();

    ScopedEnv screen_env;
    TerminalCapture capture;
    VtermScreen vterm;
    int saved_stdin = -1;
    std::string recent;
    int bell_count = 0;
};

}  // namespace vux::test
