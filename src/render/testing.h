// What the tests of the screen look at and reset, beside render.h.
#pragma once

#include "render/render.h"

namespace vux {

ScreenKind screen_kind();
// Where term_sync last put the cursor; false before the first.
bool screen_copy_cursor(int& row, int& column);
// Forgets kind, size and copy (term_reset_for_tests).
void screen_reset_for_tests();

}  // namespace vux
