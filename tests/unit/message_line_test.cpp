// The message line on a terminal: wrapping, row advances with the pause,
// prompts and the line editor, as a VT terminal shows them.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "files/files.h"
#include "screen/screen.h"
#include "support/screen_session.h"
#include "terminal/terminal.h"

namespace vux {
namespace {

using namespace std::string_view_literals;

constexpr const char* banner_sentence =
    "This program allows you to redefine the key bindings for the VUX editor operations, "
    "producing a key definitions file.";

class MessageLine : public ::testing::Test {
protected:
    test::ScreenSession screen{24, 80};

    // The layout after the banner has gone: window rows 0-14, message line from row 16.
    static void window_at_top() {
        layout.window_height = 15;
        place_window(0);
    }
    void fill_rows(int count) {
        for (int i = 1; i <= count; ++i) show_message(("line " + std::to_string(i)).c_str(), 0);
    }
};

// ---- Wrapping ---------------------------------------------------------------------------

struct WrapCase {
    const char* name;
    std::string before;  // shown first, at column 0; the text continues after it
    std::string text;
    std::vector<std::string> rows;  // rows from 0 on, trailing blanks cut
};

class Wrapping : public MessageLine, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(Wrapping, RowsAsShown) {
    const WrapCase& c = GetParam();
    if (!c.before.empty()) show_message(c.before.c_str(), 0);
    show_message(c.text.c_str(), c.before.empty() ? 0 : layout.message_column);
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
        EXPECT_EQ(screen.row(int(r)), c.rows[r]) << "row " << r;
        EXPECT_EQ(screen.cells(int(r), 79, 1), " ") << "the last column stays empty";
    }
    EXPECT_EQ(screen.row(int(c.rows.size())), "");
    EXPECT_EQ(layout.message_row, int(c.rows.size()) - 1);
    EXPECT_EQ(layout.message_column, int(c.rows.back().size()));
    EXPECT_EQ(screen.cursor(), (test::CursorPosition{layout.message_row, layout.message_column}));
}

const std::string s79(79, 'a');
const std::string sentence(banner_sentence);

INSTANTIATE_TEST_SUITE_P(
    Cases, Wrapping,
    ::testing::Values(
        WrapCase{"FitsIn79", "", s79, {s79}},
        WrapCase{"WrapsAt80", "", s79 + "a", {s79, "a"}},
        WrapCase{"HardBreakWithoutBlanks", "", std::string(100, 'a'), {s79, std::string(21, 'a')}},
        // The first row ends with the blank after "editor": 72 characters.
        WrapCase{"BannerSentence", "", sentence, {sentence.substr(0, 71), sentence.substr(72)}},
        WrapCase{"BlankAtIndexZeroIsNoBreak", "", " " + std::string(100, 'b'),
                 {" " + std::string(78, 'b'), std::string(22, 'b')}},
        WrapCase{"ContinuesAfterText", "abc", std::string(79, 'x'),
                 {"abc" + std::string(76, 'x'), "xxx"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Message text from outside (a path, the messages file): under a UTF-8 locale
// a character one column wide shows as itself; anything else as one '?' per
// character, or per byte that is none. Never in standout.
TEST_F(MessageLine, LettersOfOtherLanguagesUnderEachLocale) {
    struct Case {
        const char* text;
        const char* utf8;     // as shown under C.UTF-8
        const char* c_locale;  // as shown under C
    };
    const Case cases[] = {
        {"D\u00e9finition inconnue", "D\u00e9finition inconnue", "D?finition inconnue"},
        {"Stra\u00dfe", "Stra\u00dfe", "Stra?e"},
        {"\u041f\u0440\u0438\u0432\u0435\u0442", "\u041f\u0440\u0438\u0432\u0435\u0442", "??????"},
        {"\u65e5\u672c", "??", "??"},                 // two columns wide each
        {"e\u0301", "e?", "e?"},                          // a combining accent takes no column
        {"a\xff\xfe\xc0\xaf" "b", "a????b", "a????b"},  // bytes that are no UTF-8, an overlong form
        {"cut \xc3", "cut ?", "cut ?"},                  // a character cut short
        {"bell\a", "bell?", "bell?"},
    };
    for (const char* locale : {"C.UTF-8", "C"}) {
        ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr) << locale;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(locale) + " " + c.text);
            const std::string expected = std::string(locale) == "C" ? c.c_locale : c.utf8;
            clear_message_line();
            show_message(c.text, 0);
            EXPECT_EQ(screen.row_utf8(layout.message_row), expected);
            EXPECT_FALSE(screen.reverse(layout.message_row, 0));
            EXPECT_EQ(screen.cursor().column, message_cells(expected));
        }
    }
    // Wrapped by the columns taken, not by the bytes.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    clear_message_line();
    std::string letters;
    for (int i = 0; i < 85; ++i) letters += "\u00e9";
    show_message(letters.c_str(), 0);
    EXPECT_EQ(screen.row_utf8(layout.message_row - 1), letters.substr(0, 79 * 2));
    EXPECT_EQ(screen.row_utf8(layout.message_row), letters.substr(79 * 2));
    EXPECT_EQ(layout.message_column, 6);
    std::setlocale(LC_CTYPE, "C");
}

TEST_F(MessageLine, ColumnZeroStartsANewRowOnlyForText) {
    show_message("first", 0);
    show_message("second", 0);
    EXPECT_EQ(screen.row(0), "first");
    EXPECT_EQ(screen.row(1), "second");

    show_message(nullptr, 0);  // absent: nothing at all
    EXPECT_EQ(layout.message_row, 1);
    EXPECT_EQ(layout.message_column, 6);

    show_message("", 0);  // empty: clears the row, stays on it
    EXPECT_EQ(screen.row(1), "");
    EXPECT_EQ(layout.message_row, 1);
    EXPECT_EQ(layout.message_column, 0);

    show_message("third", 0);
    show_message("!", layout.message_column);
    EXPECT_EQ(screen.row(1), "third!");
    EXPECT_EQ(screen.row(2), "");
}

// A column beyond the row has no room at all; the text goes nowhere, and
// nothing breaks.
TEST_F(MessageLine, ColumnBeyondTheRowWrapsNothing) {
    show_message("abc", 85);
    EXPECT_EQ(screen.row(0), "");
    EXPECT_EQ(screen.row(1), "");
    EXPECT_EQ(layout.message_row, 0);
    EXPECT_EQ(layout.message_column, 88);
}

TEST_F(MessageLine, WithoutLayoutNothingIsWritten) {
    const ScreenLayout saved = layout;
    layout = ScreenLayout{};
    screen.sent();
    show_message("a text that would need rows to wrap onto", 0);
    show_message("x", 5);
    EXPECT_EQ(screen.sent(), "");
    EXPECT_EQ(layout.message_column, 0);
    layout = saved;
}

// ---- Row advances and the pause ----------------------------------------------------------

// Rows 16-22 hold text, row 23 is the pause row: a listing pauses when the
// eighth row is needed, then scrolls on without pausing until a whole message
// line (seven rows) has scrolled away unread.
TEST_F(MessageLine, ListingPausesOncePerPage) {
    window_at_top();
    screen.type("  ");
    show_message("Showing the bindings:", 0);
    std::vector<int> pauses;  // a pause takes one of the typed keys
    int read = screen.keys_read();
    for (int i = 1; i <= 14; ++i) {
        show_message(("rep " + std::to_string(i)).c_str(), 0);
        pauses.push_back(screen.keys_read() - read);
        read = screen.keys_read();
    }
    EXPECT_EQ(pauses, (std::vector<int>{0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}));
    for (int r = 16; r <= 22; ++r) EXPECT_EQ(screen.row(r), "rep " + std::to_string(r - 8));
    EXPECT_EQ(screen.row(23), "");
    EXPECT_EQ(screen.bells(), 0);
}

TEST_F(MessageLine, PauseWaitsForTheSpaceBar) {
    window_at_top();
    fill_rows(7);
    screen.sent();
    screen.type("ab\x00\x3b "sv);  // a, b, and F1 (one key) ring; the space goes on
    next_message_row();
    EXPECT_EQ(screen.keys_read(), 5);  // the pause took every key up to the space
    EXPECT_EQ(screen.bells(), 3);
    EXPECT_EQ(screen.row(23), "");  // the prompt is gone
    EXPECT_EQ(screen.row(16), "line 2");
    EXPECT_EQ(screen.row(21), "line 7");
    EXPECT_EQ(screen.row(22), "");
    EXPECT_EQ(layout.message_row, 22);
    EXPECT_EQ(layout.rows_scrolled, 1);
    EXPECT_EQ(screen.cursor(), (test::CursorPosition{22, 0}));
}

TEST_F(MessageLine, PauseEndsAtEndOfInput) {
    screen.type("xy");
    EXPECT_TRUE(wait_for_space());
    EXPECT_EQ(screen.bells(), 2);
    EXPECT_EQ(screen.row(23), "");
}

// Help's pause: Return and the end of input leave, the space bar goes on.
TEST_F(MessageLine, PauseThatReturnLeaves) {
    const std::pair<const char*, PauseEnd> cases[] = {
        {"x\r", PauseEnd::leave}, {"x ", PauseEnd::space}, {"x", PauseEnd::leave}};
    for (const auto& [keys, end] : cases) {
        screen.type(keys);
        EXPECT_EQ(pause_for_key("Press", PauseRow::last, true), end) << keys;
    }
    EXPECT_EQ(screen.bells(), 3);
}

struct PromptCase {
    const char* name;
    int rows_of_text;  // rows written from row 16 before the prompt
    int prompt_row;
    bool pauses;
};

class PreparePrompt : public MessageLine, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(PreparePrompt, PromptRow) {
    const PromptCase& c = GetParam();
    window_at_top();
    fill_rows(c.rows_of_text);
    screen.sent();
    screen.type(" ");
    prepare_prompt();
    show_message("Enter operation: ", 0);
    EXPECT_EQ(screen.keys_read(), c.pauses ? 1 : 0);
    EXPECT_EQ(screen.row(c.prompt_row), "Enter operation:");
    EXPECT_EQ(layout.message_row, c.prompt_row);
    if (c.pauses) {  // a fresh page: nothing else on the message line
        for (int r = 16; r <= 23; ++r) {
            if (r != c.prompt_row) {
                EXPECT_EQ(screen.row(r), "") << "row " << r;
            }
        }
    } else if (c.rows_of_text > 0) {
        EXPECT_EQ(screen.row(c.prompt_row - 1), "");
        EXPECT_EQ(screen.row(c.prompt_row - 2), "line " + std::to_string(c.rows_of_text));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreparePrompt,
    ::testing::Values(PromptCase{"EmptyMessageLine", 0, 16, false},
                      PromptCase{"OneEmptyRowAfterText", 1, 18, false},
                      PromptCase{"FreshPageAfterFullLine", 7, 16, true},
                      PromptCase{"FreshPageWhenTheEmptyRowPauses", 6, 16, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageLine, ClearMessageLineEmptiesEveryRowBelowTheWindow) {
    window_at_top();
    term_put_text(14, 14, 0, "window row");
    fill_rows(5);
    term_put_text(23, 23, 0, "bottom");
    clear_message_line();
    for (int r = 16; r <= 23; ++r) EXPECT_EQ(screen.row(r), "") << "row " << r;
    EXPECT_EQ(screen.row(14), "window row");
    EXPECT_EQ(screen.cursor(), (test::CursorPosition{16, 0}));
    EXPECT_EQ(layout.message_row, 16);
    EXPECT_EQ(layout.message_column, 0);
}

// The banner of four rows and its empty row scroll away: the command typed on
// row 21 now stands on row 16, and output goes on below it.
TEST_F(MessageLine, DropBannerKeepsTheCommandRow) {
    layout.window_height = 15;
    for (const char* line : {"banner 1", "banner 2", "banner 3", "banner 4"}) {
        show_message(line, 0);
        next_message_row();
    }
    next_message_row();
    const int banner_rows = layout.message_row;
    ASSERT_EQ(banner_rows, 5);
    place_window(banner_rows);
    term_put_text(5, 5, 0, "window top");
    screen.type("widen\r");
    EXPECT_EQ(ask("Enter operation [? for help]: "), "widen");
    ASSERT_EQ(screen.row(21), "Enter operation [? for help]: widen");

    drop_banner(banner_rows);
    EXPECT_EQ(screen.row(0), "window top");
    EXPECT_EQ(screen.row(16), "Enter operation [? for help]: widen");
    EXPECT_EQ(screen.row(21), "");
    EXPECT_EQ(layout.message_top, 16);
    EXPECT_EQ(layout.message_row, 16);
    EXPECT_EQ(layout.message_column, 35);
    show_message("next", 0);
    EXPECT_EQ(screen.row(17), "next");
}

// ---- The line editor ---------------------------------------------------------------------

struct LineCase {
    const char* name;
    std::string keys;
    std::string line;
    int bells;
};

class LineEditor : public MessageLine, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineEditor, LineAndBells) {
    const LineCase& c = GetParam();
    window_at_top();
    screen.type(c.keys);
    EXPECT_EQ(ask("Enter operation: "), c.line);
    EXPECT_EQ(screen.bells(), c.bells);
    const std::string shown = "Enter operation: " + c.line;
    EXPECT_EQ(screen.cells(16, 0, int(shown.size()) + 1), shown + " ");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineEditor,
    ::testing::Values(
        LineCase{"Word", "widen\r", "widen", 0},
        LineCase{"PrintableEdges", " a~!\r", " a~!", 0},
        LineCase{"BackspaceErases", "ab\bc\r", "ac", 0},
        LineCase{"BackspaceOnEmptyLineRings", "\bx\r", "x", 1},
        // F1 rings once; its scan code 59 (';') types nothing, nor does Left's 75 ('K').
        LineCase{"ExtendedKeysRingOnceAndTypeNothing", std::string("a\x00\x3b\x00Kb\r", 7), "ab", 2},
        LineCase{"ControlAndHighBytesRing", "a\x7f\x1b\xe9\x01\xff\r", "a", 5},
        LineCase{"CtrlUClears", "ab\x15" "cd\r", "cd", 0},
        LineCase{"CtrlUOnEmptyLineRings", "\x15x\r", "x", 1},
        LineCase{"LinefeedEnds", "ab\ncd", "ab", 0},
        LineCase{"EndOfInputEnds", "abc", "abc", 0},
        LineCase{"NothingAtAll", "", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// 80 characters fill row 0 (79 of them) and start row 1; the second
// Backspace goes back to the end of row 0.
TEST_F(MessageLine, BackspaceAfterWrapErasesOnThePreviousRow) {
    screen.type(std::string(80, 'x') + "\b\by\r");
    const std::string line = read_line();
    EXPECT_EQ(line, std::string(78, 'x') + "y");
    EXPECT_EQ(screen.row(0), std::string(78, 'x') + "y");
    EXPECT_EQ(screen.row(1), "");
    EXPECT_EQ(screen.bells(), 0);
}

TEST_F(MessageLine, LinesHaveNoLengthLimit) {
    std::string typed;
    for (int i = 0; i < 300; ++i) typed += char('a' + i % 26);
    screen.type(typed + "\r");
    EXPECT_EQ(read_line(), typed);
    EXPECT_EQ(screen.rows_text(0, 3), typed.substr(0, 79) + " " + typed.substr(79, 79) + " " +
                                          typed.substr(158, 79) + " " + typed.substr(237));
}

// ---- Buffers ---------------------------------------------------------------------------

TEST(StandoutText, EveryCharacterMarkedAndTheBufferNeverOverrun) {
    for (std::size_t length : {0u, 26u, 81u, 82u, 200u}) {
        const std::string text(length, 'P');
        const char* marked = standout_text(text.c_str());
        const std::size_t expected = std::min<std::size_t>(length, standout_buffer_size - 1);
        ASSERT_EQ(std::strlen(marked), expected) << length;
        for (std::size_t i = 0; i < expected; ++i)
            EXPECT_EQ(static_cast<unsigned char>(marked[i]), 'P' | 0x80);
    }
}

TEST(FormatMessage, RefusesWhatWouldNotFit) {
    struct Case {
        const char* format;
        std::size_t argument_length;
        bool fits;
    };
    const Case cases[] = {
        {"%s", 511, true},    {"%s", 512, false},  {"[%s]", 509, true},
        {"[%s]", 510, false}, {"[%s]", 5000, false},
    };
    for (const Case& c : cases) {
        const std::string argument(c.argument_length, 'w');
        EXPECT_EQ(format_message(c.format, argument.c_str()), c.fits)
            << c.format << " " << c.argument_length;
        EXPECT_EQ(std::strlen(message_buffer), c.fits ? c.argument_length + (c.format[0] == '[' ? 2 : 0) : 0);
    }
}

}  // namespace
}  // namespace vux
