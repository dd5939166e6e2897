// The console output buffer: what the renderer decides, the terminal strings and
// the mode switches are collected here and go out with one write(2) per flush,
// so that one screen update reaches the terminal at once.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "files/files.h"
#include "render/screen_copy.h"
#include "terminal/terminal.h"
#include "terminal/testing.h"

namespace vux {

namespace {

constexpr std::size_t first_capacity = 16 * 1024;  // a full 132 x 50 update, usually

struct ConsoleOutput {
    std::string bytes;              // not yet written
    std::uint64_t write_calls = 0;  // write(2) calls so far
};
ConsoleOutput terminal_output;

// A terminal left non-blocking by another program refuses output for a while:
// wait until it takes some again.
// Any error but a partial write, an interrupted call or a terminal that is not
// ready loses the bytes: what the terminal shows is unknown then, and the next
// flush that works repaints it.
void send_all(int fd, const std::string& bytes) {
    int calls = 0;
    const int error = write_all(fd, bytes, no_time_limit, &calls);
    terminal_output.write_calls += static_cast<std::uint64_t>(calls);
    if (error != 0) renderer_forget();
}

void reserve() {
    if (terminal_output.bytes.capacity() < first_capacity) terminal_output.bytes.reserve(first_capacity);
}

}  // namespace

void flush_console_output(bool at_end, std::string_view after) {
    std::fflush(stdout);
    reserve();
    render(terminal_output.bytes, at_end);
    terminal_output.bytes.append(after);
    send_all(term_output_fd(), terminal_output.bytes);
    terminal_output.bytes.clear();
}

void term_flush() { flush_console_output(false); }

void console_output_foreign(std::string_view bytes) {
    reserve();
    render(terminal_output.bytes, false);  // what was drawn before the string goes before it
    terminal_output.bytes.append(bytes);
    renderer_foreign_output();
}

void term_text_written() { renderer_text_written(); }

void console_output_control(std::string_view bytes) {
    reserve();
    terminal_output.bytes.append(bytes);
}

std::uint64_t term_write_calls() { return terminal_output.write_calls; }

// What the terminal shows is not known once bytes meant for it are dropped.
void discard_console_output() {
    terminal_output.bytes.clear();
    renderer_forget();
}

}  // namespace vux
