// What the tests of the terminal look at and reset, beside terminal.h.
#pragma once

#include <cstdint>

#include "render/testing.h"
#include "terminal/terminal.h"

namespace vux {

std::uint64_t term_write_calls();  // write(2) calls made so far
void discard_console_output();     // drops what is not yet sent
// Forgets kind, size, copy and pending output, so that the next term_start settles afresh.
void term_reset_for_tests();

// Forgets pending input, end of input and the saved console modes, and looks at
// fd 0 and ESCDELAY again at the next read.
void reset_keyboard();
void forget_console_modes();  // the console part of reset_keyboard

}  // namespace vux
