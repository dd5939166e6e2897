/*
 * Drives the terminal layer the way a test terminal would. SCREEN is set to an ANSI description of
 * the requested size, output is captured through a pipe and fed into a VtermScreen, and keys come
 * from a memory file placed on descriptor 0. Every query first calls update, which moves the
 * captured bytes into the emulator, the recent log and the bell count, so each answer reflects
 * everything sent so far. The constructor starts the terminal and clears the screen, then drops
 * what that sent from recent and from the bell count.
 */
#include "support/screen_session.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "screen/screen.h"
#include "terminal/terminal.h"
#include "terminal/testing.h"

namespace vux::test {

namespace {

// For example, 24 rows and 80 columns give "ansi 24 80".
std::string screen_value(int rows, int columns) {
    return "ansi " + std::to_string(rows) + " " + std::to_string(columns);
}

// A file of its own (not a terminal), so that keys are delivered as stored.
int key_file(std::string_view keys) {
    // A memory file is not a terminal, and it can be seeked; writes are repeated until every key
    // byte is stored, and the offset is then moved back to the start so reads begin at the first
    // key.
    const int fd = memfd_create("keys", 0);
    if (fd < 0) return -1;
    std::size_t done = 0;
    while (done < keys.size()) {
        const ssize_t n = write(fd, keys.data() + done, keys.size() - done);
        if (n <= 0) break;
        done += std::size_t(n);
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

}  // namespace

ScreenSession::ScreenSession(int rows_, int columns_)
    : rows(rows_),
      columns(columns_),
      screen_env("SCREEN", screen_value(rows_, columns_).c_str()),
      vterm(rows_, columns_) {
    // Standard input is saved before type replaces descriptor 0, so the destructor can put it
    // back.
    saved_stdin = dup(0);
    // Descriptor 0 holds an empty key file before the terminal starts.
    type("");
    term_reset_for_tests();
    int started_rows = 0;
    int started_columns = 0;
    // term_start reports the size it found, and the layout is sized from that.
    term_start(started_rows, started_columns);
    set_screen_size(started_rows, started_columns);
    layout.window_top = 0;
    layout.window_height = 0;
    layout.rows_scrolled = 0;
    clear_screen();
    update();
    // The start-up output is dropped here, so sent() and bells() count only what the test itself
    // causes.
    recent.clear();
    bell_count = 0;
}

ScreenSession::~ScreenSession() {
    if (term_started()) term_end();
    term_reset_for_tests();
    reset_keyboard();
    if (saved_stdin >= 0) {
        dup2(saved_stdin, 0);
        close(saved_stdin);
    }
}

// The key file's offset on descriptor 0 is the number of key bytes read so far.
int ScreenSession::keys_read() { return int(lseek(0, 0, SEEK_CUR)); }

void ScreenSession::type(std::string_view keys) {
    const int fd = key_file(keys);
    if (fd >= 0) {
        dup2(fd, 0);
        close(fd);
    }
    reset_keyboard();
}

void ScreenSession::update() {
    const std::string bytes = capture.take();
    vterm.feed(bytes);
    recent += bytes;
    bell_count += int(std::count(bytes.begin(), bytes.end(), '\a'));
}

std::string ScreenSession::row(int r) {
    update();
    return vterm.row_text_trimmed(r);
}

std::string ScreenSession::row_utf8(int r) {
    update();
    return vterm.row_utf8_trimmed(r);
}

std::string ScreenSession::cells(int r, int from, int count) {
    update();
    // The untrimmed row is used, so trailing blanks count; substr returns fewer cells when from
    // plus count passes the end of the row.
    return vterm.row_text(r).substr(std::size_t(from), std::size_t(count));
}

bool ScreenSession::reverse(int r, int c) {
    update();
    return vterm.cell_reverse(r, c);
}

CursorPosition ScreenSession::cursor() {
    update();
    return vterm.cursor();
}

std::string ScreenSession::rows_text(int first, int last) {
    std::string text;
    for (int r = first; r <= last; ++r) {
        if (r > first) text += ' ';
        text += row(r);
    }
    return text;
}

int ScreenSession::bells() {
    update();
    // The count is returned and reset, so each call reports only the bells since the previous one.
    const int count = bell_count;
    bell_count = 0;
    return count;
}

std::string ScreenSession::sent() {
    update();
    std::string bytes;
    // Swapping hands the log over and leaves recent empty.
    bytes.swap(recent);
    return bytes;
}

}  // namespace vux::test
