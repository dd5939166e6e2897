// STUB: layout and message line, to be written.
#include "screen/screen.h"
namespace vux {
ScreenLayout layout;
char message_buffer[message_buffer_size];
void set_screen_size(int, int) {}
void clear_screen() {}
void place_window(int) {}
void clear_message_line() {}
void show_message(const char*, int) {}
void next_message_row() {}
const char* standout_text(const char* t) { return t; }
void wait_for_space(int) {}
const char* ask(const char*) { return ""; }
const char* read_line(StringBuffer&) { return ""; }
void drop_banner(int) {}
void prepare_prompt() {}
void draw_window(int) {}
void redraw_screen() {}
}  // namespace vux
