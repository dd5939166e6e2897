// The bindings window on a terminal: where its lines stand, and which cells a
// change sends again.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "bindings/bindings.h"
#include "screen/screen.h"
#include "support/screen_session.h"
#include "terminal/terminal.h"

namespace vux {
namespace {

// Cursor moves in the bytes sent, as 0-based (row, column).
std::vector<test::CursorPosition> cursor_moves(const std::string& bytes) {
    static const std::regex move("\x1b\\[(\\d+);(\\d+)H");
    std::vector<test::CursorPosition> moves;
    for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), move);
         it != std::sregex_iterator(); ++it)
        moves.push_back({std::stoi((*it)[1]) - 1, std::stoi((*it)[2]) - 1});
    return moves;
}

bool contains(const std::string& bytes, const std::string& part) {
    return bytes.find(part) != std::string::npos;
}

std::string trimmed(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// A screen row with these two column texts, as the terminal shows it.
std::string two_columns(std::string left, const std::string& right) {
    left.resize(std::size_t(window.column_width) + 1, ' ');
    return trimmed(left + right);
}

class WindowDraw : public ::testing::Test {
protected:
    explicit WindowDraw(int columns = 80) : screen(24, columns) {
        reset_binding_tables();
        layout.window_height = int16_t(set_up_window(layout.last_column));
        place_window(0);
        draw_window(0);
        screen.sent();
    }
    ~WindowDraw() override { reset_binding_tables(); }

    std::string left(int row) { return trimmed(screen.cells(row, 0, window.column_width)); }
    std::string right(int row) {
        const int start = window.column_width + 1;
        return trimmed(screen.cells(row, start, screen.columns - start));
    }

    test::ScreenSession screen;
};

// Every row as the window lines say, with the built-in bindings; spot checks
// against the known layout.
TEST_F(WindowDraw, BuiltInWindowOn80Columns) {
    for (int row = 0; row < 15; ++row) {
        EXPECT_EQ(left(row), trimmed(window.lines[2 * row].text)) << "row " << row;
        EXPECT_EQ(right(row), trimmed(window.lines[2 * row + 1].text)) << "row " << row;
        EXPECT_EQ(screen.cells(row, 39, 1), " ") << "the columns stay apart";
    }
    EXPECT_EQ(screen.row(0), two_columns("[widen]      F1", "[extend]     F2"));
    EXPECT_EQ(screen.row(12), two_columns("[exit]       Esc Esc", "[interrupt]  Ctrl-C"));
    EXPECT_EQ(screen.row(13), two_columns("[term-init]", "[term-done]"));
    EXPECT_EQ(right(6), "");
    EXPECT_EQ(screen.row(14), "[ignore]");
    for (int row = 0; row < 15; ++row) EXPECT_EQ(screen.row(row).find('*'), std::string::npos);
    EXPECT_EQ(screen.cursor(), (test::CursorPosition{15, 0}));
}

TEST_F(WindowDraw, NewestFirstAndTheMarkerComesAndGoes) {
    define_binding(1, "[widen]", "\xff\x68", std::string("Alt-F1"));
    draw_window(0);
    EXPECT_EQ(left(0), "[widen]      Alt-F1, F1");

    // Too long for the 26 columns: left out, and the marker says so.
    define_binding(1, "[widen]", "\xff\x69", std::string("a-representation-of-27-char"));
    draw_window(0);
    EXPECT_EQ(left(0), "[widen]*     Alt-F1, F1");

    // [extend] takes that sequence: both lines change at the same draw.
    define_binding(2, "[extend]", "\xff\x69", std::string("a-representation-of-27-char"));
    draw_window(0);
    EXPECT_EQ(left(0), "[widen]      Alt-F1, F1");
    EXPECT_EQ(right(0), "[extend]*    F2");
}

TEST_F(WindowDraw, UnchangedLinesCostNothing) {
    draw_window(0);
    for (char byte : screen.sent()) EXPECT_TRUE(byte == '\x1b' || byte == '[' || byte == ';' ||
                                                byte == 'H' || (byte >= '0' && byte <= '9'));
}

// A change in one column sends only cells of that column, though the window
// draws the whole row again.
TEST_F(WindowDraw, RightChangeRewritesOnlyTheRightHalf) {
    define_binding(2, "[extend]", "\xff\x68", std::string("Alt-F1"));
    draw_window(0);
    const std::string bytes = screen.sent();
    for (const test::CursorPosition& move : cursor_moves(bytes)) {
        if (move.row == 0) {
            EXPECT_GT(move.column, window.column_width);
        }
    }
    EXPECT_FALSE(contains(bytes, "[widen]"));
    EXPECT_FALSE(contains(bytes, "\x1b[K"));
    EXPECT_EQ(screen.row(0), two_columns("[widen]      F1", "[extend]     Alt-F1, F2"));
}

TEST_F(WindowDraw, LeftChangeSendsOnlyTheLeftHalf) {
    define_binding(1, "[widen]", "\xff\x68", std::string("Alt-F1"));
    draw_window(0);
    const std::string bytes = screen.sent();
    EXPECT_FALSE(contains(bytes, "[extend]"));
    EXPECT_EQ(screen.row(0), two_columns("[widen]      Alt-F1, F1", "[extend]     F2"));
}

TEST_F(WindowDraw, RedrawOnAClearedScreen) {
    show_message("something on the message line", 0);
    term_put_text(3, 3, 0, "noise over the window");
    redraw_screen();
    EXPECT_EQ(screen.row(0), two_columns("[widen]      F1", "[extend]     F2"));
    EXPECT_EQ(left(3), "[upline]     PgUp");
    EXPECT_EQ(screen.row(16), "");
    EXPECT_EQ(layout.window_top, 0);
    EXPECT_EQ(layout.message_top, 16);
    EXPECT_EQ(layout.message_row, 16);
    EXPECT_EQ(layout.message_column, 0);
    EXPECT_EQ(screen.cursor(), (test::CursorPosition{15, 0}));
}

class WindowDraw75 : public WindowDraw {
protected:
    WindowDraw75() : WindowDraw(75) {}
};

TEST_F(WindowDraw75, RightColumnStartsAt37) {
    EXPECT_EQ(window.column_width, 36);
    EXPECT_EQ(screen.cells(0, 37, 8), "[extend]");
    EXPECT_EQ(screen.cells(0, 50, 2), "F2");
    EXPECT_EQ(screen.row(12), two_columns("[exit]       Esc Esc", "[interrupt]  Ctrl-C"));
}

}  // namespace
}  // namespace vux
