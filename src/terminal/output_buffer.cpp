// The console output buffer: every byte the terminal layer sends is collected
// here and goes out with one write(2) per flush, so that one screen update
// reaches the terminal at once instead of byte by byte. While the output is a
// terminal, the bytes pass through the screen image (console_image.cpp) on the
// way, and a flush sends only what differs from what the terminal shows.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "terminal/terminal.h"

namespace vux {

namespace {

constexpr std::size_t first_capacity = 16 * 1024;  // a full 132 x 50 update, usually
constexpr std::size_t flush_threshold = 64 * 1024;

struct ConsoleOutput {
    std::string bytes;             // not yet written
    int fd = 1;                    // where they go
    std::uint64_t write_calls = 0;  // write(2) calls so far
};
ConsoleOutput console;

// Writes everything, going on after a partial write or an interrupted call. Other
// errors drop the bytes: there is nobody left to tell when the terminal is gone.
void write_all(int fd, const std::string& bytes) {
    const char* next = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t written = ::write(fd, next, left);
        ++console.write_calls;
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace

void console_output(std::string_view bytes) {
    if (console.bytes.capacity() < first_capacity) console.bytes.reserve(first_capacity);
    if (console_image_enabled()) {
        console_image_draw(bytes, console.bytes);
    } else {
        console.bytes.append(bytes);
    }
    // Keys typed ahead delay the flush; the buffer must not grow without end.
    if (console.bytes.size() > flush_threshold) term_flush();
}

void console_output_foreign(std::string_view bytes) {
    console_image_forget(console.bytes);
    console.bytes.append(bytes);
    video_forget_terminal();
}

// ---- Stand-in until the renderer takes control bytes itself ----------------------------------
void console_output_control(std::string_view bytes) { console.bytes.append(bytes); }
// ---- End of stand-in ------------------------------------------------------------------------

void term_flush() {
    std::fflush(stdout);
    console_image_settle(console.bytes);
    write_all(console.fd, console.bytes);
    console.bytes.clear();
}

void term_set_output_fd(int fd) { console.fd = fd; }

int term_output_fd() { return console.fd; }

std::uint64_t term_write_calls() { return console.write_calls; }

// What the terminal shows is not known once bytes meant for it are dropped.
void discard_console_output() {
    console_image_forget(console.bytes);
    console.bytes.clear();
}

}  // namespace vux
