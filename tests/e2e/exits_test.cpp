// Every way out of vuxkeys gives the terminal back; screens too small are
// refused; the terminal strings go out only when asked for.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "command_helpers.h"
#include "harness.h"

namespace vux::e2e {
namespace {

// Standout is off at the end when the last standout-on was followed by an off.
bool standout_left_off(const std::string& output) {
    // rfind finds the last standout-on; any of the three offs after it counts. Output with no
    // standout-on at all passes, and "\x1b[7mX\x1b[m" passes too.
    const std::size_t on = output.rfind("\x1b[7m");
    return on == std::string::npos || output.find("\x1b[0m", on) != std::string::npos ||
           output.find("\x1b[m", on) != std::string::npos || output.find("\x1b[27m", on) != std::string::npos;
}

// Groups the two end checks that the tests here share.
void expect_terminal_given_back(const Session& s) {
    EXPECT_TRUE(s.termios_restored()) << describe_termios(s.termios_now());
    EXPECT_TRUE(standout_left_off(s.output()));
}

void expect_cursor_below_last_text(const Session& s) {
    // The cursor must sit at column 0 of the row after the last row with text: a last text row of
    // 19 means {20, 0}.
    EXPECT_EQ(s.cursor(), (Position{last_text_row(s) + 1, 0})) << s.screen_dump();
}

// ---- Leaving -------------------------------------------------------------------------------

struct WayOut {
    const char* name;
    // How the user leaves, taken after the window has been shown with "=widen".
    std::function<void(Session&)> leave;
    // The exit status expected; signals map to 128 plus the signal number.
    int status;
    // Whether vux/vux.key exists after the exit.
    bool saves;
};

// googletest calls this to print the parameter, so failure messages show the row's name.
void PrintTo(const WayOut& way, std::ostream* out) { *out << way.name; }

class WaysOut : public testing::TestWithParam<WayOut> {};

// "=q" saves as quit does, and "-q" leaves without saving as "-quit" does.
const WayOut ways_out[] = {
    {"Quit", [](Session& s) { command(s, "quit"); }, 0, true},
    {"ShowPrefixedQ", [](Session& s) { command(s, "=q"); }, 0, true},
    {"MinusQuit", [](Session& s) { command(s, "-quit"); }, 0, false},
    {"MinusQ", [](Session& s) { command(s, "-q"); }, 0, false},
    {"MinusQuitOnAFullMessageLine",
     [](Session& s) {
         command(s, "x");  // one row of answer: the prompt now stands on the last text row
         // Leaving needs a row advance here, which has to wait for the space bar.
         command(s, "-quit");
         s.wait_for_row(23, "Press [SPACE] to continue");  // the row advance pauses as always
         // Space answers the pause, so that -quit can finish.
         s.press("Space");
     },
     0, false},
    {"Terminated", [](Session& s) { s.send_signal(SIGTERM); }, 128 + SIGTERM, false},
    {"HungUp", [](Session& s) { s.send_signal(SIGHUP); }, 128 + SIGHUP, false},
};

// Each row's name becomes its test name's suffix.
INSTANTIATE_TEST_SUITE_P(All, WaysOut, testing::ValuesIn(ways_out),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(WaysOut, GiveTheTerminalBack) {
    Session s(screen_of(24, 80));
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure();
    // The window's first row then holds "[widen]      F1", which stays on the screen after the
    // exit.
    command(s, "=widen");
    GetParam().leave(s);
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_status(), GetParam().status);
    expect_terminal_given_back(s);
    // The key file exists afterwards exactly when the way out saves.
    EXPECT_EQ(s.file_exists("vux/vux.key"), GetParam().saves);
    // The window and the last messages stay on the screen.
    EXPECT_EQ(cells(s, 0, 0, 15), "[widen]      F1");
    expect_cursor_below_last_text(s);
    if (GetParam().saves) {
        EXPECT_NE(s.screen_text().find("Producing key definitions file"), std::string::npos);
    }
}

TEST(EndOfInput, LeavesWithoutSavingAsMinusQuitDoes) {
    Options o = screen_of(24, 80);
    // Input ends right after the command, and that end of input is the way out.
    o.stdin_bytes = "=widen\r";
    Session s(o);
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_FALSE(s.file_exists("vux/vux.key"));
    // Row 17 shows widen's key and row 19 the prompt that was still waiting when input ended.
    EXPECT_EQ(s.row_text(17), "F1") << s.screen_dump();
    EXPECT_EQ(s.row_text(19), "Enter operation:");
    expect_terminal_given_back(s);
    expect_cursor_below_last_text(s);
}

TEST(EndOfInput, EndsEveryDialogueOnTheWay) {
    // Input ends inside a key capture, then inside a representation prompt.
    for (const char* keys : {"widen\r\xff", "term-init\r\x1b[1m\r"}) {
        Options o = screen_of(24, 80);
        o.stdin_bytes = keys;
        Session s(o);
        ASSERT_TRUE(s.start()) << s.failure();
        ASSERT_TRUE(s.wait_for_exit()) << keys << s.screen_dump();
        EXPECT_EQ(s.exit_status(), 0);
        EXPECT_FALSE(s.file_exists("vux/vux.key"));
    }
}

// ---- The size check ------------------------------------------------------------------------

struct Size {
    int rows;
    int columns;
    // The value put in SCREEN; nullopt leaves it unset, which PrintTo shows as "(unset)".
    std::optional<std::string> screen;
};

void PrintTo(const Size& size, std::ostream* out) {
    *out << size.rows << "x" << size.columns << " SCREEN=" << size.screen.value_or("(unset)");
}

class TooSmall : public testing::TestWithParam<Size> {};

// Each size falls below 24 rows or 75 columns, through the terminal's own size or through SCREEN.
// "bios 23" gives only a row count.
INSTANTIATE_TEST_SUITE_P(Sizes, TooSmall,
                         testing::Values(Size{23, 80, std::nullopt}, Size{24, 74, std::nullopt},
                                         Size{5, 20, std::nullopt}, Size{2, 80, std::nullopt},
                                         Size{24, 80, "ansi 23 80"}, Size{24, 80, "ansi 24 74"},
                                         Size{24, 80, "bios 23"}));

TEST_P(TooSmall, IsRefusedWithStatusOne) {
    const Size size = GetParam();
    Session s(screen_of(size.rows, size.columns, size.screen));
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_status(), 1);
    EXPECT_EQ(s.stderr_text(), "*** Sorry, too small screen size; needed at least 24x75; giving up\n");
    EXPECT_TRUE(s.termios_restored()) << describe_termios(s.termios_now());
    // The refusal leaves the cursor at the start of a row.
    EXPECT_EQ(s.cursor().column, 0);
}

// The name counts columns from 1. The right half's cells start at column 36 from 0 with a blank,
// so "[extend]" begins in column 37.
TEST(SmallestScreen, TakesTheRightColumnFromColumn37) {
    // The same 24x75 screen, once taken from the terminal and once given by SCREEN.
    for (const auto& screen : {std::optional<std::string>(), std::optional<std::string>("ansi 24 75")}) {
        Session s(screen_of(24, 75, screen));
        ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
        EXPECT_TRUE(s.wait_for_quiet()) << "output never stopped\n" << s.screen_dump();
        EXPECT_EQ(cells(s, 5, 0, 15), "[widen]      F1");
        EXPECT_EQ(cells(s, 5, 36, 16), " [extend]     F2");
        // At 75 columns the prompt stands on row 21.
        EXPECT_EQ(s.row_text(21), "Enter operation [? for help]:");
        command(s, "-quit");
        ASSERT_TRUE(s.wait_for_exit());
        EXPECT_EQ(s.exit_status(), 0);
    }
}

TEST(StartCodes, TerminalThatCannotBeStartedIsRefused) {
    constexpr const char* out_of_range = "*** SCREEN numbers out of range: rows and columns from 1 to 32767\n";
    // A malformed SCREEN and numbers over 32767 are both refused with status 1, each with its own
    // message.
    const std::pair<const char*, const char*> cases[] = {
        {"ansix", "*** Bad SCREEN environment\n"},
        {"ansi 100000 100000", out_of_range},
        {"ansi 99999999999", out_of_range},
        {"bios 24 32768", out_of_range},
    };
    for (const auto& [screen, message] : cases) {
        Session s(screen_of(24, 80, screen));
        ASSERT_TRUE(s.start()) << s.failure();
        ASSERT_TRUE(s.wait_for_exit());
        EXPECT_EQ(s.exit_status(), 1) << screen;
        EXPECT_EQ(s.stderr_text(), message);
        EXPECT_TRUE(s.termios_restored());
    }
}

// ---- The pause for the reader's reports --------------------------------------------------

TEST(KeyFileErrors, AreKeptReadableUntilTheSpaceBar) {
    Session s(screen_of(24, 80));
    // The key file is read from the home directory itself, not from vux/.
    s.write_file("vux.key", "garbage\n");
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_row(23, "Press [SPACE] to continue")) << s.screen_dump();
    EXPECT_NE(s.stderr_text().find("vux.key (1)"), std::string::npos) << s.stderr_text();
    s.press("x");  // only rings the bell
    // Return does not continue either: the pause stays and the banner has not been drawn.
    press(s, "Return");
    EXPECT_EQ(s.row_text(23), "Press [SPACE] to continue");
    EXPECT_EQ(s.screen_text().find("VUX Release"), std::string::npos);
    s.press("Space");
    ASSERT_TRUE(s.wait_for_text(first_prompt)) << s.screen_dump();
    // Once past the pause, the banner takes row 0 and the pause row is cleared.
    EXPECT_EQ(s.row_text(0), "VUX Release 1.04.01.");
    EXPECT_EQ(s.row_text(23), "");
}

TEST(KeyFileErrors, NoneMeansNoPause) {
    Session s(screen_of(24, 80));
    // A valid line that adds F7 to widen, so the window shows F7 and the built-in F1.
    s.write_file("vux.key", "[widen]         = \"\\377A\" = \"F7\"\n");
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
    // Not ~/vux/vux.key: the banner names it, one row above the window.
    EXPECT_EQ(s.row_text(4), "Key definitions read from " + (s.home() / "vux.key").string() + ".")
        << s.screen_dump();
    EXPECT_EQ(cells(s, 6, 0, 20), "[widen]      F7, F1 ");
    EXPECT_EQ(s.stderr_text(), "");
}

// The pause is a pause like the others: the reports are part of the screen, so
// a repaint, a continue and a resize show them again, and a screen made too
// small says so until it is large enough again.
TEST(KeyFileErrors, StayOnTheScreenThroughRepaintContinueAndResize) {
    Session s(screen_of(24, 80));
    s.write_file("vux.key", "garbage\n");
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_row(23, "Press [SPACE] to continue")) << s.screen_dump();
    EXPECT_TRUE(s.wait_for_quiet()) << "output never stopped\n" << s.screen_dump();
    const std::string heading = "Errors in the key definitions file; these lines were skipped:";
    ASSERT_EQ(s.row_text(0), heading) << s.screen_dump();
    ASSERT_NE(s.row_text(1).find("vux.key (1): "), std::string::npos) << s.screen_dump();
    // The screen as the pause first drew it; every recovery below must bring back these rows.
    const std::vector<std::string> shown = s.rows();

    // Cursor home and clear screen, to wipe the terminal behind the program's back.
    const std::string wipe = "\033[H\033[2J";
    s.write_to_terminal(wipe);
    // Ctrl-L must paint the same rows again.
    press(s, "Ctrl-L");
    EXPECT_EQ(s.rows(), shown) << "repainted\n" << s.screen_dump();

    s.send_signal(SIGTSTP);
    ASSERT_TRUE(s.wait_for([&] { return s.stopped(); }));
    // The wiped screen and a "$ " stand in for whatever is drawn while the program is stopped.
    s.write_to_terminal(wipe + "$ ");
    s.send_signal(SIGCONT);
    ASSERT_TRUE(s.wait_for([&] { return s.rows() == shown; })) << "continued\n" << s.screen_dump();

    // Below 24x75 the program says so at the top. Once the screen grows to 30x100, the pause row
    // moves to row 29 and the reports come back.
    s.resize(20, 70);
    ASSERT_TRUE(s.wait_for_row(0, "Screen too small: needs at least 24x75, now 20x70")) << s.screen_dump();
    s.resize(30, 100);
    ASSERT_TRUE(s.wait_for_row(29, "Press [SPACE] to continue")) << s.screen_dump();
    EXPECT_EQ(s.row_text(0), heading) << s.screen_dump();
    EXPECT_NE(s.row_text(1).find("vux.key (1): "), std::string::npos) << s.screen_dump();

    s.press("Space");
    ASSERT_TRUE(s.wait_for_text(first_prompt)) << s.screen_dump();
    EXPECT_EQ(s.row_text(0), "VUX Release 1.04.01.");
    EXPECT_EQ(s.row_text(29), "");
}

// ---- Terminal strings ----------------------------------------------------------------------

// Defines a terminal string by typing its bytes, then answers the representation
// prompt with each of `answers` in turn.
void define_string(Session& s, std::string_view word, std::string_view bytes,
                   std::initializer_list<std::string_view> answers) {
    s.type(word);
    s.press("Return");
    // The prefix matches the capture for either terminal string, and only for those.
    ASSERT_TRUE(s.wait_for_text("Press new key(s) for [term-")) << s.screen_dump();
    s.type(bytes);
    s.press("Return");
    for (std::string_view answer : answers) {
        ASSERT_TRUE(s.wait_for_text("Enter an alpha-numeric representation for this definition"))
            << s.screen_dump();
        // The answer is typed only once output has stopped.
        EXPECT_TRUE(s.wait_for_quiet()) << "output never stopped\n" << s.screen_dump();
        command(s, answer);
    }
    // A refusal or a full message line may end in a pause, which this gets past.
    continue_if_paused(s);
}

// The bytes the terminal sends for Left; value() throws if key_sequence has none.
std::string left() { return key_sequence("Left").value(); }

class TerminalStrings : public testing::Test {
protected:
    void SetUp() override {
        // The fixture's session is built before SetUp, so every test starts at the first prompt,
        // after one empty command.
        ASSERT_TRUE(start_at_first_prompt(s)) << s.failure();
        command(s, "");
    }
    Session s{screen_of(24, 80)};
};

// The string being replaced gives its name up; another operation's name is
// still refused. An extended key at the prompt types nothing.
TEST_F(TerminalStrings, SameRepresentationAgainIsAccepted) {
    // "mi", then Left, then "ne" gives the representation "mine", since Left adds nothing.
    define_string(s, "term-init", "AB", {"mi" + left() + "ne"});
    EXPECT_EQ(cells(s, 13, 0, 17), "[term-init]  mine") << s.screen_dump();
    // Redefining term-init with the same representation is accepted, because the old definition
    // gives the name up.
    define_string(s, "term-init", "CD", {"mine"});
    EXPECT_EQ(s.screen_text().find("in use"), std::string::npos) << s.screen_dump();
    EXPECT_EQ(cells(s, 13, 0, 17), "[term-init]  mine");
    // term-done may not take "mine", which term-init still holds, so the refusal appears and
    // "other" is asked for.
    define_string(s, "term-done", "EF", {"mine"});
    EXPECT_NE(s.screen_text().find("*** That representation is in use for [term-init]."), std::string::npos)
        << s.screen_dump();
    command(s, "other");
    continue_if_paused(s);
    EXPECT_EQ(cells(s, 13, 40, 18), "[term-done]  other");
    command(s, "quit");
    ASSERT_TRUE(s.wait_for_exit());
    // Only the two terminal strings are saved; no other line is written to the file.
    EXPECT_EQ(s.read_file("vux/vux.key"), "[term-init]     = \"CD\" = \"mine\"\n"
                                          "[term-done]     = \"EF\" = \"other\"\n");
}

TEST_F(TerminalStrings, InitOffersTheDefaultAndRefusesARepresentationInUse) {
    // "F1" is refused because widen's key uses it, and the prompt then offers "T I" as the
    // default.
    define_string(s, "term-init", "TI", {"F1"});
    EXPECT_EQ(s.row_text(19), " [default T I] F1") << s.screen_dump();
    EXPECT_EQ(s.row_text(20), "*** That representation is in use for [widen].");
    EXPECT_EQ(s.row_text(21), "Enter an alpha-numeric representation for this definition");
    // An empty answer takes the default representation.
    command(s, "");  // the default
    continue_if_paused(s);
    EXPECT_EQ(cells(s, 13, 0, 16), "[term-init]  T I");

    // After the reset, bytes_received counts only what comes next, so the search below starts
    // where init's output begins.
    s.reset_counts();
    command(s, "init");
    // init sends the string's bytes, then "\n\r".
    EXPECT_NE(s.output().find("TI\n\r", s.output().size() - s.bytes_received()), std::string::npos);
    // Drawn again on a cleared screen: the window at the top, an empty message line.
    EXPECT_EQ(cells(s, 0, 0, 15), "[widen]      F1");
    EXPECT_EQ(cells(s, 13, 0, 16), "[term-init]  T I");
    EXPECT_EQ(s.row_text(16), "Enter operation:") << s.screen_dump();
    // The redraw leaves nothing below the prompt row.
    EXPECT_EQ(last_text_row(s), 16);
}

TEST_F(TerminalStrings, InitWithoutAStringOnlyClearsTheMessageLine) {
    command(s, "=widen");
    s.reset_counts();
    command(s, "init");
    // With no term-init string, init writes no newline.
    EXPECT_EQ(s.output().find('\n', s.output().size() - s.bytes_received()), std::string::npos);
    EXPECT_EQ(s.row_text(16), "Enter operation:");
    EXPECT_EQ(last_text_row(s), 16);
}

// init is never given here, so term-done's bytes do not go out on leaving.
TEST_F(TerminalStrings, DoneIsSentOnLeavingOnlyAfterInit) {
    define_string(s, "term-init", "TI", {""});
    define_string(s, "term-done", "TD", {"done"});
    EXPECT_EQ(cells(s, 13, 40, 17), "[term-done]  done");
    command(s, "-quit");
    ASSERT_TRUE(s.wait_for_exit());
    EXPECT_EQ(s.output().find("TD"), std::string::npos);
}

TEST_F(TerminalStrings, DoneFollowsAnInit) {
    define_string(s, "term-init", "TI", {""});
    define_string(s, "term-done", "TD", {""});
    command(s, "init");
    command(s, "-quit");
    ASSERT_TRUE(s.wait_for_exit());
    const std::string& out = s.output();
    ASSERT_GE(out.size(), 4u);
    // The last "TD" must come after the last "TI".
    EXPECT_GT(out.rfind("TD\n\r"), out.rfind("TI\n\r"));
    expect_terminal_given_back(s);
}

}  // namespace
}  // namespace vux::e2e
