// The renderer's cursor moves: over random screen sizes, pens and targets, the
// price of every move is exactly the bytes it sends, and a terminal emulator
// fed those bytes has its cursor on the target, with no cell changed.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "render/render_parts.h"
#include "support/vterm_screen.h"
#include "terminal/testing.h"

namespace vux {
namespace {

using test::CursorPosition;
using test::VtermScreen;

// A screen's worth of cells: a few letters and blanks, runs of standout, and
// letters of two and three bytes in UTF-8, which a rewrite move pays for in bytes.
std::vector<std::vector<Cell>> random_cells(std::mt19937& engine, int rows, int columns) {
    std::vector<std::vector<Cell>> cells(std::size_t(rows), std::vector<Cell>(std::size_t(columns), blank_cell));
    constexpr char32_t letters[] = {U'a', U'b', U' ', U' ', U'\u00e9', U'\u20ac'};
    std::uint32_t standout = cell_normal;
    for (auto& row : cells) {
        for (Cell& cell : row) {
            if (engine() % 8 == 0) standout = standout == cell_normal ? cell_standout : cell_normal;
            cell = Cell{letters[engine() % std::size(letters)], standout};
        }
    }
    return cells;
}

std::string visible(const Cell& cell) {
    std::string text;
    put_utf8(text, cell.character);
    return text;
}

std::string sgr(int attribute) { return attribute == reverse ? "\x1b[7m" : "\x1b[m"; }

std::string address(int row, int column) {
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

// The cells as the renderer would have sent them.
void show_cells(VtermScreen& terminal, const RenderContext& context) {
    std::string bytes = "\x1b[2J";
    for (int row = 0; row < context.rows; ++row) {
        for (int column = 0; column < context.columns; ++column) {
            const Cell cell = context.want[row][column];
            bytes += address(row, column) + sgr(attribute_of(cell)) + visible(cell);
        }
    }
    terminal.feed(bytes);
}

// Puts the emulator's cursor and video where the pen says; where the pen does
// not know, somewhere else at random.
void place_pen(VtermScreen& terminal, const RenderContext& context, const Pen& pen, std::mt19937& engine) {
    int row = pen.row != unknown ? pen.row : int(engine() % unsigned(context.rows));
    int column = pen.column != unknown ? pen.column : int(engine() % unsigned(context.columns));
    std::string bytes = address(row, column);
    if (pen.wrap) {  // the last cell written again leaves the wrap pending
        const Cell cell = context.want[row][column];
        bytes += sgr(attribute_of(cell)) + visible(cell);
    }
    int attribute = pen.attribute != unknown ? pen.attribute : (engine() % 2 != 0 ? reverse : normal);
    terminal.feed(bytes + sgr(attribute));
}

Pen random_pen(std::mt19937& engine, const RenderContext& context) {
    Pen pen;
    const unsigned pick = engine() % 8;
    if (pick == 0) return pen;  // nothing known
    pen.row = int(engine() % unsigned(context.rows));
    if (pick == 1) return pen;  // the row alone
    pen.column = int(engine() % unsigned(context.columns));
    if (pick == 2) {
        pen.column = context.columns - 1;
        pen.wrap = true;
    }
    constexpr int attributes[] = {unknown, normal, reverse};
    pen.attribute = attributes[engine() % 3];
    return pen;
}

// Mostly near the pen, so that relative moves, line feeds and rewriting are tried.
CursorPosition random_target(std::mt19937& engine, const RenderContext& context, const Pen& pen) {
    auto near = [&](int from, int size) {
        if (from == unknown || engine() % 3 == 0) return int(engine() % unsigned(size));
        int to = from + int(engine() % 9) - 4;
        return to < 0 ? 0 : to >= size ? size - 1 : to;
    };
    CursorPosition target{near(pen.row, context.rows), near(pen.column, context.columns)};
    if (pen.wrap && engine() % 3 == 0) {  // the start of the next row, where a wrap goes
        target = {pen.row + 1 < context.rows ? pen.row + 1 : pen.row, 0};
    }
    return target;
}

// Under entries that lack different moves (vt100: no row or column address,
// ansi: no backspace, none at all: the ANSI set).
TEST(RenderCost, EveryMoveCostsWhatItSendsAndArrives) {
  for (const char* type : {"xterm", "vt100", "ansi", "screen", "no-such-terminal"}) {
    setenv("TERM", type, 1);
    forget_terminal_description();
    describe_terminal();
    SCOPED_TRACE(type);
    std::mt19937 engine(20240611);
    constexpr Then thens[] = {Then::other, Then::write, Then::rest};
    constexpr Passing passings[] = {Passing::cells_unknown, Passing::cells_right};
    for (int screen = 0; screen < 60; ++screen) {
        const int rows = screen % 10 == 0 ? 1 + int(engine() % 3) : 1 + int(engine() % 60);
        const int columns = screen % 10 == 1 ? 1 + int(engine() % 3) : 1 + int(engine() % 140);
        const auto cells = random_cells(engine, rows, columns);
        std::vector<const Cell*> want;
        for (const auto& row : cells) want.push_back(row.data());
        RenderContext context;
        context.rows = rows;
        context.columns = columns;
        context.line_feed_returns = engine() % 2 != 0;
        context.want = want.data();
        VtermScreen terminal(rows, columns);
        show_cells(terminal, context);
        for (int trial = 0; trial < 60; ++trial) {
            const Pen before = random_pen(engine, context);
            const CursorPosition target = random_target(engine, context, before);
            const Then then = thens[engine() % 3];
            const Passing passing = passings[engine() % 2];
            Pen pen = before;
            std::string sent;
            Bytes out = into(sent);
            move_to(context, out, pen, target.row, target.column, then, passing);
            const std::string where = "screen " + std::to_string(rows) + "x" + std::to_string(columns) +
                                      " pen (" + std::to_string(before.row) + ", " + std::to_string(before.column) +
                                      (before.wrap ? ", wrap" : "") + ") to " + std::to_string(target.row) + ", " +
                                      std::to_string(target.column) + " then " + std::to_string(int(then));
            ASSERT_EQ(move_cost(context, before, target.row, target.column, then, passing), int(sent.size())) << where;
            ASSERT_EQ(out.count, sent.size()) << where;
            EXPECT_EQ(pen.row, target.row) << where;
            EXPECT_EQ(pen.column, target.column) << where;

            place_pen(terminal, context, before, engine);
            std::string arriving = sent;
            if (context.line_feed_returns) {  // as the terminal driver passes a line feed on
                for (std::size_t at = arriving.find('\n'); at != std::string::npos; at = arriving.find('\n', at + 2)) {
                    arriving.insert(at, 1, '\r');
                }
            }
            terminal.feed(arriving);
            if (then == Then::write) {
                // The character written next lands on the target.
                terminal.feed(sgr(normal) + "Z");
                ASSERT_EQ(terminal.cell_char(target.row, target.column), 'Z') << where;
                const Cell cell = cells[std::size_t(target.row)][std::size_t(target.column)];
                terminal.feed(address(target.row, target.column) + sgr(attribute_of(cell)) + visible(cell));
            } else {
                ASSERT_EQ(terminal.cursor(), target) << where;
            }
            for (int row : {target.row, before.row == unknown ? target.row : before.row}) {
                for (int column = 0; column < columns; ++column) {
                    const Cell cell = cells[std::size_t(row)][std::size_t(column)];
                    ASSERT_EQ(terminal.cell_text(row, column), visible(cell)) << where << " cell " << row << ", " << column;
                    ASSERT_EQ(terminal.cell_reverse(row, column), attribute_of(cell) != 0) << where;
                }
            }
        }
    }
  }
  setenv("TERM", "xterm", 1);
  forget_terminal_description();
  describe_terminal();
}

TEST(RenderCost, NumbersAndCountedSequences) {
    describe_terminal();
    for (int number : {0, 1, 9, 10, 99, 100, 32767, 2147483647}) {
        const int at_default = number == 1 ? 0 : 1;
        EXPECT_EQ(short_form('X', &number, &at_default, 1).text(), "\x1b[" + std::to_string(number) + "X");
    }
    struct Case {
        int count;
        const char* bytes;
    };
    for (const Case& c : {Case{1, "\x1b[X"}, Case{2, "\x1b[2X"}, Case{80, "\x1b[80X"}}) {
        std::string text;
        Bytes out = into(text);
        put_capability(out, Cap::ech, c.count);
        EXPECT_EQ(text, c.bytes);
        Bytes counter;
        put_capability(counter, Cap::ech, c.count);
        EXPECT_EQ(counter.count, text.size());
    }
    // A price is the length of what would be sent, for one parameter and two,
    // with and without terminfo's %i, at and around the defaults.
    for (int parameters : {1, 2}) {
        for (int offset : {0, 1}) {
            const Capability c{"\x1b[", parameters, true, offset, 'H'};
            for (int first : {-1, 0, 1, 2, 9, 10, 99, 100}) {
                for (int second : {-1, 0, 1, 8, 9, 10, 131}) {
                    EXPECT_EQ(capability_short_form_length(c, first, second),
                              capability_short_form(c, first, second).text().size())
                        << parameters << " parameters, offset " << offset << ": " << first << ", " << second;
                }
            }
        }
    }
}

}  // namespace
}  // namespace vux
