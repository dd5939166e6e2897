/*
 * Sends the terminal layer's output into a pipe and drains it on demand. The read end is
 * non-blocking, so take returns as soon as the pipe is empty instead of waiting. The write end's
 * capacity is raised so that a flush does not block while nothing reads.
 */
#include "support/terminal_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "terminal/terminal.h"
#include "terminal/testing.h"

namespace vux::test {

TerminalCapture::TerminalCapture() {
    int ends[2];
    // If the pipe cannot be made, both ends stay -1 and output is not redirected.
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    read_end = ends[0];
    write_end = ends[1];
    fcntl(read_end, F_SETFL, O_NONBLOCK);
    fcntl(write_end, F_SETPIPE_SZ, 1 << 20);  // one update never blocks the writer
    term_set_output_fd(write_end);
}

TerminalCapture::~TerminalCapture() {
    discard_console_output();
    term_set_output_fd(1);
    close(read_end);
    close(write_end);
}

std::string TerminalCapture::take() {
    term_flush();
    std::string bytes;
    char chunk[4096];
    for (;;) {
        ssize_t got = read(read_end, chunk, sizeof chunk);
        if (got > 0) {
            bytes.append(chunk, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            return bytes;
        }
    }
}

}  // namespace vux::test
