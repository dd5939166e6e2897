// Screen output: the choice of screen kind and size, the bytes each drawing
// operation sends in ANSI and BIOS mode, and a property check that a terminal
// emulator fed with those bytes shows exactly what the screen copy holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/terminal_capture.h"
#include "support/vterm_screen.h"
#include "terminal/terminal.h"

namespace vux {
namespace {

using test::CursorPosition;
using test::TerminalCapture;
using test::VtermScreen;
using test::first_difference;

void set_screen_variable(const char* value) {
    if (value == nullptr) {
        unsetenv("SCREEN");
    } else {
        setenv("SCREEN", value, 1);
    }
}

class TerminalOutput : public ::testing::Test {
protected:
    TerminalCapture capture;
    int16_t rows = 0;
    int16_t columns = 0;

    int start(const char* screen) {
        capture.take();  // whatever an earlier end sent
        set_screen_variable(screen);
        term_reset_for_tests();
        return term_start(rows, columns);
    }
    void begin(const char* screen) { ASSERT_EQ(start(screen), start_ok) << screen; }

    std::string put(int first, int last, int indent, const std::string& text) {
        term_put_text(first, last, indent, text.c_str());
        return capture.take();
    }
    std::string scroll(int first, int last, int count) {
        term_scroll(first, last, count);
        return capture.take();
    }

    void TearDown() override {
        if (term_started()) term_end();
        capture.take();
        term_reset_for_tests();
        unsetenv("SCREEN");
    }
};

// ---- Kind and size ------------------------------------------------------------------------

TEST_F(TerminalOutput, ScreenVariableChoosesKindAndSize) {
    constexpr int from_video = -1;
    struct Case {
        const char* value;
        int code;
        ScreenKind kind = ScreenKind::bios;
        int rows = 0, columns = 0;
    };
    const Case cases[] = {
        {nullptr, start_ok, ScreenKind::bios, from_video, from_video},
        {"", start_ok, ScreenKind::bios, from_video, from_video},
        {" \t ", start_ok, ScreenKind::bios, from_video, from_video},
        {"bios", start_ok, ScreenKind::bios, from_video, from_video},
        {"bios25", start_ok, ScreenKind::bios, 25, from_video},
        {"b 50 132", start_ok, ScreenKind::bios, 50, 132},
        {"BIOS 30", start_ok, ScreenKind::bios, 30, from_video},
        {"B", start_ok, ScreenKind::bios, from_video, from_video},
        {"ansi", start_ok, ScreenKind::ansi, 25, 80},
        {"a", start_ok, ScreenKind::ansi, 25, 80},
        {"ans", start_ok, ScreenKind::ansi, 25, 80},
        {"an 30", start_ok, ScreenKind::ansi, 30, 80},
        {"ANSI 43", start_ok, ScreenKind::ansi, 43, 80},
        {"ansi 0 90", start_ok, ScreenKind::ansi, 25, 90},
        {"ansi 0 0", start_ok, ScreenKind::ansi, 25, 80},
        {"\tansi\t24 80 ", start_ok, ScreenKind::ansi, 24, 80},
        {"ansi 32767 2", start_ok, ScreenKind::ansi, 32767, 2},
        {"ansix", start_bad_screen},
        {"Ansi", start_bad_screen},
        {"Bios", start_bad_screen},
        {"25 80", start_bad_screen},
        {"ansi 25x80", start_bad_screen},
        {"bios 25 80 x", start_bad_screen},
        {"ansi 25 80 90", start_bad_screen},
        {"vt100", start_bad_screen},
        {"ansi 100000 100000", start_no_memory},
        {"ansi 24 32768", start_no_memory},
        {"bios 99999999999999999999999 80", start_no_memory},
    };
    const VideoSize video = video_screen_size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
        ASSERT_EQ(start(c.value), c.code);
        EXPECT_EQ(term_started(), c.code == start_ok);
        if (c.code != start_ok) continue;
        EXPECT_EQ(screen_model.kind, c.kind);
        EXPECT_EQ(rows, c.rows == from_video ? video.rows : c.rows);
        EXPECT_EQ(columns, c.columns == from_video ? video.columns : c.columns);
        EXPECT_EQ(rows, screen_rows());
        EXPECT_EQ(columns, screen_columns());
        term_end();
    }
}

TEST_F(TerminalOutput, FailedSettlingIsRetriedButSizeIsKeptOnceSettled) {
    EXPECT_EQ(start("ansix"), start_bad_screen);
    set_screen_variable("ansi 30");
    ASSERT_EQ(term_start(rows, columns), start_ok);  // settled now, from the new value
    EXPECT_EQ(rows, 30);

    int16_t other_rows = 0, other_columns = 0;
    EXPECT_EQ(term_start(other_rows, other_columns), start_already_started);
    EXPECT_EQ(other_rows, 0);
    term_end();

    EXPECT_EQ(start("ansi 100000 80"), start_no_memory);
    set_screen_variable("ansi");
    EXPECT_EQ(term_start(rows, columns), start_no_memory);  // the size was settled
    EXPECT_FALSE(term_started());
}

TEST_F(TerminalOutput, RestartResetsTheCopyButNotTheScreen) {
    begin("ansi");
    put(3, 3, 0, "abcd");
    term_end();
    EXPECT_EQ(capture.take(), "");  // standout was normal: nothing to switch off
    ASSERT_EQ(term_start(rows, columns), start_ok);
    EXPECT_EQ(screen_copy_cell(3, 0), ' ');
    EXPECT_EQ(put(3, 3, 0, "abcd"), "\x1b[4;1H\x1b[0mabcd");  // cursor and standout unknown
}

// ---- Difference drawing, byte for byte ---------------------------------------------------

TEST_F(TerminalOutput, SendsOnlyWhatDiffersFromTheCopy) {
    struct Step {
        std::string text;
        std::string ansi, bios;
        int length;
    };
    const Step steps[] = {
        {"abcd", "\x1b[4;1H\x1b[0mabcd", "\x1b[4;1H\x1b[0mabcd", 4},
        {"abcd", "", "", 4},
        {"abcX", "\x1b[4;4HX", "\x1b[4;4HX", 4},
        {"ab", "\x1b[4;3H\x1b[K", "\x1b[4;3H  ", 2},
        {test::standout("ab"), "\x1b[4;1H\x1b[7mab", "\x1b[4;1H\x1b[7mab", 2},
        {"abcd", "\x1b[4;1H\x1b[0mabcd", "\x1b[4;1H\x1b[0mabcd", 4},
        {"ab" + test::standout("cd"), "\x1b[4;3H\x1b[7mcd", "\x1b[4;3H\x1b[7mcd", 4},
        {"", "\x1b[4;1H\x1b[0m\x1b[K", "\x1b[4;1H\x1b[0m    ", 0},
    };
    for (const char* screen : {"ansi", "bios 25 80"}) {
        SCOPED_TRACE(screen);
        begin(screen);
        bool ansi = screen_model.kind == ScreenKind::ansi;
        for (const Step& step : steps) {
            EXPECT_EQ(put(3, 3, 0, step.text), ansi ? step.ansi : step.bios) << step.text;
            EXPECT_EQ(screen_model.row_lengths[3], step.length) << step.text;
        }
        term_end();
    }
}

TEST_F(TerminalOutput, BottomRightCellIsNeverWritten) {
    for (const char* screen : {"ansi", "bios 25 80"}) {
        SCOPED_TRACE(screen);
        begin(screen);
        EXPECT_EQ(put(24, 24, 0, std::string(80, 'x')), "\x1b[25;1H\x1b[0m" + std::string(79, 'x'));
        EXPECT_EQ(screen_model.row_lengths[24], 79);
        put(0, 24, 0, std::string(2100, 'y'));
        EXPECT_EQ(screen_model.row_lengths[23], 80);
        EXPECT_EQ(screen_model.row_lengths[24], 79);
        EXPECT_EQ(screen_copy_cell(24, 78), 'y');
        EXPECT_EQ(screen_copy_cell(24, 79), ' ');
        term_end();
    }
}

TEST_F(TerminalOutput, TextBeyondItsRangeIsDropped) {
    begin("ansi");
    put(5, 6, 0, std::string(300, 'z'));
    EXPECT_EQ(screen_model.row_lengths[5], 80);
    EXPECT_EQ(screen_model.row_lengths[6], 80);
    EXPECT_EQ(screen_model.row_lengths[7], 0);
}

TEST_F(TerminalOutput, IndentOfMoreThanARowStartsOnALaterRow) {
    begin("ansi");
    EXPECT_EQ(put(2, 2, 85, "hello"), "");  // a single row has no room at 85
    EXPECT_EQ(put(2, 3, 85, "hello"), "\x1b[4;6H\x1b[0mhello");
    EXPECT_EQ(screen_model.row_lengths[2], 0);
    EXPECT_EQ(screen_model.row_lengths[3], 10);
    EXPECT_EQ(screen_copy_cell(3, 4), ' ');
    EXPECT_EQ(screen_copy_cell(3, 5), 'h');
}

TEST_F(TerminalOutput, EmptyTextBlanksTheRangeFromTheIndentOn) {
    begin("ansi");
    put(5, 5, 0, "abcdefgh");
    put(6, 6, 0, "zzz");
    EXPECT_EQ(put(5, 5, 3, ""), "\x1b[6;4H\x1b[K");
    EXPECT_EQ(screen_model.row_lengths[5], 3);
    EXPECT_EQ(screen_model.row_lengths[6], 3);
    // Over several rows the rest of the range goes too; rows already empty cost nothing.
    put(8, 8, 0, "abc");
    EXPECT_EQ(put(5, 8, 1, ""), "\x1b[6;2H\x1b[K\x1b[7;1H\x1b[K\x1b[9;1H\x1b[K");
}

TEST_F(TerminalOutput, ClearingTheWholeAnsiScreenAlwaysSendsClearScreen) {
    begin("ansi");
    EXPECT_EQ(scroll(0, 24, 25), "\x1b[0m\x1b[1;1H\x1b[2J");
    put(24, 24, 0, "bottom");
    put(0, 0, 0, test::standout("top"));
    EXPECT_EQ(scroll(0, 24, 30), "\x1b[0m\x1b[1;1H\x1b[2J");
    for (int row = 0; row < 25; ++row) EXPECT_EQ(screen_model.row_lengths[row], 0) << row;
}

TEST_F(TerminalOutput, AnsiScrollFromTheTopUsesLineFeeds) {
    begin("ansi");
    VtermScreen terminal(25, 80);
    for (auto [row, text] : {std::pair{0, "first"}, {19, "nineteen"}, {20, "alpha"},
                             {21, "alpine"}, {23, "beta"}, {24, "bet"}}) {
        term_put_text(row, row, 0, text);
    }
    terminal.feed(capture.take());

    std::string sent = scroll(0, 19, 1);
    EXPECT_EQ(sent,
              "\x1b[25;1H\n"              // the whole screen moves up
              "bet"                       // row 24 from row 23, cursor already there
              "\x1b[24;4Ha"               // row 23: "bet" becomes "beta"
              "\x1b[23;1H\x1b[K"          // row 22 is empty again
              "\x1b[22;1Halpine"          // row 21
              "\x1b[21;4Hha\x1b[K"        // row 20: "alpine" becomes "alpha"
              "\x1b[20;1H\x1b[K");        // row 19, freed by the scroll
    terminal.feed(sent);
    EXPECT_EQ(first_difference(terminal), "");
    EXPECT_EQ(terminal.row_text_trimmed(18), "nineteen");
    EXPECT_EQ(terminal.row_text_trimmed(20), "alpha");
}

TEST_F(TerminalOutput, ScrollCountDecidesWhatHappens) {
    begin("ansi");
    EXPECT_EQ(scroll(0, 10, 0), "");  // not even standout, which is still unknown
    EXPECT_EQ(scroll(0, 10, -2), "");
    EXPECT_EQ(scroll(30, 40, 1), "");
    put(3, 3, 0, "three");
    put(5, 5, 0, "five");
    EXPECT_EQ(scroll(3, 5, 3), "\x1b[4;1H\x1b[K\x1b[6;1H\x1b[K");  // clears instead
    put(10, 10, 0, "ten");
    put(11, 11, 0, "eleven");
    EXPECT_EQ(scroll(10, 11, 1), "\x1b[11;1Heleven\x1b[12;1H\x1b[K");
}

TEST_F(TerminalOutput, BiosModeScrollsAndBlanksThroughTheVideoServices) {
    begin("bios 25 80");
    EXPECT_EQ(scroll(5, 10, 2), "\x1b[0m\x1b[6;11r\x1b[11;1H\n\n\x1b[r");
    put(3, 3, 0, test::standout("abc"));
    put(5, 5, 0, "abc");
    put(3, 3, 0, test::standout("abd"));  // leaves the terminal in reverse video
    // Blanks are never reverse: row 4 is already empty, row 5 is blanked.
    EXPECT_EQ(put(4, 5, 0, ""), "\x1b[0m\x1b[6;1H\x1b[K");
    // Within a row the blanks are written as characters.
    EXPECT_EQ(put(3, 3, 1, ""), "\x1b[4;2H  ");
    EXPECT_EQ(put(20, 24, 0, ""), "\x1b[22;1H\x1b[J");  // row 20 itself is empty
    put(2, 2, 0, test::standout("x"));
    EXPECT_EQ(scroll(0, 24, 25), "\x1b[0m\x1b[2J");
}

TEST_F(TerminalOutput, FilledRowContinuesOnTheNextRow) {
    const std::string row = std::string(80, 'x');
    struct Case {
        const char* screen;
        std::string expected;
    };
    const Case cases[] = {
        {"ansi", "\x1b[3;1H\x1b[0m" + row + "yz"},
        {"bios 25 80", "\x1b[3;1H\x1b[0m" + row + "\x1b[4;1Hyz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        begin(c.screen);
        EXPECT_EQ(put(2, 3, 0, row + "yz"), c.expected);
        term_end();
    }
}

// A VT terminal keeps the cursor on the last column of a filled row until the next
// character; a clear, a line feed or a visible cursor there would be on the wrong row.
TEST_F(TerminalOutput, AfterAFilledRowTheTerminalCursorIsOnTheNextRow) {
    for (const char* screen : {"ansi 24 80", "bios 24 80"}) {
        SCOPED_TRACE(screen);
        begin(screen);
        VtermScreen terminal(24, 80);
        term_put_text(3, 3, 0, "old text");
        term_put_text(2, 3, 0, std::string(80, 'x').c_str());
        terminal.feed(capture.take());
        EXPECT_EQ(first_difference(terminal), "");
        EXPECT_EQ(terminal.cell_char(2, 79), 'x');
        EXPECT_EQ(terminal.row_text_trimmed(3), "");

        term_put_text(10, 10, 0, std::string(80, 's').c_str());
        term_sync(11, 0);
        terminal.feed(capture.take());
        EXPECT_EQ(terminal.cursor(), (CursorPosition{11, 0}));

        term_put_text(22, 22, 0, std::string(80, 'q').c_str());
        term_scroll(0, 23, 1);
        term_sync(23, 0);
        terminal.feed(capture.take());
        EXPECT_EQ(first_difference(terminal), "");
        EXPECT_EQ(terminal.cursor(), (CursorPosition{23, 0}));
        term_end();
    }
}

TEST_F(TerminalOutput, SyncMovesTheCursorOnlyOnTheScreenAndAlwaysFlushes) {
    begin("ansi");
    term_bell();
    for (auto [row, column] : {std::pair{25, 0}, {-1, 0}, {0, 80}, {0, -1}}) {
        term_sync(row, column);
    }
    EXPECT_EQ(capture.take(), "\a");
    term_sync(2, 3);
    EXPECT_EQ(capture.take(), "\x1b[3;4H");
    term_sync(2, 3);
    EXPECT_EQ(capture.take(), "");
}

TEST_F(TerminalOutput, EndSwitchesStandoutOffAndGivesTheTerminalItsColoursBack) {
    struct Case {
        const char* screen;
        std::string text;
        std::string at_end;
    };
    const Case cases[] = {
        {"ansi", test::standout("s"), "\x1b[0m"},
        {"ansi", "n", ""},
        {"ansi", "", "\x1b[0m"},  // standout never determined
        {"bios 25 80", test::standout("s"), "\x1b[0m"},
        {"bios 25 80", "n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.screen) + " / " + c.text);
        begin(c.screen);
        if (!c.text.empty()) put(1, 1, 0, c.text);
        term_end();
        EXPECT_EQ(capture.take(), c.at_end);
        EXPECT_FALSE(term_started());
    }
}

TEST_F(TerminalOutput, BellInBothKinds) {
    for (const char* screen : {"ansi", "bios 25 80"}) {
        begin(screen);
        term_bell();
        EXPECT_EQ(capture.take(), "\a") << screen;
        term_end();
    }
}

TEST_F(TerminalOutput, OneWriteCallPerFlush) {
    begin("ansi 50 132");
    std::uint64_t before = term_write_calls();
    term_flush();
    EXPECT_EQ(term_write_calls(), before);  // nothing to send
    put(0, 49, 0, std::string(132 * 50, 'w'));
    EXPECT_EQ(term_write_calls(), before + 1);
}

// ---- Property: the emulator shows what the copy holds -------------------------------------

struct Operations {
    std::mt19937 random;
    int rows, columns;
    std::string last_text;

    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

    // Now and then the same text again, so that it meets itself on the screen.
    std::string text(int max_length) {
        if (between(0, 4) == 0) return last_text;
        std::string result = test::random_screen_text(random, max_length);
        last_text = result;
        return result;
    }
};

TEST_F(TerminalOutput, EmulatorScreenEqualsTheCopyAfterRandomDrawing) {
    constexpr int steps = 2500;
    struct Size {
        int rows, columns;
    };
    for (const char* kind : {"ansi", "bios"}) {
        for (Size size : {Size{24, 80}, Size{24, 75}, Size{50, 132}}) {
            std::string screen = std::string(kind) + " " + std::to_string(size.rows) + " " +
                                 std::to_string(size.columns);
            SCOPED_TRACE(screen);
            begin(screen.c_str());
            VtermScreen terminal(size.rows, size.columns);
            Operations next{std::mt19937(20240601), size.rows, size.columns, ""};
            for (int step = 0; step < steps; ++step) {
                int choice = next.between(0, 99);
                std::string done;
                if (choice < 70) {
                    int first = next.between(-2, size.rows + 1);
                    int last = first + next.between(-1, 4);
                    int indent = next.between(-2, 2 * size.columns + 5);
                    std::string text = next.text((last - first + 2) * size.columns);
                    term_put_text(first, last, indent, text.c_str());
                    done = "put " + std::to_string(first) + ".." + std::to_string(last) +
                           " at " + std::to_string(indent) + ", " + std::to_string(text.size()) +
                           " bytes";
                } else if (choice < 88) {
                    int first = next.between(-2, size.rows);
                    int last = first + next.between(0, size.rows);
                    int count = next.between(0, 5) == 0 ? next.between(-1, size.rows + 2)
                                                        : next.between(1, 3);
                    term_scroll(first, last, count);
                    done = "scroll " + std::to_string(first) + ".." + std::to_string(last) +
                           " by " + std::to_string(count);
                } else if (choice < 98) {
                    int row = next.between(0, size.rows - 1);
                    int column = next.between(0, size.columns - 1);
                    term_sync(row, column);
                    terminal.feed(capture.take());
                    ASSERT_EQ(terminal.cursor(), (CursorPosition{row, column}))
                        << "step " << step;
                    continue;
                } else {
                    term_bell();
                    done = "bell";
                }
                terminal.feed(capture.take());
                ASSERT_EQ(first_difference(terminal), "") << "step " << step << ": " << done;
            }
            term_end();
        }
    }
}

// ---- Figures --------------------------------------------------------------------------------

TEST_F(TerminalOutput, FiguresForAFullScreen) {
    std::vector<std::string> lines;
    for (int row = 0; row < 24; ++row) {
        std::string line;
        while (line.size() < 80) line += "row " + std::to_string(row) + " of text; ";
        lines.push_back(line.substr(0, 80));
    }
    for (const char* screen : {"ansi 24 80", "bios 24 80"}) {
        begin(screen);
        term_scroll(0, 23, 24);
        capture.take();
        std::uint64_t calls = term_write_calls();
        for (int row = 0; row < 24; ++row) term_put_text(row, row, 0, lines[row].c_str());
        std::size_t first = capture.take().size();
        std::uint64_t calls_per_flush = term_write_calls() - calls;
        for (int row = 0; row < 24; ++row) term_put_text(row, row, 0, lines[row].c_str());
        std::size_t again = capture.take().size();
        std::printf("[figures] %s: %zu bytes to draw a full screen from a cleared one, "
                    "%zu bytes to draw it again, %llu write call(s) per flush\n",
                    screen, first, again, static_cast<unsigned long long>(calls_per_flush));
        EXPECT_EQ(again, 0u);
        EXPECT_EQ(calls_per_flush, 1u);
        EXPECT_LT(first, 1919u + 24u * 8u);  // the characters, and at most a move per row
        term_end();
    }
}

}  // namespace
}  // namespace vux
