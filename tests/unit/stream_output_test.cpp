/*
 * Checks how put_text, put_char and put_line_end write to a stream, depending on whether the
 * stream is a terminal and on the global raw_console flag, and checks that format_text builds
 * whole strings. Terminal output is observed through a pseudo-terminal set to raw mode, so its
 * master side receives exactly the bytes written. File output goes to a temporary file, which is
 * rewound and read back. Each test that turns raw_console on turns it off again, because every
 * test in the process shares the flag.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "messages/messages.h"

namespace vux {
namespace {

// A pseudo-terminal whose slave side is a stdio stream: what the program
// writes arrives unchanged at the master side.
struct PtyStream {
    int master = -1;
    int slave = -1;
    std::FILE* stream = nullptr;

    PtyStream() {
        // Null arguments ask openpty for no device name, default terminal settings and no window
        // size.
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios t;
        tcgetattr(slave, &t);
        // cfmakeraw turns off output processing, so the line discipline does not turn "\n" into
        // "\r\n" itself; otherwise every expected string would contain carriage returns the code
        // under test never wrote.
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        // The FILE takes over the slave descriptor, so the fclose in the destructor closes it and
        // only master is closed by hand.
        stream = fdopen(slave, "w");
    }
    ~PtyStream() {
        std::fclose(stream);
        close(master);
    }
    std::string written() {
        // The stream is buffered, so nothing may have reached the master side before this flush.
        std::fflush(stream);
        std::string out;
        char buf[4096];
        for (;;) {
            fd_set fds;
            FD_ZERO(&fds);
            FD_SET(master, &fds);
            timeval tv{0, 50000};
            // Reading stops after 50 ms with nothing readable, so output that arrives in several
            // pieces is gathered whole; an empty result costs one such wait.
            if (select(master + 1, &fds, nullptr, nullptr, &tv) <= 0) break;
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, std::size_t(n));
        }
        return out;
    }
};

// A plain function pointer is taken, so only lambdas without captures can be passed.
std::string written_to_file(void (*write)(std::FILE*)) {
    std::FILE* f = std::tmpfile();
    write(f);
    // Reading starts at the position the writes left, so the file must be rewound first.
    std::rewind(f);
    std::string out;
    int c;
    while ((c = std::fgetc(f)) != EOF) out += char(c);
    std::fclose(f);
    return out;
}

struct LineFeedCase {
    const char* text;
    const char* on_raw_terminal;
};

// Each case gets a fresh pty and is written twice: with raw_console on, every line feed gains a
// following carriage return ("a\nb" becomes "a\n\rb"); with it off, the text arrives unchanged.
TEST(PutText, LineFeedsGetACarriageReturnOnlyOnARawTerminal) {
    const LineFeedCase cases[] = {
        {"a\nb", "a\n\rb"},
        {"\n\n", "\n\r\n\r"},
        {"end\n", "end\n\r"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const LineFeedCase& c : cases) {
        PtyStream pty;
        raw_console = true;
        put_text(pty.stream, c.text);
        EXPECT_EQ(pty.written(), c.on_raw_terminal) << c.text;

        raw_console = false;
        put_text(pty.stream, c.text);
        EXPECT_EQ(pty.written(), c.text) << "before raw mode: " << c.text;
    }
}

// Raw mode only changes what goes to terminals: a temporary file gets no carriage returns, not
// even from put_line_end.
TEST(PutText, FilesGetTheTextUnchangedEvenInRawMode) {
    raw_console = true;
    EXPECT_EQ(written_to_file([](std::FILE* f) { put_text(f, "a\nb\n"); }), "a\nb\n");
    EXPECT_EQ(written_to_file([](std::FILE* f) {
                  put_char(f, 'x');
                  put_char(f, '\n');
                  put_line_end(f);
              }),
              "x\n\n");
    raw_console = false;
}

// Text from files reaches a terminal with its control bytes made visible, and
// a file byte for byte.
TEST(PutText, ControlBytesAreShownOnATerminalAndKeptInAFile) {
    const struct {
        const char* what;
        std::string text;
        std::string on_terminal;
    } cases[] = {
        {"line feed and tab stay", "a\tb\n", "a\tb\n"},
        {"escape sequences", "\033[2J\033]0;t\007", "^[[2J^[]0;t^G"},
        {"every C0 byte", std::string("\0\x01\x1f\r", 4), "^@^A^_^M"},
        {"delete", "x\x7f", "x^?"},
        {"C1 bytes alone", "\x9b" "1m\x80", "\\2331m\\200"},
        {"UTF-8 characters whole", "caf\xc3\xa9 \xe2\x82\xac \xc2\x9b", "caf\xc3\xa9 \xe2\x82\xac \xc2\x9b"},
        {"a broken character", "\xc3\x28 \xe2\x82", "\xc3( \xe2\\202"},
        {"Latin-1 letters stay bytes", "caf\xe9", "caf\xe9"},
    };
    for (const auto& c : cases) {
        PtyStream pty;
        put_text(pty.stream, c.text);
        EXPECT_EQ(pty.written(), c.on_terminal) << c.what;
        std::FILE* f = std::tmpfile();
        put_text(f, c.text);
        std::rewind(f);
        // The buffer is one byte longer than the text, so an extra byte written to the file shows
        // up as a longer result instead of being cut off.
        std::string out(c.text.size() + 1, '\0');
        out.resize(std::fread(out.data(), 1, out.size(), f));
        std::fclose(f);
        EXPECT_EQ(out, c.text) << c.what;
    }
}

// The line feed written with put_char also gets a carriage return, as does the one from
// put_line_end, which gives "q\n\r\n\r".
TEST(PutLineEnd, AddsCarriageReturnOnRawTerminal) {
    PtyStream pty;
    raw_console = true;
    put_char(pty.stream, 'q');
    put_char(pty.stream, '\n');
    put_line_end(pty.stream);
    EXPECT_EQ(pty.written(), "q\n\r\n\r");
    raw_console = false;
}

TEST(FormatText, FormatsEveryKindWithoutCutting) {
    // 5000 characters checks that the result is not cut at some fixed buffer size.
    const std::string long_text(5000, 'L');
    EXPECT_EQ(format_text("*** Usage: %s\n", "prog"), "*** Usage: prog\n");
    EXPECT_EQ(format_text("\\%03o", 255), "\\377");
    EXPECT_EQ(format_text("%dx%d", 24, 75), "24x75");
    EXPECT_EQ(format_text("%s", ""), "");
    EXPECT_EQ(format_text("<%s>", long_text.c_str()), "<" + long_text + ">");
}

}  // namespace
}  // namespace vux
