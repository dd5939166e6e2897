// The screen copy: the choice of screen kind and size, and what each drawing
// operation makes the screen show. What reaches the terminal is checked by the
// renderer's tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/terminal_capture.h"
#include "support/vterm_screen.h"
#include "terminal/terminal.h"
#include "terminal/testing.h"

namespace vux {
namespace {

using test::TerminalCapture;

// A null value removes SCREEN instead of setting it empty, so the unset case and the "" case in
// the kind-and-size table stay distinct.
void set_screen_variable(const char* value) {
    if (value == nullptr) {
        unsetenv("SCREEN");
    } else {
        setenv("SCREEN", value, 1);
    }
}

// A row of the copy, without its standout bits or trailing blanks.
std::string copy_row(int row) {
    std::string text;
    for (int column = 0; column < screen_columns(); ++column) text += screen_copy_cell(row, column);
    // On an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text
    // is erased and cleared rows compare equal to "".
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Each test starts the terminal under a chosen SCREEN value; rows and columns receive the size
// that term_start settles.
class ScreenCopy : public ::testing::Test {
protected:
    TerminalCapture capture;
    int rows = 0;
    int columns = 0;

    int start(const char* screen) {
        capture.take();  // whatever an earlier end sent
        set_screen_variable(screen);
        // The reset comes after SCREEN is set, so the following term_start reads the new value
        // rather than a size settled by an earlier test.
        term_reset_for_tests();
        return term_start(rows, columns);
    }
    void begin(const char* screen) { ASSERT_EQ(start(screen), start_ok) << screen; }

    // The terminal is ended before the capture is drained, so the bytes term_end sends don't reach
    // the next test; SCREEN is unset so no setting carries over.
    void TearDown() override {
        if (term_started()) term_end();
        capture.take();
        term_reset_for_tests();
        unsetenv("SCREEN");
    }
};

// ---- Kind and size ------------------------------------------------------------------------

TEST_F(ScreenCopy, ScreenVariableChoosesKindAndSize) {
    // Marks a dimension expected from video_screen_size() rather than from SCREEN; failing cases
    // leave kind and sizes at their defaults, which are never read.
    constexpr int from_video = -1;
    struct Case {
        const char* value;
        int code;
        ScreenKind kind = ScreenKind::bios;
        int rows = 0, columns = 0;
    };
    // Kind names match as whole lowercase or uppercase prefixes ("a", "ans", "BIOS" pass; "Ansi",
    // "ansix" fail), a 0 takes the default, and 32767 is accepted while 32768 is out of range.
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
        {"ansi 100000 100000", start_screen_out_of_range},
        {"ansi 24 32768", start_screen_out_of_range},
        {"bios 99999999999999999999999 80", start_screen_out_of_range},
    };
    const VideoSize video = video_screen_size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
        // A wrong code stops the loop, since every later check assumes the start went as listed.
        ASSERT_EQ(start(c.value), c.code);
        EXPECT_EQ(term_started(), c.code == start_ok);
        if (c.code != start_ok) continue;
        EXPECT_EQ(screen_kind(), c.kind);
        EXPECT_EQ(rows, c.rows == from_video ? video.rows : c.rows);
        EXPECT_EQ(columns, c.columns == from_video ? video.columns : c.columns);
        EXPECT_EQ(rows, screen_rows());
        EXPECT_EQ(columns, screen_columns());
        // Each started case is ended, or the next start would be refused with
        // start_already_started.
        term_end();
    }
}

TEST_F(ScreenCopy, FailedSettlingIsRetriedButSizeIsKeptOnceSettled) {
    EXPECT_EQ(start("ansix"), start_bad_screen);
    set_screen_variable("ansi 30");
    // The failed start settled nothing, so this start reads SCREEN again without a reset.
    ASSERT_EQ(term_start(rows, columns), start_ok);  // settled now, from the new value
    EXPECT_EQ(rows, 30);

    int other_rows = 0, other_columns = 0;
    // A start while started is refused and writes nothing to its outputs, which is why other_rows
    // stays 0.
    EXPECT_EQ(term_start(other_rows, other_columns), start_already_started);
    EXPECT_EQ(other_rows, 0);
    term_end();

    // An out-of-range size settles nothing either, so "ansi" is read afresh.
    EXPECT_EQ(start("ansi 100000 80"), start_screen_out_of_range);
    set_screen_variable("ansi");
    ASSERT_EQ(term_start(rows, columns), start_ok);  // settled afresh
    EXPECT_EQ(rows, 25);
    term_end();
}

TEST_F(ScreenCopy, RestartBlanksTheCopy) {
    begin("ansi");
    term_put_text(3, 3, 0, "abcd");
    // Placing the cursor here lets the false result below show that a restart forgets it.
    term_sync(3, 4);
    term_end();
    ASSERT_EQ(term_start(rows, columns), start_ok);
    EXPECT_EQ(copy_row(3), "");
    int row = 0, column = 0;
    EXPECT_FALSE(screen_copy_cursor(row, column));
}

// ---- Drawing operations -------------------------------------------------------------------

TEST_F(ScreenCopy, TextReplacesTheRestOfItsRowAndClearsTheRangeAfterIt) {
    begin("ansi");
    term_put_text(3, 3, 0, "abcdefgh");
    // Indent 2 keeps "ab", writes "XY" at columns 2 and 3 and clears "efgh".
    term_put_text(3, 3, 2, "XY");
    EXPECT_EQ(copy_row(3), "abXY");  // the row held more: its end is cleared
    term_put_text(3, 3, 6, "z");
    EXPECT_EQ(copy_row(3), "abXY  z");  // cells up to the indent stay
    // The standout bits sit on the cells; copy_row strips them, so only the letters compare.
    term_put_text(3, 3, 0, test::standout("ab").c_str());
    EXPECT_TRUE(screen_copy_standout(3, 0));
    EXPECT_EQ(copy_row(3), "ab");
    // Over several rows the text wraps at the right edge, and the rest of the range goes.
    term_put_text(5, 5, 0, "five");
    term_put_text(6, 6, 0, "six");
    // Rows 4 to 6 from column 78: "wr" fills columns 78 and 79, "apped" goes to row 5, and row 6
    // loses "six".
    term_put_text(4, 6, 78, "wrapped");
    EXPECT_EQ(copy_row(4), std::string(78, ' ') + "wr");
    EXPECT_EQ(copy_row(5), "apped");
    EXPECT_EQ(copy_row(6), "");
    // An empty text blanks the range from the indent on.
    term_put_text(8, 8, 0, "abcdefgh");
    term_put_text(9, 9, 0, "zzz");
    // Indent 3 keeps "abc" on row 8; row 9 is outside the range and keeps "zzz".
    term_put_text(8, 8, 3, "");
    EXPECT_EQ(copy_row(8), "abc");
    EXPECT_EQ(copy_row(9), "zzz");
}

TEST_F(ScreenCopy, BottomRightCellIsNeverWrittenAndTextBeyondTheRangeIsDropped) {
    begin("ansi");
    term_put_text(24, 24, 0, std::string(80, 'x').c_str());
    EXPECT_EQ(copy_row(24), std::string(79, 'x'));
    // 25 rows of 80 give 2000 cells; without the corner, 1999 take a 'y' and the other 101 are
    // dropped.
    term_put_text(0, 24, 0, std::string(2100, 'y').c_str());
    EXPECT_EQ(copy_row(23), std::string(80, 'y'));
    EXPECT_EQ(copy_row(24), std::string(79, 'y'));
    // Rows 5 and 6 hold 160 of the 300 letters; row 7 keeps its y's.
    term_put_text(5, 6, 0, std::string(300, 'z').c_str());
    EXPECT_EQ(copy_row(6), std::string(80, 'z'));
    EXPECT_EQ(copy_row(7), std::string(80, 'y'));
}

TEST_F(ScreenCopy, IndentOfMoreThanARowStartsOnALaterRow) {
    begin("ansi");
    term_put_text(2, 2, 85, "hello");  // a single row has no room at 85
    EXPECT_EQ(copy_row(2), "");
    // With two rows, 85 minus 80 leaves indent 5 on row 3.
    term_put_text(2, 3, 85, "hello");
    EXPECT_EQ(copy_row(2), "");
    EXPECT_EQ(copy_row(3), "     hello");
}

TEST_F(ScreenCopy, ScrollMovesRowsUpOrClearsTheRange) {
    begin("ansi");
    for (int row = 0; row < 25; ++row) term_put_text(row, row, 0, ("row " + std::to_string(row)).c_str());
    // A zero count, a negative count and a range wholly below the screen are all ignored.
    term_scroll(0, 10, 0);
    term_scroll(0, 10, -2);
    term_scroll(30, 40, 1);
    EXPECT_EQ(copy_row(3), "row 3");  // none of these changes anything
    // Rows 5 and 6 move up to rows 3 and 4, the range's last two rows are cleared, and row 7
    // outside it stays.
    term_scroll(3, 6, 2);
    EXPECT_EQ(copy_row(3), "row 5");
    EXPECT_EQ(copy_row(4), "row 6");
    EXPECT_EQ(copy_row(5), "");
    EXPECT_EQ(copy_row(6), "");
    EXPECT_EQ(copy_row(7), "row 7");
    term_scroll(8, 9, 2);  // a count of the range's height clears it
    EXPECT_EQ(copy_row(8), "");
    EXPECT_EQ(copy_row(9), "");
    // The range is clamped to rows 0 to 24, so row 1 moves to row 0 and row 24 is cleared.
    term_scroll(-3, 40, 1);  // clamped to the screen
    EXPECT_EQ(copy_row(0), "row 1");
    EXPECT_EQ(copy_row(24), "");
}

TEST_F(ScreenCopy, SyncKeepsTheCursorOnlyOnTheScreen) {
    begin("ansi");
    int row = 0, column = 0;
    term_sync(2, 3);
    // Each position is one past an edge of the 25 by 80 screen, so the cursor stays at (2, 3).
    for (auto [r, c] : {std::pair{25, 0}, {-1, 0}, {0, 80}, {0, -1}}) term_sync(r, c);
    ASSERT_TRUE(screen_copy_cursor(row, column));
    EXPECT_EQ(row, 2);
    EXPECT_EQ(column, 3);
}

TEST_F(ScreenCopy, ResizeGivesABlankCopyOfTheNewSize) {
    begin("ansi 24 80");
    term_put_text(3, 3, 0, "text");
    ASSERT_TRUE(term_resize(50, 132));
    EXPECT_EQ(screen_rows(), 50);
    EXPECT_EQ(screen_columns(), 132);
    EXPECT_EQ(copy_row(3), "");
    // Column 101 lies past the old width of 80, so this shows the copy has really grown.
    term_put_text(49, 49, 100, "far");
    EXPECT_EQ(screen_copy_cell(49, 101), "a");
    // One past max_screen_dimension is refused and leaves both size and contents as they were.
    EXPECT_FALSE(term_resize(24, max_screen_dimension + 1));
    EXPECT_EQ(screen_columns(), 132);  // nothing changed
    EXPECT_EQ(screen_copy_cell(49, 101), "a");
}

}  // namespace
}  // namespace vux
