// Saving on "quit": the private key file with its exact lines, what the next
// start makes of it, and the faults that must cost the user neither the old
// file nor the new text.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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

std::string directory_notice(const fs::path& directory, const fs::path& written) {
    return "Cannot use directory \"" + directory.string() +
           "\" for private keydefinitions file; \"quit\" will write " + written.string() + "\n";
}

// Each pause (the start-up notices, a notice at "quit") ended with the space
// bar until the text is there, or the program has ended.
bool through_pauses(Session& s, std::string_view text) {
    for (int pauses = 0; pauses < 100; ++pauses) {
        if (!s.wait_for([&] {
                return shown_text(s).find(text) != std::string::npos || s.exited() ||
                       s.row_text(s.rows().size() - 1).starts_with("Press [SPACE] to continue");
            }))
            return false;
        if (shown_text(s).find(text) != std::string::npos || s.exited()) return true;
        s.press("Space");
        if (!s.wait_for_quiet()) return false;
    }
    return false;
}

void end_through_pauses(Session& s) {
    ASSERT_TRUE(through_pauses(s, "\x01never shown")) << s.screen_dump();
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_status(), 0);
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
        const fs::path written = fs::canonical(s.home() / "work") / "vux.key";
        ASSERT_TRUE(s.start()) << s.failure();
        // Shown with a pause before the first screen, where it can be read.
        ASSERT_TRUE(s.wait_for_text("Press [SPACE] to continue")) << c.what << "\n" << s.screen_dump();
        const std::string notice = directory_notice(vux, written);
        EXPECT_NE(shown_text(s).find(notice.substr(0, notice.size() - 1)), std::string::npos)
            << c.what << "\n" << s.screen_dump();
        s.press("Space");
        ASSERT_TRUE(s.wait_for_text("Enter operation [? for help]:")) << c.what << "\n" << s.screen_dump();
        command(s, "-widen");
        command(s, "quit");
        const std::string told = "*** " + vux.string() + " could not be used: the definitions were saved in " +
                                 written.string() + ", which only a start from that directory reads.";
        EXPECT_NE(shown_text(s).find(told), std::string::npos) << c.what << "\n" << s.screen_dump();
        EXPECT_TRUE(s.wait_for_text("Press [SPACE] to continue")) << c.what << "\n" << s.screen_dump();
        s.press("Space");
        ASSERT_TRUE(s.wait_for_exit()) << c.what << "\n" << s.screen_dump();
        EXPECT_EQ(s.exit_status(), 0) << c.what;
        EXPECT_EQ(s.stderr_text(), notice) << c.what;  // once, with its line end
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

TEST(Saving, DirectoryGoneSinceStartUpIsMadeAgain) {
    Session s;
    ASSERT_TRUE(started(s)) << s.failure() << s.screen_dump();
    ASSERT_TRUE(fs::is_directory(s.home() / "vux"));
    command(s, "-widen");
    fs::remove_all(s.home() / "vux");
    quit(s, "quit");
    EXPECT_EQ(s.read_file("vux/vux.key"), widen_removed_line + empty_terminal_lines);
    EXPECT_EQ(fs::status(s.home() / "vux").permissions(), fs::perms::owner_all);
    EXPECT_NE(shown_text(s).find("Producing key definitions file " + (s.home() / "vux/vux.key").string()),
              std::string::npos)
        << s.screen_dump();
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
    ASSERT_TRUE(first.start()) << first.failure();
    ASSERT_TRUE(through_pauses(first, "Enter operation [? for help]:")) << first.screen_dump();
    define(first, "widen", {"F11"});
    command(first, "quit");
    EXPECT_TRUE(through_pauses(first, "Producing key definitions file vux.key.")) << first.screen_dump();
    end_through_pauses(first);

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

// ---- What the next start reads, and a second copy --------------------------------------------

// A vux.key in the start directory comes before ~/vux/vux.key: the start names
// it, and "quit" says that the file it saved is not the one the next start
// from there reads, naming both in full.
TEST(Saving, AKeyFileInTheStartDirectoryIsNamedAtTheStartAndAtQuit) {
    Session s;
    const std::string own = "[widen]         = \"\\377D\" = \"F10\"\n";
    s.write_file("work/vux.key", own);
    s.options.directory = "work";
    const std::string read = (fs::canonical(s.home() / "work") / "vux.key").string();
    const std::string saved = (s.home() / "vux/vux.key").string();
    ASSERT_TRUE(started(s)) << s.failure() << s.screen_dump();
    EXPECT_NE(shown_text(s).find("Key definitions read from " + read + "."), std::string::npos)
        << s.screen_dump();
    command(s, "-extend");
    command(s, "quit");
    const std::string told = "*** A start from " + fs::canonical(s.home() / "work").string() + " reads " +
                             read + ", not " + saved + " that was just saved; remove or rename " + read +
                             " (or copy " + saved + " over it) to use the saved definitions.";
    EXPECT_NE(shown_text(s).find(told), std::string::npos) << s.screen_dump();
    ASSERT_TRUE(s.wait_for_text("Press [SPACE] to continue")) << s.screen_dump();
    s.press("Space");
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_EQ(s.read_file("work/vux.key"), own);
    EXPECT_EQ(s.read_file("vux/vux.key"), own + "[ignore]        = \"\\377<\" = \"F2\"\n" +
                                              empty_terminal_lines);
}

// A path beyond ASCII shows as itself only under a UTF-8 locale, whatever
// else was shown before it: the locale is read when such a text first comes.
TEST(Saving, APathBeyondAsciiShowsAsTheLocaleAllows) {
    struct Case {
        const char* locale;
        const char* shown;
    };
    const Case cases[] = {{"C.UTF-8", "caf\xc3\xa9"}, {"C", "caf?"}};
    for (const Case& c : cases) {
        Session s;
        s.write_file("caf\xc3\xa9/vux.key", "[widen]         = \"\\377D\" = \"F10\"\n");
        s.options.directory = "caf\xc3\xa9";
        s.options.environment.push_back({"LC_ALL", c.locale});
        ASSERT_TRUE(started(s)) << s.failure() << s.screen_dump();
        const std::string read = (fs::canonical(s.home()) / c.shown / "vux.key").string();
        EXPECT_NE(shown_text(s).find("Key definitions read from " + read + "."), std::string::npos)
            << c.locale << "\n" << s.screen_dump();
        quit(s, "-quit");
    }
}

// Two copies on one home, both changed: the second to quit asks before it
// replaces what the first saved; with "n" its session goes to vux.key.save.
TEST(Saving, TwoCopiesOnOneHomeNeverUndoEachOtherSilently) {
    const std::string first_text = "[widen]         = \"\\377\\205\" = \"F11\"\n" + empty_terminal_lines;
    const std::string second_text = "[extend]        = \"\\377\\206\" = \"F12\"\n" + empty_terminal_lines;
    struct Case {
        const char* answers;
        std::string key_file;                      // afterwards
        std::optional<std::string> save_file;      // afterwards
    };
    const Case cases[] = {
        {"n\r", first_text, second_text},
        {"maybe\ry\r", second_text, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers);
        Session first;
        Session second;
        second.options.environment.push_back({"HOME", first.home().string()});
        ASSERT_TRUE(started(first)) << first.failure() << first.screen_dump();
        ASSERT_TRUE(started(second)) << second.failure() << second.screen_dump();
        define(first, "widen", {"F11"});
        define(second, "extend", {"F12"});
        quit(first, "quit");
        ASSERT_EQ(first.read_file("vux/vux.key"), first_text);
        command(second, "quit");
        const std::string question =
            "*** vux.key was changed by another program since it was read. Overwrite it? (y/n)";
        ASSERT_NE(shown_text(second).find(question), std::string::npos) << second.screen_dump();
        second.type(c.answers);
        if (c.save_file) {
            const std::string told = "*** " + (first.home() / "vux/vux.key").string() +
                                     " is left as the other program wrote it; this session's definitions are in " +
                                     (first.home() / "vux/vux.key.save").string() + ".";
            EXPECT_TRUE(through_pauses(second, told)) << second.screen_dump();
        }
        end_through_pauses(second);
        EXPECT_EQ(first.read_file("vux/vux.key"), c.key_file);
        EXPECT_EQ(first.read_file("vux/vux.key.save"), c.save_file);
    }
}

// Every temporary file is made anew with a name nothing else holds, and every
// rename (a link, for a kept session that must not take a name already held) is
// followed by a sync of its directory, whether "quit" writes vux.key or a
// hang-up writes vux.key.save.
TEST(Saving, TemporariesAreExclusiveAndEachRenameIsSyncedIntoItsDirectory) {
    if (std::system("/usr/bin/strace -o /dev/null /bin/true 2>/dev/null") != 0)
        GTEST_SKIP() << "no strace that may trace here";
    for (const bool hang_up : {false, true}) {
        SCOPED_TRACE(hang_up ? "hang-up" : "quit");
        Session s;
        const std::string trace = (s.home() / "trace").string();
        s.options.argv = {"/usr/bin/strace", "-f", "-qq", "-o", trace, "-e",
                          "trace=openat,rename,renameat,renameat2,link,linkat,fsync", program_path()};
        s.options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
        ASSERT_TRUE(started(s)) << s.failure() << s.screen_dump();
        define(s, "widen", {"F11"});
        if (hang_up) {
            std::ifstream children("/proc/" + std::to_string(s.pid()) + "/task/" +
                                   std::to_string(s.pid()) + "/children");
            pid_t program = -1;
            children >> program;
            ASSERT_GT(program, 0);
            kill(program, SIGHUP);
            ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
            ASSERT_TRUE(s.file_exists("vux/vux.key.save"));
        } else {
            quit(s, "quit");
        }
        std::ifstream in(trace);
        std::vector<std::string> calls;
        for (std::string line; std::getline(in, line);) calls.push_back(line);
        int temporaries = 0;
        int renames = 0;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const std::string& call = calls[i];
            if (call.find("openat(") != std::string::npos && call.find("/.vux.key.") != std::string::npos) {
                ++temporaries;
                EXPECT_NE(call.find("O_CREAT|O_EXCL|O_NOFOLLOW"), std::string::npos) << call;
                EXPECT_NE(call.find(", 0600)"), std::string::npos) << call;
            }
            const bool placed = call.find("rename") != std::string::npos || call.find("link") != std::string::npos;
            if (!placed || call.find(") = 0") == std::string::npos) continue;
            ++renames;
            const std::string directory = "openat(AT_FDCWD, \"" + (s.home() / "vux").string() + "\", ";
            ASSERT_LT(i + 2, calls.size()) << call;
            EXPECT_NE(calls[i + 1].find(directory), std::string::npos) << calls[i + 1];
            EXPECT_NE(calls[i + 1].find("O_DIRECTORY"), std::string::npos) << calls[i + 1];
            const std::string fd = calls[i + 1].substr(calls[i + 1].rfind("= ") + 2);
            EXPECT_NE(calls[i + 2].find("fsync(" + fd + ")"), std::string::npos) << calls[i + 2];
            EXPECT_TRUE(calls[i + 2].ends_with("= 0")) << calls[i + 2];
        }
        EXPECT_EQ(temporaries, 1);
        EXPECT_EQ(renames, 1);
    }
}

}  // namespace
}  // namespace vux::e2e
