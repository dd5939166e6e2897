// The screen image: while the output is a terminal, a flush sends only what
// differs from what the terminal shows. Byte checks of its main cases, and a
// property check that a terminal emulator fed with what it sends shows the
// screen copy, under random drawing with flushes at random moments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "support/terminal_capture.h"
#include "messages/messages.h"
#include "support/vterm_screen.h"
#include "terminal/terminal.h"

namespace vux {
namespace {

using test::CursorPosition;
using test::TerminalCapture;
using test::VtermScreen;
using test::first_difference;

class ScreenImage : public ::testing::Test {
protected:
    TerminalCapture capture;

    // Started with the image on, as on a terminal, and the screen cleared once.
    void begin(const char* screen, bool cleared = true) {
        capture.take();
        setenv("SCREEN", screen, 1);
        term_reset_for_tests();
        int16_t rows = 0, columns = 0;
        ASSERT_EQ(term_start(rows, columns), start_ok);
        console_image_begin(rows, columns, true);
        if (cleared) term_scroll(0, rows - 1, rows);
        capture.take();
    }
    std::string put(int row, int indent, const std::string& text) {
        term_put_text(row, row, indent, text.c_str());
        return capture.take();
    }

    void TearDown() override {
        if (term_started()) term_end();
        capture.take();
        term_reset_for_tests();
        unsetenv("SCREEN");
    }
};

TEST_F(ScreenImage, OffWhenTheOutputIsNoTerminal) {
    setenv("SCREEN", "ansi", 1);
    term_reset_for_tests();
    int16_t rows = 0, columns = 0;
    ASSERT_EQ(term_start(rows, columns), start_ok);
    EXPECT_FALSE(console_image_enabled());  // the capture is a pipe: bytes go as drawn
}

TEST_F(ScreenImage, BeforeTheFirstWholeClearBytesGoAsDrawn) {
    for (const char* screen : {"ansi 24 80", "bios 24 80"}) {
        SCOPED_TRACE(screen);
        begin(screen, false);
        EXPECT_EQ(put(3, 0, "abcd"), "\x1b[4;1H\x1b[0mabcd");
        EXPECT_EQ(put(3, 0, "ab"), screen[0] == 'a' ? "\x1b[4;3H\x1b[K" : "\x1b[4;3H  ");
        term_scroll(0, 23, 24);
        EXPECT_EQ(capture.take(), screen[0] == 'a' ? "\x1b[1;1H\x1b[2J" : "\x1b[2J");
        term_end();
    }
}

// What is drawn and undone between two flushes never goes out; what is drawn
// again over the same cells goes out once. Each case starts from row 2 showing
// "prompt: " with the cursor after it, and ends with the cursor where it says.
TEST_F(ScreenImage, SendsOnlyTheDifferenceAtTheFlush) {
    struct Case {
        const char* what;
        void (*draw)();
        CursorPosition cursor;
        std::string sent;
    };
    const Case cases[] = {
        {"text written then cleared", [] { term_put_text(5, 5, 0, "typed"); term_put_text(5, 5, 0, ""); },
         {2, 8}, ""},
        {"a row cleared and the same text again",
         [] { term_put_text(2, 2, 0, ""); term_put_text(2, 2, 0, "prompt: "); }, {2, 8}, ""},
        {"one letter changes", [] { term_put_text(2, 2, 0, "prompX: "); }, {2, 8}, "\x1b[3DX: "},
        {"blanks after the text are not sent", [] { term_put_text(7, 7, 0, "ab      "); }, {2, 8},
         "\x1b" "7\x1b[8Hab\x1b" "8"},
        {"the end of a row goes, and the empty rows below", [] { term_put_text(2, 2, 0, "pr"); }, {2, 2},
         "\x1b[6D\x1b[J"},
        {"one character less is one blank", [] { term_put_text(2, 2, 0, "prompt"); }, {2, 6}, "\x1b[2D \b"},
        {"reverse video where it starts and ends",
         [] { term_put_text(2, 2, 0, ("pr" + test::standout("om") + "pt: ").c_str()); }, {2, 8},
         "\x1b[6D\x1b[7mom\x1b[4C\x1b[0m"},
        {"rows below blank at once", [] { term_put_text(2, 23, 0, ""); }, {2, 0}, "\r\x1b[J"},
        {"a row blank, one below not", [] { term_put_text(2, 23, 0, ""); term_put_text(9, 9, 0, "x"); },
         {9, 1}, "\r\x1b[K\x1b[10Hx"},
    };
    for (const char* screen : {"ansi 24 80", "bios 24 80"}) {
        SCOPED_TRACE(screen);
        begin(screen);
        for (const Case& c : cases) {
            term_put_text(2, 23, 0, "");
            put(2, 0, "prompt: ");
            term_sync(2, 8);
            capture.take();
            c.draw();
            term_sync(c.cursor.row, c.cursor.column);
            EXPECT_EQ(capture.take(), c.sent) << c.what;
        }
        term_end();
    }
}

TEST_F(ScreenImage, CursorGoesBackBySavingItWhenThatIsShorter) {
    begin("ansi 24 80");
    put(16, 0, "Enter operation: ");
    term_sync(16, 17);
    capture.take();
    term_put_text(9, 9, 40, "[delete]");
    term_sync(16, 17);
    EXPECT_EQ(capture.take(), "\x1b" "7\x1b[10;41H[delete]\x1b" "8");
    term_put_text(16, 16, 17, "w");
    term_sync(16, 18);
    EXPECT_EQ(capture.take(), "w");  // an echo: the cursor is there already
}

// Scrolls go out as scrolls, several of one region as one with several line feeds.
TEST_F(ScreenImage, ScrollsOfOneRegionGoOutTogether) {
    begin("bios 24 80");
    for (int row = 16; row <= 22; ++row) put(row, 0, "line " + std::to_string(row));
    term_scroll(16, 23, 1);
    term_put_text(22, 22, 0, "new 1");
    term_scroll(16, 23, 1);
    term_put_text(22, 22, 0, "new 2");
    EXPECT_EQ(capture.take(), "\x1b[17;24r\x1b[24H\n\n\x1b[r\x1b[22Hnew 1\x1b[23Hnew 2");
    begin("ansi 24 80");
    put(3, 0, "top");
    term_scroll(0, 23, 2);  // the whole screen: line feeds on the bottom row
    EXPECT_EQ(capture.take(), "\x1b[24H\n\n");
}

// A terminal string goes out where it was issued, in the same write; the image
// is unknown afterwards, so bytes go as drawn until the screen is cleared. In
// BIOS mode the video services no longer trust the cursor and the attribute.
TEST_F(ScreenImage, TerminalStringsGoOutAsTheyAre) {
    struct Case {
        const char* screen;
        std::string with_string, clear, after_clear;
    };
    const Case cases[] = {
        {"ansi 24 80", "\bX\x1b[44m\n\r\x1b[5;1Hd", "\x1b[1;1H\x1b[0m\x1b[2J", "\x1b[5Hd"},
        {"bios 24 80", "\bX\x1b[44m\n\r\x1b[5;1H\x1b[0md", "\x1b[2J", "\rd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        begin(c.screen);
        put(3, 0, "abc");
        std::uint64_t writes = term_write_calls();
        term_put_text(3, 3, 0, "abX");
        console_output_foreign("\x1b[44m\n\r");
        term_put_text(4, 4, 0, "d");
        term_flush();
        EXPECT_EQ(term_write_calls(), writes + 1);
        EXPECT_EQ(capture.take(), c.with_string);
        term_scroll(0, 23, 24);
        EXPECT_EQ(capture.take(), c.clear);  // in the terminal's own colours
        EXPECT_EQ(put(4, 0, "d"), c.after_clear);  // known again
        term_end();
    }
}

// A message on standard error or standard output may land on the screen.
TEST_F(ScreenImage, StreamOutputMakesTheScreenUnknown) {
    begin("ansi 24 80");
    put(3, 0, "abc");
    EXPECT_EQ(put(3, 0, "abd"), "\bd");
    put_text(stderr, "");  // what comes before a message
    EXPECT_EQ(put(3, 0, "abX"), "\x1b[4;3HX");  // as drawn, with a full address
}

// ---- Property: the emulator shows what the copy holds -----------------------------------

struct Random {
    std::mt19937 engine;
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine); }
    std::string text(int max_length) {
        return test::random_screen_text(engine, max_length);
    }
};

TEST_F(ScreenImage, EmulatorShowsTheCopyWhateverIsDrawnBetweenFlushes) {
    constexpr int steps = 3000;
    struct Size {
        int rows, columns;
    };
    for (const char* kind : {"ansi", "bios"}) {
        for (auto [size, seed] : {std::pair{Size{24, 80}, 20240602u}, {Size{25, 75}, 7u}, {Size{24, 80}, 99u}}) {
            std::string screen = std::string(kind) + " " + std::to_string(size.rows) + " " +
                                 std::to_string(size.columns);
            SCOPED_TRACE(screen + ", seed " + std::to_string(seed));
            begin(screen.c_str());
            VtermScreen terminal(size.rows, size.columns);
            Random next{std::mt19937(seed)};
            std::string done;
            for (int step = 0; step < steps; ++step) {
                int choice = next.between(0, 99);
                if (choice < 60) {
                    int first = next.between(0, size.rows - 1);
                    int last = first + next.between(0, 3);
                    int indent = next.between(0, size.columns + 5);
                    term_put_text(first, last, indent, next.text((last - first + 1) * size.columns).c_str());
                    done += " put " + std::to_string(first);
                } else if (choice < 75) {
                    int first = next.between(0, size.rows - 2);
                    term_scroll(first, next.between(first, size.rows - 1), next.between(1, 3));
                    done += " scroll " + std::to_string(first);
                } else if (choice < 77) {
                    console_output_foreign("\x1b[?25h");  // changes nothing the copy knows
                    term_scroll(0, size.rows - 1, size.rows);
                    done += " string and clear";
                } else if (choice < 79) {
                    term_bell();
                } else {
                    int row = next.between(0, size.rows - 1);
                    int column = next.between(0, size.columns - 1);
                    term_sync(row, column);
                    if (next.between(0, 2) > 0) continue;  // often several updates in one flush
                    terminal.feed(capture.take());
                    ASSERT_EQ(first_difference(terminal), "") << "step " << step << ":" << done;
                    ASSERT_EQ(terminal.cursor(), (CursorPosition{row, column})) << "step " << step << ":" << done;
                    done.clear();
                }
            }
            term_end();
        }
    }
}

}  // namespace
}  // namespace vux
