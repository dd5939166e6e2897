// The terminal window changes size while vuxkeys waits for a key: the screen is
// laid out afresh for the new size, keeping what the user is doing; a window
// too small for it is said so until it grows again; Ctrl-L repaints.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "command_helpers.h"
#include "harness.h"

namespace vux::e2e {
namespace {

// Every run here takes its size from the terminal (SCREEN=bios), also when the
// suite runs in the other screen kind: with a stated size a resize only repaints.

// What the terminal shows: text and reverse video of every row, and the cursor.
struct Shown {
    std::vector<std::string> rows;
    std::vector<std::string> reverse;
    Position cursor;
    bool operator==(const Shown&) const = default;
};

Shown shown(const Session& s) {
    Shown out;
    out.rows = s.rows();
    for (int r = 0; r < s.options.rows; ++r) out.reverse.push_back(s.reverse_mask(r));
    out.cursor = s.cursor();
    return out;
}

void resize(Session& s, int rows, int columns) {
    const std::size_t before = s.output().size();
    s.resize(rows, columns);
    settle(s, before);
}

void type(Session& s, std::string_view text) {
    const std::size_t before = s.output().size();
    s.type(text);
    settle(s, before);
}

// Ctrl-L sends the program's screen copy onto a cleared screen: when nothing
// changes, the terminal showed exactly the copy.
void expect_repaint_changes_nothing(Session& s) {
    const Shown before = shown(s);
    press(s, "Ctrl-L");
    EXPECT_EQ(shown(s), before) << s.screen_dump();
}

// Binds F7 to [widen] through the dialogue, the first command of the run.
void bind_f7(Session& s) {
    command(s, "widen");
    press(s, "F7");
    press(s, "Return");
}

// The window rows (0 to 15) of a fresh run at this size, after the first
// command (with or without the binding of F7).
std::vector<std::string> fresh_window(int rows, int columns, bool with_binding) {
    static std::map<std::tuple<int, int, bool>, std::vector<std::string>> windows;
    auto& window = windows[{rows, columns, with_binding}];
    if (window.empty()) {
        Session fresh(screen_of(rows, columns, "bios"));
        EXPECT_TRUE(start_at_first_prompt(fresh)) << fresh.failure();
        if (with_binding) {
            bind_f7(fresh);
        } else {
            command(fresh, "");
        }
        for (int r = 0; r <= 15; ++r) window.push_back(fresh.row_text(r));
    }
    return window;
}

// One thing the user is doing when the window changes size.
struct Activity {
    const char* name;
    bool binds_first;                     // F7 is bound to [widen] before
    std::function<void(Session&)> begin;  // brings the program to the key wait
    std::function<void(Session&)> end;    // what the user does after the resizes
    bool capturing = false;  // key capture: Ctrl-L is a key, and F8 is still arriving at the first resize
    std::string escdelay = "25";
    int message_top = 16;                 // at 80 x 24 without a resize: 21 below the banner
};

const Activity activities[] = {
    {"FirstPrompt", false, [](Session& s) { type(s, "wid"); },
     [](Session& s) {
         type(s, "en");
         press(s, "Return");
         press(s, "F8");
         press(s, "Return");
     },
     false, "25", 21},
    {"TypedCommand", true, [](Session& s) { type(s, "=wid"); },
     [](Session& s) {
         type(s, "en");
         press(s, "Return");
     }},
    // F8 is ESC [ 1 9 ~: the first resize comes after ESC [ 1, the rest of the
    // key after it; the escape delay is long enough for the test to look at the
    // screen in between.
    {"KeyCapture", true,
     [](Session& s) {
         command(s, "extend");
         press(s, "F9");
         s.type("\033[1");  // the program shows nothing until the rest comes
         EXPECT_TRUE(s.wait_for_quiet()) << "output never stopped\n" << s.screen_dump();
     },
     [](Session& s) {
         press(s, "Ctrl-L");  // a key like any other here: [look]'s
         press(s, "Return");
         EXPECT_NE(s.row_text(0).find("[extend]     F9 F8 Ctrl-L, F2"), std::string::npos) << s.screen_dump();
     },
     true, "30000"},
    // Help's second page fills the message line and pauses for the space bar.
    {"Pause", true,
     [](Session& s) {
         command(s, "?");
         press(s, "Space");
     },
     [](Session& s) {
         press(s, "Space");
         continue_if_paused(s);
         command(s, "=widen");
     }},
};

class Resize : public testing::TestWithParam<Activity> {};

INSTANTIATE_TEST_SUITE_P(Activities, Resize, testing::ValuesIn(activities),
                         [](const auto& info) { return std::string(info.param.name); });

// The text rows of the message line at 80 x 24 without a resize (from
// message_top to 22) stand from row 16 on at any size, and its pause row (23)
// on the bottom row; every other row below the window is empty.
void expect_message_line(const Session& s, const Shown& at_80x24, int message_top) {
    const int bottom = s.options.rows - 1;
    for (int r = 16; r <= bottom; ++r) {
        const int from = message_top + r - 16;
        const std::string expected = r == bottom ? at_80x24.rows[23] : from <= 22 ? at_80x24.rows[std::size_t(from)] : "";
        EXPECT_EQ(s.row_text(r), expected) << "row " << r << s.screen_dump();
    }
    Position cursor = at_80x24.cursor;
    cursor.row = cursor.row == 23 ? bottom : cursor.row - message_top + 16;
    EXPECT_EQ(s.cursor(), cursor) << s.screen_dump();
}

TEST_P(Resize, ScreenFollowsTheWindowKeepingWhatTheUserIsDoing) {
    const Activity& activity = GetParam();
    Options options = screen_of(24, 80, "bios");
    options.escdelay = activity.escdelay;

    // The same keys without any resize.
    Session reference(options);
    ASSERT_TRUE(start_at_first_prompt(reference)) << reference.failure();
    if (activity.binds_first) bind_f7(reference);
    activity.begin(reference);
    Shown at_key_wait = shown(reference);
    if (activity.capturing) {  // the rest of F8 is echoed on the capture row
        at_key_wait.rows[17] += " F8";
        at_key_wait.cursor.column += 3;
    }

    Session s(options);
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure();
    if (activity.binds_first) bind_f7(s);
    activity.begin(s);

    const std::pair<int, int> sizes[] = {{30, 100}, {20, 70}, {24, 80}};
    for (const auto& [rows, columns] : sizes) {
        SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(columns));
        resize(s, rows, columns);
        ASSERT_TRUE(s.running());
        if (rows < 24 || columns < 75) {
            EXPECT_EQ(s.row_text(0), "Screen too small: needs at least 24x75, now 20x70");
            for (int r = 1; r < rows; ++r) EXPECT_EQ(s.row_text(r), "") << "row " << r;
            const int bells = s.bells();
            const Shown before = shown(s);
            type(s, "x");  // taken by nobody: it only rings
            EXPECT_EQ(s.bells(), bells + 1);
            EXPECT_EQ(shown(s), before);
            continue;
        }
        const std::vector<std::string> window = fresh_window(rows, columns, activity.binds_first);
        for (int r = 0; r <= 15; ++r) EXPECT_EQ(s.row_text(r), window[std::size_t(r)]) << "row " << r;
        if (activity.capturing && rows == 30) {
            // The rest of the key arrives after the resize: still one key.
            type(s, "9~");
        }
        expect_message_line(s, at_key_wait, activity.message_top);
        if (!activity.capturing) expect_repaint_changes_nothing(s);
    }

    if (activity.capturing) type(reference, "9~");
    activity.end(reference);
    activity.end(s);
    EXPECT_EQ(shown(s), shown(reference)) << s.screen_dump() << reference.screen_dump();
    EXPECT_EQ(s.stderr_text(), "");
}

// A storm of resizes while the user types, then one through sizes too small:
// once it is over the screen is laid out for the last size, and every key
// typed during the first stands on the command line once, in order.
TEST(ResizeStorm, NothingGarbledNoKeyLostOrDoubled) {
    Session s(screen_of(24, 80, "bios"));
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure();
    command(s, "");  // the banner goes; the next prompt is on row 18
    const std::pair<int, int> sizes[] = {{30, 100}, {26, 90}, {40, 120}, {24, 75}, {24, 80}};
    std::string typed;
    for (int i = 0; i < 60; ++i) {
        const auto& [rows, columns] = sizes[i % 5];
        s.resize(rows, columns);
        typed += char('a' + i % 26);
        s.type(typed.substr(typed.size() - 1));
    }
    // Keys that reach the program while it says the window is too small only
    // ring the bell: the typed ones are all taken before those sizes come.
    ASSERT_TRUE(s.wait_for_quiet(300));
    const std::pair<int, int> too_small_among_them[] = {{20, 70}, {30, 100}, {23, 80}, {24, 74}, {40, 120}};
    for (int i = 0; i < 40; ++i) s.resize(too_small_among_them[i % 5].first, too_small_among_them[i % 5].second);
    resize(s, 30, 100);
    ASSERT_TRUE(s.wait_for_quiet(300));

    const std::vector<std::string> window = fresh_window(30, 100, false);
    for (int r = 0; r <= 15; ++r) EXPECT_EQ(s.row_text(r), window[std::size_t(r)]) << "row " << r;
    EXPECT_EQ(s.row_text(16), first_prompt);
    EXPECT_EQ(s.row_text(17), "");
    EXPECT_EQ(s.row_text(18), "Enter operation: " + typed);
    for (int r = 19; r < 30; ++r) EXPECT_EQ(s.row_text(r), "") << "row " << r;
    EXPECT_EQ(s.cursor(), (Position{18, 17 + int(typed.size())}));
    expect_repaint_changes_nothing(s);
    command(s, "");
    EXPECT_EQ(s.row_text(18), "Enter operation: " + typed);
    EXPECT_EQ(s.row_text(19), "*** unknown operation name");
    EXPECT_EQ(s.stderr_text(), "");
}

// A command line longer than a row is typed again at the new width, so that
// it wraps where typing would have wrapped it and Backspace finds its
// characters where they stand.
TEST(ResizeLongLine, WrapsAgainAndBackspaceFollows) {
    auto run = [](int rows, int columns) {
        Session s(screen_of(rows, columns, "bios"));
        EXPECT_TRUE(start_at_first_prompt(s)) << s.failure();
        command(s, "");
        std::string line;
        for (int i = 0; i < 90; ++i) line += i % 7 == 6 ? ' ' : char('a' + i % 26);  // words
        type(s, line);
        if (columns != 75) resize(s, 24, 75);
        for (int i = 0; i < 40; ++i) s.press("Backspace");
        type(s, "!");
        return shown(s);
    };
    EXPECT_EQ(run(30, 100), run(24, 75));
}

// Help's pause keeps its page above the prompt, the prompt below the page.
TEST(ResizeAtHelpPause, PageAndPromptStay) {
    Session s(screen_of(24, 80, "bios"));
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure();
    command(s, "?");
    const Shown before = shown(s);
    ASSERT_EQ(before.rows[23], "Press [SPACE] to continue, [RETURN] to exit help");
    resize(s, 30, 100);
    for (int r = 16; r < 30; ++r) EXPECT_EQ(s.row_text(r), r < 24 ? before.rows[std::size_t(r)] : "") << "row " << r;
    EXPECT_EQ(s.reverse_mask(23), before.reverse[23]);
    EXPECT_EQ(s.cursor(), before.cursor);
    expect_repaint_changes_nothing(s);
    resize(s, 24, 80);
    EXPECT_EQ(shown(s), before) << s.screen_dump();
    press(s, "Return");
    EXPECT_EQ(s.row_text(16), "Enter operation:");
}

// With the size stated in SCREEN the screen keeps it: a resize only repaints.
TEST(ResizeStatedSize, OnlyRepaints) {
    for (const char* screen : {"ansi 24 80", "bios 24 80"}) {
        SCOPED_TRACE(screen);
        Session s(screen_of(24, 80, screen));
        ASSERT_TRUE(start_at_first_prompt(s)) << s.failure();
        command(s, "");
        type(s, "wid");
        const Shown before = shown(s);
        resize(s, 30, 100);
        for (int r = 0; r < 30; ++r) EXPECT_EQ(s.row_text(r), r < 24 ? before.rows[std::size_t(r)] : "") << "row " << r;
        EXPECT_EQ(s.cursor(), before.cursor);
        resize(s, 20, 70);
        EXPECT_TRUE(s.running());
        resize(s, 24, 80);
        EXPECT_EQ(shown(s), before) << s.screen_dump();
    }
}

// A tiny window still shows its own size: the notice is worded and wrapped to
// fit, the last column left empty, and the cursor waits after it.
TEST(ResizeTooSmall, NoticeFitsAndShowsTheSize) {
    struct Case {
        int rows;
        int columns;
        std::vector<std::string> notice;
    };
    const Case cases[] = {
        {10, 40, {"Screen too small: needs at least 24x75,", "now 10x40"}},
        {5, 20, {"Screen too small:", "needs at least", "24x75, now 5x20"}},
    };
    Session s(screen_of(24, 80, "bios"));
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.columns));
        resize(s, c.rows, c.columns);
        for (int r = 0; r < c.rows; ++r) {
            const std::size_t line = std::size_t(r);
            EXPECT_EQ(s.row_text(r), line < c.notice.size() ? c.notice[line] : "") << s.screen_dump();
        }
        EXPECT_EQ(s.cursor(), (Position{int(c.notice.size()) - 1, int(c.notice.back().size())}));
    }
}

// The pause before the screen is first cleared (the key file had errors) is
// for reading the reports: the size is taken when the user goes on.
TEST(ResizeAtStart, PauseForTheKeyFileErrors) {
    auto run = [](int rows, int columns) {
        Session s(screen_of(rows, columns, "bios"));
        s.write_file("vux/vux.key", "nonsense\n");
        EXPECT_TRUE(s.start()) << s.failure();
        EXPECT_TRUE(s.wait_for_text("Press [SPACE] to continue")) << s.screen_dump();
        if (rows != 30) {
            s.resize(30, 100);  // nothing changes on the screen yet
            EXPECT_TRUE(s.wait_for_quiet()) << "output never stopped\n" << s.screen_dump();
        }
        press(s, "Space");
        EXPECT_TRUE(s.wait_for_text(first_prompt)) << s.screen_dump();
        return shown(s);
    };
    EXPECT_EQ(run(24, 80), run(30, 100));
}

}  // namespace
}  // namespace vux::e2e
