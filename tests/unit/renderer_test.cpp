// The renderer: after every flush a terminal emulator fed with what it sent
// shows exactly the screen copy and its cursor, whatever was drawn, scrolled,
// sent past it or resized, in both screen kinds; no flush sends more than a
// full repaint; a few choices of cost that matter; and a terminal that refuses
// output for a while or fails.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch.h"
#include "support/terminal_capture.h"
#include "support/vterm_screen.h"
#include "terminal/terminal.h"
#include "terminal/testing.h"

namespace vux {
namespace {

using test::CursorPosition;
using test::TerminalCapture;
using test::VtermScreen;
using test::first_difference;

// Bytes as they can be read in a failure message.
std::string printable(const std::string& bytes) {
    std::string text;
    for (char c : bytes) {
        if (c == '\x1b') {
            text += "^[";
        } else if (static_cast<unsigned char>(c) < 32) {
            text += "^" + std::string(1, char(c + 64));
        } else {
            text += c;
        }
    }
    return text;
}

int digits(int number) { return number >= 10000 ? 5 : number >= 1000 ? 4 : number >= 100 ? 3 : number >= 10 ? 2 : 1; }

// What painting the whole copy on a cleared screen costs at most, written
// naively (xterm's strings): standout off, home and erase, then per row an address, every cell from the first
// that is not blank to the last, and a switch of video wherever it changes;
// then the cursor's address.
std::size_t full_repaint_bound() {
    std::size_t bound = 5 + 6;
    int attribute = 0;
    for (int row = 0; row < screen_rows(); ++row) {
        int first = 0, end = screen_columns();
        while (end > 0 && screen_copy_cell(row, end - 1) == " ") --end;
        while (first < end && screen_copy_cell(row, first) == " ") ++first;
        if (end == 0) continue;
        bound += std::size_t(4 + digits(row + 1) + digits(first + 1));
        for (int column = first; column < end; ++column) {
            int wanted = screen_copy_standout(row, column) ? 1 : 0;
            if (wanted != attribute) bound += wanted ? 4 : 5;
            attribute = wanted;
            bound += 1;
        }
    }
    return bound + std::size_t(4 + digits(screen_rows()) + digits(screen_columns())) + 8;  // and the bells
}

std::string screen_value(const char* kind, int rows, int columns) {
    return std::string(kind) + " " + std::to_string(rows) + " " + std::to_string(columns);
}

class Renderer : public ::testing::Test {
protected:
    // What the end sends is checked to the byte: with a terminal on standard
    // input the console would add its keyboard modes.
    test::NoTerminalInput no_terminal_input;
    TerminalCapture capture;

    // Started on a pipe, which the renderer takes for a blank screen, and cleared
    // as the program clears it.
    void begin(const std::string& screen) {
        capture.take();
        setenv("SCREEN", screen.c_str(), 1);
        term_reset_for_tests();
        int rows = 0, columns = 0;
        ASSERT_EQ(term_start(rows, columns), start_ok);
        term_scroll(0, rows - 1, rows);
        capture.take();
    }

    void TearDown() override {
        if (term_started()) term_end();
        capture.take();
        setenv("TERM", "xterm", 1);
        term_reset_for_tests();
        unsetenv("SCREEN");
    }
};

// ---- Property: the emulator shows the copy after every flush ---------------------------------

struct Size {
    int rows, columns;
};

struct Random {
    std::mt19937 engine;
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine); }
};

void check_screen(const VtermScreen& terminal, const std::string& done) {
    ASSERT_EQ(first_difference(terminal), "") << done;
    int row = 0, column = 0;
    if (screen_copy_cursor(row, column)) {
        ASSERT_EQ(terminal.cursor(), (CursorPosition{row, column})) << done;
    }
}

// Under entries that lack different strings (vt100: no row or column address,
// no erasing or inserting characters or lines; ansi: no region, no backspace;
// none: the ANSI set alone), every way the renderer falls back on.
TEST_F(Renderer, EmulatorShowsTheCopyAfterEveryFlush) {
  for (const char* type : {"xterm", "vt100", "ansi", "linux", "tmux-256color", "no-such-terminal"}) {
    setenv("TERM", type, 1);
    const bool xterm = std::string(type) == "xterm";  // full_repaint_bound counts xterm's strings
    const int steps = xterm ? 2500 : 800;
    const std::vector<Size> sizes = {{24, 80}, {24, 75}, {50, 132}, {25, 75}, {3, 2}, {1, 9}, {7, 13}, {33, 101}};
    for (const char* kind : {"ansi", "bios"}) {
        for (std::size_t s = 0; s < sizes.size(); ++s) {
            Size size = sizes[s];
            SCOPED_TRACE(std::string(type) + " " + screen_value(kind, size.rows, size.columns));
            begin(screen_value(kind, size.rows, size.columns));
            VtermScreen terminal(size.rows, size.columns);
            Random next{std::mt19937(20240601u + unsigned(s))};
            std::string done;
            std::string before;
            bool sent_past = false;  // bytes went to the terminal past the renderer since the last check
            for (int step = 0; step < steps; ++step) {
                const int rows = screen_rows(), columns = screen_columns();
                int choice = next.between(0, 999);
                if (choice < 560) {
                    int first = next.between(-1, rows);
                    int last = first + next.between(-1, 4);
                    int indent = next.between(-1, 2 * columns + 3);
                    int length = next.between(0, 3) == 0 ? (last - first + 2) * columns : columns / 2 + 2;
                    std::string text = test::random_screen_text(next.engine, length);
                    term_put_text(first, last, indent, text.c_str());
                    done += " put " + std::to_string(first) + ".." + std::to_string(last) + "@" +
                            std::to_string(indent) + "+" + std::to_string(text.size());
                } else if (choice < 760) {
                    int first = next.between(-1, rows - 1);
                    int last = next.between(0, 2) == 0 ? rows - 1 : first + next.between(0, rows);
                    int count = next.between(0, 6) == 0 ? next.between(-1, rows + 1) : next.between(1, 3);
                    term_scroll(first, last, count);
                    done += " scroll " + std::to_string(first) + ".." + std::to_string(last) + " by " +
                            std::to_string(count);
                } else if (choice < 850) {
                    term_sync(next.between(0, rows - 1), next.between(0, columns - 1));
                    done += " sync";
                } else if (choice < 860) {
                    term_bell();
                } else if (choice < 870) {
                    // A terminal string: anything may change on the terminal.
                    console_output_foreign("\x1b[7m\x1b[2;2Hstring\x1b[H\x1b[K\n");
                    sent_past = true;
                    done += " string";
                } else if (choice < 880) {
                    // Text on standard output, after the screen as drawn so far.
                    term_flush();
                    const std::string text = "*** text on standard output\r\n";
                    ASSERT_EQ(write(capture.write_end, text.data(), text.size()), ssize_t(text.size()));
                    console_output_foreign("");
                    sent_past = true;
                    done += " stdout";
                } else if (choice < 885) {
                    term_repaint();
                    done += " repaint";
                } else if (choice < 890) {
                    Size other = sizes[std::size_t(next.between(0, 3))];
                    terminal.feed(capture.take());
                    ASSERT_TRUE(term_resize(other.rows, other.columns));
                    terminal.resize(other.rows, other.columns);
                    done += " resize";
                } else {
                    std::uint64_t writes = term_write_calls();
                    std::string sent = capture.take();
                    EXPECT_LE(term_write_calls(), writes + 1);
                    if (!sent_past && xterm) {
                        ASSERT_LE(sent.size(), full_repaint_bound()) << "step " << step << ":" << done;
                    }
                    terminal.feed(sent);
                    check_screen(terminal, "step " + std::to_string(step) + ":" + done + "\nsent: " + printable(sent) + "\nbefore: " + before);
                    before = (before + " | " + printable(sent));
                    if (before.size() > 400) before.erase(0, before.size() - 400);
                    done.clear();
                    sent_past = false;
                }
            }
            term_end();
        }
    }
  }
}

// ---- Choices of cost ------------------------------------------------------------------------

// Each case starts from rows 2 to 12 and 20 of a cleared 24 x 80 screen, drawn and
// flushed, then draws, and the update must hold `wanted` and none of `unwanted`.
TEST_F(Renderer, WeighsItsWaysByBytes) {
    struct Case {
        const char* what;
        const char* screen;
        void (*draw)();
        std::string wanted;
        std::string unwanted;
    };
    const Case cases[] = {
        {"a long run of blanks is erased", "ansi 24 80",
         [] { term_put_text(5, 5, 0, ("row " + std::string(20, ' ') + "5 with its text").c_str()); },
         "\x1b[20X", std::string(20, ' ')},
        {"the end of a row is erased", "ansi 24 80", [] { term_put_text(5, 5, 4, ""); }, "\x1b[K", "   "},
        {"rows to the bottom go with one erase", "ansi 24 80", [] { term_put_text(8, 23, 0, ""); }, "\x1b[J",
         "\x1b[K"},
        {"a row's end and the rows below go with one erase", "bios 24 80",
         [] { term_put_text(6, 23, 3, ""); }, "\x1b[J", "\x1b[K"},
        {"a changed letter is written where the cursor is", "ansi 24 80",
         [] { term_put_text(12, 12, 0, "row 12 with its tixt"); term_sync(12, 18); }, "\x1b[13;18Hi", ""},
        {"equal cells are written again rather than stepped over", "ansi 24 80",
         [] { term_put_text(4, 4, 0, "rXwX4 with its text"); term_sync(5, 0); }, "XwX", "\x1b[C"},
        {"a window scrolls in BIOS mode with a region", "bios 24 80",
         [] { term_scroll(2, 12, 1); term_put_text(12, 12, 0, "new row"); }, "\x1b[3;13r\x1b[S\x1b[r", ""},
        {"a window scrolls in ANSI mode with deleted and inserted lines", "ansi 24 80",
         [] { term_scroll(2, 12, 1); term_put_text(12, 12, 0, "new row"); }, "\x1b[M", "\x1b[3;13r"},
        {"the message area at the bottom scrolls in ANSI mode by deleting lines", "ansi 24 80",
         [] { term_scroll(2, 23, 3); }, "\x1b[3M", "\x1b[L"},
        {"the whole screen scrolls with SU", "bios 24 80", [] { term_scroll(0, 23, 2); }, "\x1b[2S", "r"},
        {"a scroll the update then erases is not sent", "bios 24 80",
         [] { term_scroll(2, 12, 1); term_put_text(2, 12, 0, ""); }, "", "\x1b[3;13r"},
        {"a screen that changes entirely is cleared first", "ansi 24 80",
         [] { for (int row = 0; row < 24; ++row) term_put_text(row, row, 0, "x"); },
         "\x1b[H\x1b[J", "\x1b[K"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        begin(c.screen);
        VtermScreen terminal(24, 80);
        for (int row : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 20}) {
            term_put_text(row, row, 0, ("row " + std::to_string(row) + " with its text").c_str());
        }
        term_sync(13, 0);
        terminal.feed(capture.take());
        c.draw();
        std::string sent = capture.take();
        terminal.feed(sent);
        EXPECT_EQ(first_difference(terminal), "");
        if (!c.wanted.empty()) {
            EXPECT_NE(sent.find(c.wanted), std::string::npos) << printable(sent);
        }
        if (!c.unwanted.empty()) {
            EXPECT_EQ(sent.find(c.unwanted), std::string::npos) << printable(sent);
        }
        term_end();
    }
}

TEST_F(Renderer, NothingChangedSendsNothing) {
    begin("ansi 24 80");
    term_put_text(3, 3, 0, "abc");
    term_sync(3, 3);
    capture.take();
    term_put_text(5, 5, 0, "typed");
    term_put_text(5, 5, 0, "");  // drawn and undone before the flush
    term_put_text(3, 3, 0, "abc");
    term_sync(3, 3);
    EXPECT_EQ(capture.take(), "");
}

// Terminal strings go out in order with the screen, in one write; the screen
// is repainted after them. At the end, after foreign output, the screen is
// left as it is and only reverse video is switched off.
TEST_F(Renderer, TerminalStringsGoInOrderAndTheScreenIsRepaintedAfterThem) {
    begin("bios 24 80");
    term_put_text(3, 3, 0, "before");
    std::uint64_t writes = term_write_calls();
    console_output_foreign("STRING");
    term_put_text(4, 4, 0, "after");
    term_sync(4, 5);
    std::string sent = capture.take();
    EXPECT_EQ(term_write_calls(), writes + 1);
    std::size_t string = sent.find("STRING");
    ASSERT_NE(string, std::string::npos);
    EXPECT_LT(sent.find("before"), string);
    EXPECT_NE(sent.find("\x1b[H\x1b[J", string), std::string::npos);
    EXPECT_NE(sent.find("before", string), std::string::npos);
    console_output_foreign("DONE");
    term_put_text(5, 5, 0, "never shown");
    term_end();
    EXPECT_EQ(capture.take(), "DONE\x1b(B\x1b[m");  // xterm's sgr0: the string may have set colours
}

TEST_F(Renderer, ModeSwitchesGoOutAtTheNextFlush) {
    begin("ansi 24 80");
    console_output_control("\x1b[?1h\x1b=");
    term_put_text(0, 0, 0, "x");
    std::string sent = capture.take();
    EXPECT_EQ(sent.find("\x1b[?1h\x1b="), 0u);
    EXPECT_NE(sent.find('x'), std::string::npos);
}

TEST_F(Renderer, TheEndLeavesReverseVideo) {
    begin("ansi 24 80");
    term_put_text(1, 1, 0, test::standout("s").c_str());
    term_end();
    std::string sent = capture.take();
    EXPECT_EQ(sent.substr(sent.size() - 6), "\x1b(B\x1b[m");
}

// ---- A terminal that refuses output, or fails ----------------------------------------------

std::string drain(int fd) {
    std::string bytes;
    char chunk[4096];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0) {
            bytes.append(chunk, std::size_t(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            return bytes;
        }
    }
}

void fill_screen(int rows, const char* word) {
    for (int row = 0; row < rows - 1; ++row) {
        std::string text;
        while (text.size() < 80) text += std::string(word) + " " + std::to_string(row) + " ";
        term_put_text(row, row, 0, text.substr(0, 80).c_str());
    }
    term_sync(rows - 1, 0);
}

TEST_F(Renderer, ATerminalThatRefusesOutputForAWhileLosesNoByte) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    int small = 4096;
    setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    begin("ansi 24 80");
    term_set_output_fd(ends[1]);
    std::string filler(4096, 'f');
    while (write(ends[1], filler.data(), filler.size()) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);  // the terminal takes nothing now
    std::string received;
    std::atomic<bool> flushed = false;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the writer meets a full socket
        while (!flushed) {
            pollfd input{ends[0], POLLIN, 0};
            if (poll(&input, 1, 20) > 0) received += drain(ends[0]);
        }
        received += drain(ends[0]);  // term_flush has returned: everything is in the socket
    });
    fill_screen(24, "refused");
    term_flush();
    flushed = true;
    reader.join();
    term_set_output_fd(capture.write_end);
    ASSERT_GE(received.size(), 4096u);
    received.erase(0, received.find_first_not_of('f'));
    VtermScreen terminal(24, 80);
    terminal.feed(received);
    EXPECT_EQ(first_difference(terminal), "");
    EXPECT_EQ(terminal.cursor(), (CursorPosition{23, 0}));
    close(ends[0]);
    close(ends[1]);
}

TEST_F(Renderer, AfterAFailedWriteTheNextFlushRepaints) {
    int master = -1, broken = -1;
    ASSERT_EQ(openpty(&master, &broken, nullptr, nullptr, nullptr), 0);
    close(master);  // writing to the terminal now fails with EIO
    begin("bios 24 80");
    VtermScreen terminal(24, 80);
    fill_screen(24, "shown");
    terminal.feed(capture.take());
    term_set_output_fd(broken);
    fill_screen(24, "lost");
    term_flush();
    term_set_output_fd(capture.write_end);
    term_flush();  // nothing new was drawn: the lost bytes are sent again, on a cleared screen
    std::string sent = capture.take();
    EXPECT_LE(sent.find("\x1b[H\x1b[J"), 5u) << printable(sent);
    terminal.feed(sent);
    EXPECT_EQ(first_difference(terminal), "");
    EXPECT_EQ(terminal.row_text_trimmed(0).substr(0, 6), "lost 0");
    close(broken);
}

}  // namespace
}  // namespace vux
