// Saving on "quit": the private key file with its exact lines, what the next
// start makes of it, and the faults that must cost the user neither the old
// file nor the new text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace vux::e2e {
namespace {

namespace fs = std::filesystem;

const std::string empty_terminal_lines =
    "[term-init]     = \"\" = \"\"\n"
    "[term-done]     = \"\" = \"\"\n";

const std::string widen_removed_line = "[ignore]        = \"\\377;\" = \"F1\"\n";

// A raw console gets a carriage return after every line feed.
std::string as_sent_to_raw_console(const std::string& text) {
    std::string sent;
    for (char c : text) sent += c == '\n' ? std::string("\n\r") : std::string(1, c);
    return sent;
}

// The rows joined with blanks, so that a message wrapped at a blank reads whole.
std::string shown_text(const Session& s) {
    std::string text;
    for (const std::string& row : s.rows()) text += row + " ";
    return text;
}

std::string window_row_of(const Session& s, std::string_view name) {
    for (const std::string& row : s.rows())
        if (row.starts_with(name)) return row;
    return "";
}

std::vector<std::string> names_in(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Types one command line and waits until the program has answered it.
void command(Session& s, std::string_view line) {
    s.type(line);
    s.press("Return");
    EXPECT_TRUE(s.wait_for_quiet()) << "output never stopped\n" << s.screen_dump();
}

// Started and at the first prompt.
bool started(Session& s) { return s.start() && s.wait_for_text("Enter operation [? for help]:"); }

// Binds the keys to the operation as a user does: the name, Return, the keys, Return.
void define(Session& s, std::string_view operation, std::initializer_list<std::string_view> keys) {
    command(s, operation);
    ASSERT_TRUE(s.wait_for_text("Press new key(s) for")) << s.screen_dump();
    for (std::string_view key : keys) s.press(key);
    s.press("Return");
    EXPECT_TRUE(s.wait_for_quiet()) << "output never stopped\n" << s.screen_dump();
}

void quit(Session& s, std::string_view how) {
    command(s, how);
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_status(), 0);
}

TEST(Saving, QuitWritesTheChangesAndTheNextStartShowsThem) {
    const std::string expected =
        "[widen]         = \"\\377A\" = \"F7\"\n"
        "[ignore]        = \"\\377<\" = \"F2\"\n" +
        empty_terminal_lines;
    std::string saved;
    {
        Session s;
        ASSERT_TRUE(started(s)) << s.failure() << s.screen_dump();
        define(s, "widen", {"F7"});
        command(s, "-extend");
        quit(s, "quit");
        saved = s.read_file("vux/vux.key").value_or("(none)");
        EXPECT_EQ(saved, expected);
        EXPECT_EQ(names_in(s.home() / "vux"), std::vector<std::string>{"vux.key"});
        const std::string message = "Producing key definitions file " + (s.home() / "vux/vux.key").string() + ".";
        EXPECT_NE(shown_text(s).find(message), std::string::npos) << s.screen_dump();
        EXPECT_EQ(s.output().find("[widen]         ="), std::string::npos) << "text on standard output";
        EXPECT_TRUE(s.termios_restored());
    }
    Session s;
    s.write_file("vux/vux.key", saved);
    ASSERT_TRUE(started(s)) << s.failure() << s.screen_dump();
    EXPECT_EQ(window_row_of(s, "[widen]"), "[widen]      F7, F1                     [extend]")
        << s.screen_dump();
    EXPECT_EQ(window_row_of(s, "[record]"), "[record]                                [playback]   F8")
        << s.screen_dump();
    command(s, "-widen");
    define(s, "first", {"Ctrl-F"});
    quit(s, "-quit");
    EXPECT_EQ(s.read_file("vux/vux.key"), saved);
    EXPECT_EQ(names_in(s.home() / "vux"), std::vector<std::string>{"vux.key"});
}

TEST(Saving, NoChangeWritesTheTwoTerminalStringLinesOnly) {
    Session s;
    ASSERT_TRUE(started(s)) << s.failure() << s.screen_dump();
    quit(s, "q");
    EXPECT_EQ(s.read_file("vux/vux.key"), empty_terminal_lines);
}

// ---- Faults ------------------------------------------------------------------------------------
// Permission bits do not hold for root, so these runs drop to an ordinary user
// when the tests run as root.

constexpr const char* unprivileged_id = "65534";

void run_unprivileged(Session& s) {
    if (geteuid() != 0) return;
    s.options.argv = {"setpriv", std::string("--reuid=") + unprivileged_id,
                      std::string("--regid=") + unprivileged_id, "--clear-groups",
                      s.program_for_other_users()};
    fs::permissions(s.home().parent_path(), fs::perms(0755));
    fs::permissions(s.home(), fs::perms::all);
}

std::string directory_notices(const fs::path& directory) {
    const std::string line =
        "Cannot use directory \"" + directory.string() + "\" for private keydefinitions file";
    return line + "\n" + line;
}

struct UnusableDirectoryCase {
    const char* what;
    fs::path (*prepare)(Session& s);  // gives the private directory the program will try
};

TEST(Saving, UnusablePrivateDirectoryGivesTheNoticesAndSavesInTheCurrentDirectory) {
    const UnusableDirectoryCase cases[] = {
        {"a plain file named vux",
         [](Session& s) {
             s.write_file("vux", "a plain file\n");
             return s.home() / "vux";
         }},
        {"a directory that does not allow writing",
         [](Session& s) {
             fs::create_directory(s.home() / "vux");
             fs::permissions(s.home() / "vux", fs::perms(0555));
             return s.home() / "vux";
         }},
        {"a home directory that does not exist, so vux cannot be made",
         [](Session& s) {
             s.options.environment.push_back({"HOME", (s.home() / "missing").string()});
             return s.home() / "missing" / "vux";
         }},
    };
    for (const UnusableDirectoryCase& c : cases) {
        Session s;
        run_unprivileged(s);
        s.options.directory = "work";
        fs::create_directory(s.home() / "work");
        fs::permissions(s.home() / "work", fs::perms::all);
        const fs::path vux = c.prepare(s);
        const std::string before = fs::is_regular_file(vux) ? *s.read_file("vux") : "";
        ASSERT_TRUE(started(s)) << s.failure() << s.screen_dump();
        command(s, "-widen");
        quit(s, "quit");
        EXPECT_NE(s.stderr_text().find(directory_notices(vux)), std::string::npos)
            << c.what << "\n" << s.stderr_text();
        EXPECT_EQ(s.read_file("work/vux.key"), widen_removed_line + empty_terminal_lines) << c.what;
        EXPECT_NE(shown_text(s).find("Producing key definitions file vux.key."), std::string::npos)
            << c.what << "\n" << s.screen_dump();
        if (fs::is_regular_file(vux)) {
            EXPECT_EQ(s.read_file("vux"), before) << c.what;
        } else if (fs::exists(vux)) {
            EXPECT_TRUE(fs::is_empty(vux)) << c.what;
        }
    }
}

const std::string old_file_text =
    "# kept as it is whatever happens\n"
    "[ignore]        = \"\\200\" = \"mine\"\n";

TEST(Saving, TargetNotWritableSendsTheTextToStandardOutput) {
    Session s;
    run_unprivileged(s);
    s.write_file("vux/vux.key", old_file_text);
    fs::permissions(s.home() / "vux", fs::perms::all);
    fs::permissions(s.home() / "vux/vux.key", fs::perms(0444));
    ASSERT_TRUE(started(s)) << s.failure() << s.screen_dump();
    command(s, "-widen");
    quit(s, "quit");
    const std::string text =
        "[ignore]        = \"\\200\" = \"mine\"\n" + widen_removed_line + empty_terminal_lines;
    EXPECT_NE(s.output().find(as_sent_to_raw_console(text)), std::string::npos) << s.output();
    const std::string message = "*** Can't open key definitions file " +
                                (s.home() / "vux/vux.key").string() +
                                " for writing; writing to standard output instead.";
    EXPECT_NE(shown_text(s).find(message), std::string::npos) << s.screen_dump();
    EXPECT_EQ(s.read_file("vux/vux.key"), old_file_text);
    EXPECT_EQ(names_in(s.home() / "vux"), std::vector<std::string>{"vux.key"});
}

TEST(Saving, DirectoryGoneSinceStartUpSendsTheTextToStandardOutput) {
    Session s;
    ASSERT_TRUE(started(s)) << s.failure() << s.screen_dump();
    ASSERT_TRUE(fs::is_directory(s.home() / "vux"));
    command(s, "-widen");
    fs::remove_all(s.home() / "vux");
    quit(s, "quit");
    const std::string text = widen_removed_line + empty_terminal_lines;
    EXPECT_NE(s.output().find(as_sent_to_raw_console(text)), std::string::npos) << s.output();
    const std::string message = "*** Can't open key definitions file " +
                                (s.home() / "vux/vux.key").string() +
                                " for writing; writing to standard output instead.";
    EXPECT_NE(shown_text(s).find(message), std::string::npos) << s.screen_dump();
    EXPECT_FALSE(fs::exists(s.home() / "vux"));
}

// A file of more than one 512-byte block, so that a one-block size limit stops
// the writing in the middle.
std::string many_ignore_lines() {
    std::string lines;
    for (int i = 0; i < 20; ++i) {
        const char digit = char('0' + i % 8);
        lines += std::string("[ignore]        = \"\\2") + char('0' + i / 8) + digit +
                 "\" = \"a representation long enough\"\n";
    }
    return lines;
}

TEST(Saving, WriteFailingMidwayKeepsTheOldFileAndSendsTheTextToStandardOutput) {
    Session s;
    s.options.rows = 60;  // room below the message line for the whole text: nothing scrolls away
    s.options.argv = {"/bin/sh", "-c", "ulimit -f 1; trap '' XFSZ; exec \"$0\"", program_path()};
    const std::string old_text = "# the old file\n" + many_ignore_lines();
    ASSERT_GT(old_text.size(), 512u);
    s.write_file("vux/vux.key", old_text);
    ASSERT_TRUE(started(s)) << s.failure() << s.screen_dump();
    command(s, "-widen");
    quit(s, "quit");
    const std::string text = many_ignore_lines() + widen_removed_line + empty_terminal_lines;
    EXPECT_NE(s.output().find(as_sent_to_raw_console(text)), std::string::npos) << s.output();
    const std::string path = (s.home() / "vux/vux.key").string();
    EXPECT_NE(shown_text(s).find("Producing key definitions file " + path + "."), std::string::npos)
        << s.screen_dump();
    EXPECT_NE(shown_text(s).find("*** Can't write key definitions file " + path +
                                 ": File too large; writing to standard output instead."),
              std::string::npos)
        << s.screen_dump();
    EXPECT_EQ(s.read_file("vux/vux.key"), old_text);
    EXPECT_EQ(names_in(s.home() / "vux"), std::vector<std::string>{"vux.key"});
}

// A start directory whose path is longer than PATH_MAX, with no private
// directory to write in: "quit" writes vux.key there, and the next start finds
// it there by the same name.
TEST(Saving, KeyFileInAStartDirectoryDeeperThanPathMax) {
    const std::string step(200, 'd');
    constexpr int depth = PATH_MAX / 200 + 2;
    // The shell goes down one step at a time: no single path is that long.
    const std::string descend = "for i in $(seq " + std::to_string(depth) +
                                "); do mkdir -p \"$1\" && cd -P \"$1\" || exit 97; done; exec \"$0\"";
    Session first;
    first.write_file("vux", "a file where the private directory would be\n");
    first.options.argv = {"/bin/sh", "-c", descend, program_path(), step};
    ASSERT_TRUE(started(first)) << first.failure() << first.screen_dump();
    define(first, "widen", {"F11"});
    quit(first, "quit");
    EXPECT_NE(shown_text(first).find("Producing key definitions file vux.key."), std::string::npos)
        << first.screen_dump();

    Session next;  // a home of its own: only the start directory holds the file
    next.options.argv = {"/bin/sh", "-c", "cd -P \"$2\" && " + descend, program_path(), step,
                         first.home().string()};
    ASSERT_TRUE(started(next)) << next.failure() << next.screen_dump();
    EXPECT_EQ(window_row_of(next, "[widen]"), "[widen]      F11, F1                    [extend]     F2")
        << next.screen_dump();
    quit(next, "-quit");
    // Removed here, one step at a time, where the harness's removal cannot reach.
    EXPECT_EQ(std::system(("rm -rf '" + (first.home() / step).string() + "'").c_str()), 0);
}

}  // namespace
}  // namespace vux::e2e
