// vuxkeys as a user meets it in a terminal: the first screen, defining, showing
// and removing bindings, help, and the refusals.
#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "command_helpers.h"
#include "harness.h"

namespace vux::e2e {
namespace {

// Presses the keys of one binding for an operation, as the user does.
void bind(Session& s, std::string_view word, std::string_view key) {
    fresh_prompt(s);
    s.type(word);
    s.press("Return");
    // The key is sent only after the key prompt appears, so it is read as the new binding rather
    // than as typing at the operation prompt.
    ASSERT_TRUE(s.wait_for_text("Press new key(s) for [")) << s.screen_dump();
    s.press(key);
    press(s, "Return");
}

// ---- The first screen, in both screen kinds -------------------------------------------

class FirstScreen : public testing::TestWithParam<std::optional<std::string>> {};

// With nullopt, SCREEN stays unset (the Bios case); "ansi 24 80" sets it (the Ansi case). The
// lambda gives the two instances readable names.
INSTANTIATE_TEST_SUITE_P(Kinds, FirstScreen,
                         testing::Values(std::nullopt, std::optional<std::string>("ansi 24 80")),
                         [](const auto& info) { return info.param ? "Ansi" : "Bios"; });

// Window row 0 and the rows whose right half is empty, with the window at `top`.
void expect_built_in_window(const Session& s, int top) {
    // The window has two halves, with the right half starting at column 40. The checks with
    // row_text prove the right half of those rows is blank.
    EXPECT_EQ(cells(s, top, 0, 15), "[widen]      F1");
    EXPECT_EQ(cells(s, top, 40, 15), "[extend]     F2");
    EXPECT_EQ(s.row_text(top + 6), "[goto]       Ctrl-G");
    EXPECT_EQ(s.row_text(top + 14), "[ignore]");
    // The width of 20 takes in one trailing blank, showing that nothing follows Ctrl-C in that
    // field.
    EXPECT_EQ(cells(s, top + 12, 40, 20), "[interrupt]  Ctrl-C ");
}

TEST_P(FirstScreen, ShowsBannerAboveTheWindowUntilTheFirstCommand) {
    Session s(screen_of(24, 80, GetParam()));
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
    s.wait_for_quiet();
    EXPECT_EQ(s.row_text(0), "VUX Release 1.04.01.");
    // Only the length of row 1 is fixed: it must be non-empty and at most 74 characters.
    EXPECT_FALSE(s.row_text(1).empty());
    EXPECT_LE(s.row_text(1).size(), 74u);
    EXPECT_EQ(s.row_text(2),
              "This program allows you to redefine the key bindings for the VUX editor");
    EXPECT_EQ(s.row_text(3), "operations, producing a key definitions file.");
    EXPECT_EQ(s.row_text(4), "");
    // Four banner rows and a blank put the window at row 5. Its 15 rows end at row 19, and row 20
    // stays empty.
    expect_built_in_window(s, 5);
    EXPECT_EQ(s.row_text(20), "");
    EXPECT_EQ(s.row_text(21), "Enter operation [? for help]:");
    // "Enter operation [? for help]:" is 29 characters, so column 30 is one blank past it.
    EXPECT_EQ(s.cursor(), (Position{21, 30}));

    // After the first command the banner is gone and the window moves up to row 0. The listing
    // starts at row 16, below the window.
    command(s, "=widen");  // the listing starts on a cleared message line
    expect_built_in_window(s, 0);
    EXPECT_EQ(s.row_text(15), "");
    EXPECT_EQ(s.row_text(16), "Showing the bindings for [widen] (Widen focus):");
    EXPECT_EQ(s.row_text(17), "F1");
    EXPECT_EQ(s.row_text(18), "");
    EXPECT_EQ(s.row_text(19), "Enter operation:");
    // "Enter operation:" is 16 characters, so the cursor sits one blank after it, at column 17.
    EXPECT_EQ(s.cursor(), (Position{19, 17}));
    EXPECT_EQ(s.stderr_text(), "");
}

// ---- Defining, showing and removing -----------------------------------------------------

class Commands : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
        // Every test in this fixture begins with the banner cleared and the window at row 0.
        command(s, "");  // the banner goes away
    }
    Session s{screen_of(24, 80)};
};

// Each bare Return puts a new prompt two rows lower, with an empty row between: rows 16, 18 and
// 20.
TEST_F(Commands, ReturnAloneAsksAgainAfterAnEmptyRow) {
    command(s, "");
    EXPECT_EQ(s.row_text(16), "Enter operation [? for help]:");
    EXPECT_EQ(s.row_text(17), "");
    EXPECT_EQ(s.row_text(18), "Enter operation:");
    EXPECT_EQ(s.row_text(19), "");
    EXPECT_EQ(s.row_text(20), "Enter operation:");
}

TEST_F(Commands, KeyPressedAfterTheNameIsBoundNewestFirst) {
    bind(s, "widen", "F7");
    EXPECT_EQ(cells(s, 0, 0, 20), "[widen]      F7, F1 ");
    // F7 was [record]'s: its line loses it at the same redraw.
    EXPECT_EQ(cells(s, 10, 0, 40), std::string("[record]") + std::string(32, ' '));

    fresh_prompt(s);
    command(s, "=widen");
    EXPECT_EQ(s.row_text(16), "Showing the bindings for [widen] (Widen focus):");
    EXPECT_EQ(s.row_text(17), "F7");
    EXPECT_EQ(s.row_text(18), "F1");
    EXPECT_EQ(s.row_text(20), "Enter operation:");

    command(s, "-widen");
    EXPECT_EQ(cells(s, 0, 0, 40), std::string("[widen]") + std::string(33, ' '));
    // The removal leaves the right half of the row untouched.
    EXPECT_EQ(cells(s, 0, 40, 15), "[extend]     F2");

    // The removal is recorded: the saved file cancels the built-in F1.
    command(s, "quit");
    ASSERT_TRUE(s.wait_for_exit());
    EXPECT_EQ(s.exit_status(), 0);
    const auto saved = s.read_file("vux/vux.key");
    ASSERT_TRUE(saved);
    // The removal is saved as F1 bound to [ignore], compared here byte for byte.
    EXPECT_NE(saved->find("[ignore]        = \"\\377;\" = \"F1\"\n"), std::string::npos) << *saved;
}

// An arrow, function or editing key at the prompt rings once and types nothing.
TEST_F(Commands, ExtendedKeysAtThePromptRingOnceAndTypeNothing) {
    fresh_prompt(s);
    const int bells = s.bells();
    s.type("wid");
    // Each of the five extended keys rings once. The letters on either side still join into
    // "widen", so none of the keys inserted anything.
    s.press_all({"Left", "F1", "Home", "Del", "Alt-x"});
    s.type("en");
    s.press("Return");
    ASSERT_TRUE(s.wait_for_text("Press new key(s) for [widen]")) << s.screen_dump();
    EXPECT_EQ(s.bells() - bells, 5);
    EXPECT_EQ(s.screen_text().find("unknown operation name"), std::string::npos);
    // The prompt asks again because F1 is still bound: no new key was pressed.
    press(s, "Return");  // no keys: nothing bound
    EXPECT_EQ(cells(s, 0, 0, 16), "[widen]      F1 ");
}

TEST_F(Commands, MarkerShowsWhileBindingsDoNotFit) {
    for (const char* key : {"F7", "F8", "F9", "F10", "F2"}) bind(s, "widen", key);
    // The text fills 36 of the 39 columns. Putting F3 in front and keeping F1 would need 40, so F1
    // drops out and the * marks a hidden binding.
    EXPECT_EQ(cells(s, 0, 0, 39), "[widen]      F2, F10, F9, F8, F7, F1   ");
    bind(s, "widen", "F3");  // F1, the oldest, no longer fits
    EXPECT_EQ(cells(s, 0, 0, 39), "[widen]*     F3, F2, F10, F9, F8, F7   ");

    command(s, "-widen");
    EXPECT_EQ(cells(s, 0, 0, 40), std::string("[widen]") + std::string(33, ' '));
}

TEST_F(Commands, RefusesWithTheirOwnTexts) {
    struct Case {
        const char* line;
        const char* answer;
    };
    // Names are case-sensitive and must be bare, with no brackets or leading blank. [interrupt]
    // has its own refusal, whether the line defines it or removes it.
    const Case cases[] = {
        {"Widen", "*** unknown operation name"},
        {"[widen]", "*** unknown operation name"},
        {" widen", "*** unknown operation name"},
        {"suspend", "*** unknown operation name"},
        {"-suspend", "*** unknown operation name"},
        {"=?", "*** unknown operation name"},
        {"-", "*** unknown operation name"},
        {"--quit", "*** unknown operation name"},
        {"interrupt", "*** you are not allowed to change \"interrupt\""},
        {"-interrupt", "*** you are not allowed to change \"interrupt\""},
    };
    for (const Case& c : cases) {
        fresh_prompt(s);
        command(s, c.line);
        // The answer goes on row 17 and the next prompt on row 19.
        EXPECT_EQ(s.row_text(17), c.answer) << c.line << "\n" << s.screen_dump();
        EXPECT_EQ(s.row_text(19), "Enter operation:") << c.line;
    }
    fresh_prompt(s);
    // [interrupt] may still be shown, even though it cannot be changed.
    command(s, "=interrupt");
    EXPECT_EQ(s.row_text(16), "Showing the bindings for [interrupt] (Interrupt a computation):");
    EXPECT_EQ(s.row_text(17), "Ctrl-C");
    EXPECT_EQ(s.row_text(19), "Enter operation:");
}

// A screen large enough that the long words are echoed without a pause.
TEST(LongWords, WordTooLongForTheMessageBufferNamesNothing) {
    Session s(screen_of(60, 200));
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure();
    for (std::size_t length : {509u, 510u, 4000u}) {
        fresh_prompt(s);
        command(s, std::string(length, 'w'));
        // Worked numbers: 17 prompt columns plus the word, counted in rows of 199. For 509 that
        // gives 526 / 199 = 2, so 3 rows and the answer on row 19. For 4000 it gives 20, so 21
        // rows and the answer on row 37, still inside the 60-row screen.
        const int rows = int((17 + length) / 199) + 1;
        EXPECT_EQ(s.row_text(16 + rows), "*** unknown operation name") << length << s.screen_dump();
    }
    // Even the 4000-character word leaves the program running.
    EXPECT_TRUE(s.running());
}

TEST_F(Commands, KeySequencesThatCannotBeBoundAreAskedAgain) {
    struct Case {
        std::vector<std::string> keys;
        const char* refusal;  // its first row
    };
    const Case cases[] = {
        {{"a"}, "*** You are not allowed to start a definition with 'a' since that"},
        {{"\"", "b", "\""}, "*** You are not allowed to start a definition with 'b'"},
        {{"F5", "Ctrl-C"}, "*** You cannot include your interrupt character."},
    };
    for (const Case& c : cases) {
        fresh_prompt(s);
        s.type("widen");
        s.press("Return");
        ASSERT_TRUE(s.wait_for_row(16, "Press new key(s) for [widen] (Widen focus)"));
        for (const std::string& key : c.keys) s.press(key);
        s.press("Return");
        ASSERT_TRUE(s.wait_for_row(18, c.refusal)) << s.screen_dump();
        ASSERT_TRUE(s.wait_for_text("Press new key(s) for [widen]")) << s.screen_dump();
        // Giving up leaves both F1 on [widen] and F5 on [previous] as they were, as the final two
        // checks confirm.
        press(s, "Return");  // an empty sequence gives up
        continue_if_paused(s);
        EXPECT_EQ(s.row_text(last_text_row(s)), "Enter operation:") << s.screen_dump();
    }
    EXPECT_EQ(cells(s, 0, 0, 16), "[widen]      F1 ");
    EXPECT_EQ(cells(s, 2, 0, 16), "[previous]   F5 ");
}

// ---- Help --------------------------------------------------------------------------------------

class Help : public Commands {};

TEST_F(Help, FirstPageThenReturnLeaves) {
    command(s, "?");
    EXPECT_EQ(s.row_text(16), " name: (re)define binding for \"name\",");
    EXPECT_EQ(s.row_text(21), " init: send term-init string to screen");
    EXPECT_EQ(s.row_text(22), "");
    EXPECT_EQ(s.row_text(23), "Press [SPACE] to continue, [RETURN] to exit help");
    // All 48 characters of the prompt are in reverse video.
    EXPECT_EQ(s.reverse_mask(23), std::string(48, '#'));
    press(s, "x");  // only rings the bell
    EXPECT_EQ(s.row_text(23), "Press [SPACE] to continue, [RETURN] to exit help");
    press(s, "Return");
    EXPECT_EQ(s.row_text(16), "Enter operation:");
    // Leaving help clears rows 17 to 23 below the new prompt.
    for (int row = 17; row < 24; ++row) EXPECT_EQ(s.row_text(row), "") << row;
}

TEST_F(Help, SpaceShowsSecondPagePausingOnceWhileItIsWritten) {
    command(s, "?");
    s.press("Space");
    ASSERT_TRUE(s.wait_for_row(23, "Press [SPACE] to continue")) << s.screen_dump();
    s.wait_for_quiet();
    // rfind with position 0 equal to 0 means the row starts with this text.
    EXPECT_EQ(s.row_text(16).rfind("    While (re)defining a binding,", 0), 0u) << s.screen_dump();
    EXPECT_EQ(s.row_text(23), "Press [SPACE] to continue");
    press(s, "Space");
    // The rest of the page scrolls in without a pause; the pause before the
    // next prompt keeps its end readable.
    const std::string last = s.row_text(22);
    EXPECT_EQ(last.substr(last.size() - 8), "'=name'.") << s.screen_dump();
    EXPECT_NE(s.screen_text().find("(Ctrl-C)"), std::string::npos) << s.screen_dump();
    EXPECT_NE(s.screen_text().find("[interrupt]."), std::string::npos) << s.screen_dump();
    EXPECT_EQ(s.row_text(23), "Press [SPACE] to continue");
    press(s, "Space");
    EXPECT_EQ(s.row_text(16), "Enter operation:");
}

// ---- Figures -------------------------------------------------------------------------------------

// Measured in both kinds; printed for the record.
TEST_P(FirstScreen, FiguresForOneKeystrokeAndOneDefinition) {
    Session s(screen_of(24, 80, GetParam()));
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure();
    command(s, "");
    // Counts are reset just before the keystroke, so they cover only its echo. The second argument
    // to settle is the output offset where counting restarted.
    s.reset_counts();
    s.type("w");
    settle(s, s.output().size() - s.bytes_received());
    const std::size_t keystroke_bytes = s.bytes_received();
    const std::size_t keystroke_chunks = s.chunks_received();
    s.type("iden");
    s.press("Return");
    ASSERT_TRUE(s.wait_for_text("Press new key(s) for [widen]"));
    press(s, "F7");
    s.reset_counts();
    s.press("Return");
    ASSERT_TRUE(s.wait_for_row(19, "Enter operation:"));
    s.wait_for_quiet();
    const std::string update = s.output().substr(s.output().size() - s.bytes_received());
    // What goes before the first move below the window is the window update itself.
    std::smatch below_window;
    // The pattern matches a cursor move to 1-based row 16 to 29, i.e. screen row 15 or lower, just
    // below the window's rows 0 to 14.
    std::regex_search(update, below_window, std::regex("\x1b\\[(1[6-9]|2[0-9])[;H]"));
    // With no such move, the whole update is counted as the window update.
    const std::size_t window_bytes = below_window.empty() ? update.size() : std::size_t(below_window.position(0));
    std::cout << (GetParam() ? "ANSI" : "BIOS") << " mode: one keystroke echoed: "
              << keystroke_bytes << " byte(s) in " << keystroke_chunks << " chunk(s); "
              << "one define, Return to the next prompt: " << update.size() << " bytes in "
              << s.chunks_received() << " chunk(s), of which the window update " << window_bytes
              << " bytes\n";
    // The echo of one typed letter is that single byte.
    EXPECT_EQ(keystroke_bytes, 1u);
    // Two rows change ([widen] gains F7, [record] loses it); the whole window is over 1000.
    EXPECT_LE(window_bytes, 160u) << update;
}

}  // namespace
}  // namespace vux::e2e
