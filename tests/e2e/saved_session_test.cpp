// What "quit" saves is what the next start shows: the window and the "=name"
// listings at "quit" come back whole, whatever took the bindings away; a save
// that nothing takes is said on standard error with status 1; and the text
// written on the screen in place of the file stays there after the exit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "command_helpers.h"
#include "harness.h"

namespace vux::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int window_rows = 15;

// The window's rows once the banner has gone: rows 0 to 14.
std::vector<std::string> window_of(const Session& s) {
    std::vector<std::string> rows = s.rows();
    rows.resize(window_rows);
    return rows;
}

std::string window_row_of(const Session& s, std::string_view name) {
    for (const std::string& row : window_of(s))
        if (row.starts_with(name)) return row;
    return "";
}

// The rows "=name" lists under its heading, on a cleared message line.
std::vector<std::string> listing_of(Session& s, const std::string& name) {
    fresh_prompt(s);
    command(s, "=" + name);
    std::vector<std::string> listed;
    bool under_heading = false;
    for (const std::string& row : s.rows()) {
        if (row.starts_with("Showing the bindings for")) {
            under_heading = true;
        } else if (under_heading) {
            if (row.empty()) break;
            listed.push_back(row);
        }
    }
    return listed;
}

struct Shown {
    std::vector<std::string> window;
    std::vector<std::vector<std::string>> listings;
};

Shown shown(Session& s, const std::vector<std::string>& names) {
    Shown what{window_of(s), {}};
    for (const std::string& name : names) what.listings.push_back(listing_of(s, name));
    return what;
}

// Binds keys as a user does: the name, Return, the keys, Return.
void define(Session& s, std::string_view operation, std::initializer_list<std::string_view> keys) {
    command(s, operation);
    ASSERT_TRUE(s.wait_for_text("Press new key(s) for")) << s.screen_dump();
    for (std::string_view key : keys) s.press(key);
    press(s, "Return");
}

// "quit" after the session; what it showed just before, and the file saved.
struct Saved {
    Shown at_quit;
    std::string file;
    std::vector<std::string> names;
};

// `names`: the operations whose "=name" listings are compared.
Saved quit_and_keep(Session& s, const std::vector<std::string>& names) {
    Saved saved{shown(s, names), "", names};
    command(s, "quit");
    EXPECT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_status(), 0);
    saved.file = s.read_file("vux/vux.key").value_or("(no file)");
    return saved;
}

// The next start, from the file that "quit" saved, shows the same.
void expect_next_start_shows(const Saved& saved) {
    Session s;
    s.write_file("vux/vux.key", saved.file);
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
    EXPECT_EQ(s.stderr_text(), "");
    command(s, "");  // the banner goes, the window moves to the top
    const Shown next = shown(s, saved.names);
    EXPECT_EQ(next.window, saved.at_quit.window) << "saved:\n" << saved.file << s.screen_dump();
    EXPECT_EQ(next.listings, saved.at_quit.listings) << "saved:\n" << saved.file;
}

TEST(SavedSession, KeysTakenByAPrefixStayTakenAfterTheirNewBindingIsRemoved) {
    Session s;
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
    define(s, "extend", {"F1", "F2"});  // takes F1 away from [widen]
    EXPECT_EQ(window_row_of(s, "[widen]"), "[widen]                                 [extend]     F1 F2, F2");
    command(s, "-extend");
    EXPECT_EQ(window_row_of(s, "[widen]"), "[widen]                                 [extend]");
    const Saved saved = quit_and_keep(s, {"widen", "extend"});
    EXPECT_EQ(saved.file,
              "[ignore]        = \"\\377;\" = \"F1\"\n"
              "[ignore]        = \"\\377<\" = \"F2\"\n"
              "[term-init]     = \"\" = \"\"\n"
              "[term-done]     = \"\" = \"\"\n");
    expect_next_start_shows(saved);
}

// A lone extended-key prefix is a bad line: it takes no key away.
TEST(SavedSession, ALoneExtendedKeyPrefixTakesNoKeyAway) {
    Session s;
    s.write_file("vux/vux.key", "[first] = \"\\377\" = \"Ext\"\n");
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_text("Press [SPACE] to continue")) << s.screen_dump();
    s.press("Space");
    ASSERT_TRUE(s.wait_for_text(first_prompt)) << s.screen_dump();
    EXPECT_EQ(window_row_of(s, "[widen]"), "[widen]      F1                         [extend]     F2");
    EXPECT_NE(s.stderr_text().find("(1): [first]: the keys end in \\377"), std::string::npos) << s.stderr_text();
}

// What a key file line took away stays away after the operation's removal.
TEST(SavedSession, BindingsALoneKeyFileLineTookAwayStayAwayAfterItsRemoval) {
    Session s;
    s.write_file("vux/vux.key", "[first] = \"\\033\" = \"Esc\"\n");  // takes Esc Esc from [exit]
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
    command(s, "-first");
    EXPECT_EQ(window_row_of(s, "[first]"), "[first]                                 [last]       F4");
    EXPECT_EQ(window_row_of(s, "[exit]"), "[exit]                                  [interrupt]  Ctrl-C");
    expect_next_start_shows(quit_and_keep(s, {"first", "exit"}));
}

TEST(SavedSession, TerminalStringsNeverTouchAKeyBinding) {
    const std::string f1_line = "[widen]      F1                         [extend]     F2";
    {  // through the dialogue: F1, and its name F1 taken as the default
        Session s;
        ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
        command(s, "term-init");
        press(s, "F1");
        press(s, "Return");
        ASSERT_TRUE(s.wait_for_text("[default F1]")) << s.screen_dump();
        press(s, "Return");
        EXPECT_EQ(window_row_of(s, "[term-init]"), "[term-init]  F1                         [term-done]");
        command(s, "-term-init");
        EXPECT_EQ(window_row_of(s, "[widen]"), f1_line);
        const Saved saved = quit_and_keep(s, {"widen", "term-init"});
        EXPECT_EQ(saved.file, "[term-init]     = \"\" = \"\"\n[term-done]     = \"\" = \"\"\n");
        expect_next_start_shows(saved);
    }
    {  // from the key file
        Session s;
        s.write_file("vux/vux.key", "[term-done]     = \"\\377;\" = \"F1\"\n");
        ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
        command(s, "-term-done");
        EXPECT_EQ(window_row_of(s, "[widen]"), f1_line);
        const Saved saved = quit_and_keep(s, {"widen", "term-done"});
        EXPECT_EQ(saved.file, "[term-init]     = \"\" = \"\"\n[term-done]     = \"\" = \"\"\n");
        expect_next_start_shows(saved);
    }
}

// 172 bindings after the 28 built-in ones fill the table.
std::string full_table_file() {
    std::string text;
    for (int i = 28; i < 200; ++i)
        text += std::string("[ignore]        = \"\\034") + char('A' + i % 26) + char('A' + i / 26) +
                "\" = \"x\"\n";
    return text;
}

// The key file records the removal from the built-in table: nothing is lost,
// so nothing is said.
TEST(SavedSession, RemovalWithAFullTableIsSavedWithoutComplaint) {
    Session s;
    s.write_file("vux/vux.key", full_table_file());
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
    EXPECT_EQ(s.stderr_text(), "");
    command(s, "-extend");
    EXPECT_EQ(window_row_of(s, "[widen]"), "[widen]      F1                         [extend]");
    EXPECT_EQ(s.screen_text().find("can't remember"), std::string::npos) << s.screen_dump();
    const Saved saved = quit_and_keep(s, {"extend"});
    EXPECT_EQ(saved.file, full_table_file() + "[ignore]        = \"\\377<\" = \"F2\"\n"
                                              "[term-init]     = \"\" = \"\"\n"
                                              "[term-done]     = \"\" = \"\"\n");
    expect_next_start_shows(saved);
}

// Permission bits do not hold for root: such runs drop to an ordinary user.
constexpr const char* unprivileged_id = "65534";

std::vector<std::string> unprivileged(std::vector<std::string> argv) {
    if (geteuid() != 0) return argv;
    argv.insert(argv.begin(), {"setpriv", std::string("--reuid=") + unprivileged_id,
                               std::string("--regid=") + unprivileged_id, "--clear-groups"});
    return argv;
}

TEST(SavedSession, NeitherFileNorStandardOutputTakingTheTextEndsWithStatus1) {
    Session s;
    const std::string old_file = "# the user's own file\n[widen]         = \"\\033w\" = \"Esc w\"\n";
    s.write_file("vux/vux.key", old_file);
    fs::create_directories(s.home() / "work");
    fs::permissions(s.home().parent_path(), fs::perms(0755));
    fs::permissions(s.home(), fs::perms::all);
    fs::permissions(s.home() / "work", fs::perms(0555));  // the fallback cannot be made
    fs::permissions(s.home() / "vux", fs::perms(0555));  // the private directory is unusable
    s.options.directory = "work";
    // The screen goes to /dev/full; the keys come from a file (with keys from the
    // terminal, a screen that is not a terminal is refused).
    s.options.argv = unprivileged({"/bin/sh", "-c", "exec \"$0\" >/dev/full", s.program_for_other_users()});
    s.options.stdin_bytes = "quit\r";
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_exit()) << s.stderr_text();
    EXPECT_EQ(s.exit_status(), 1);
    EXPECT_NE(s.stderr_text().find("*** Could not save the key definitions: No space left on device\n"),
              std::string::npos)
        << s.stderr_text();
    fs::permissions(s.home() / "vux", fs::perms::all);
    EXPECT_EQ(s.read_file("vux/vux.key"), old_file);
    EXPECT_FALSE(fs::exists(s.home() / "work" / "vux.key"));
    EXPECT_TRUE(s.termios_restored());
}

// The text given to the screen in place of the file starts on a row of its
// own and is all still there after the exit, with the cursor on a fresh row
// below it, where the shell's prompt goes.
TEST(SavedSession, TextOnTheScreenStaysWholeAfterTheExit) {
    struct Case {
        const char* what;
        int commands;  // before "quit": the lower the message line, the more the text scrolls
    };
    for (const Case c : {Case{"message line near the top", 0}, Case{"text scrolls the screen", 3}}) {
        Session s;
        ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
        define(s, "widen", {"F7"});
        define(s, "first", {"Ctrl-F"});
        command(s, "-help");
        for (int i = 0; i < c.commands; ++i) {
            command(s, "=exit");
            continue_if_paused(s, s.options.rows - 1);
        }
        fs::remove_all(s.home() / "vux");  // a file in the directory's place: the text goes to the screen
        s.write_file("vux", "");
        command(s, "quit");
        ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
        EXPECT_EQ(s.exit_status(), 0);
        const std::vector<std::string> text = {
            "[widen]         = \"\\377A\" = \"F7\"",
            "[first]         = \"\\006\" = \"Ctrl-F\"",
            "[ignore]        = \"\\377D\" = \"F10\"",
            "[term-init]     = \"\" = \"\"",
            "[term-done]     = \"\" = \"\"",
        };
        const std::vector<std::string> rows = s.rows();
        int first = -1;
        for (int r = 0; r < int(rows.size()); ++r)
            if (rows[std::size_t(r)] == text[0]) first = r;
        ASSERT_GE(first, 1) << c.what << "\n" << s.screen_dump();
        EXPECT_TRUE(rows[std::size_t(first - 1)].ends_with("instead."))
            << c.what << "\n" << s.screen_dump();
        for (std::size_t i = 0; i < text.size(); ++i)
            EXPECT_EQ(rows[std::size_t(first) + i], text[i]) << c.what << "\n" << s.screen_dump();
        const int last = first + int(text.size()) - 1;
        EXPECT_EQ(s.cursor(), (Position{last + 1, 0})) << c.what << "\n" << s.screen_dump();
        EXPECT_TRUE(s.termios_restored()) << c.what;
    }
}

}  // namespace
}  // namespace vux::e2e
