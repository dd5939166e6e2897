// A hang-up or SIGTERM loses nothing: a changed session is kept in vux.key.save
// beside the key file, vux.key stays as it was, and the next start names the
// save file once.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_helpers.h"
#include "harness.h"

namespace vux::e2e {
namespace {

namespace fs = std::filesystem;

const std::string original = "[widen]         = \"\\033w\" = \"Esc w\"\n";
const std::string terminal_lines =
    "[term-init]     = \"\" = \"\"\n"
    "[term-done]     = \"\" = \"\"\n";
// Esc w and the two new bindings, as "quit" would write them.
const std::string kept =
    "[widen]         = \"\\033w\" = \"Esc w\"\n"
    "[widen]         = \"\\377\\205\" = \"F11\"\n"
    "[extend]        = \"\\377\\206\" = \"F12\"\n" +
    terminal_lines;

// At the first prompt with two bindings made.
void two_definitions(Session& s) {
    s.write_file("vux/vux.key", original);
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
    define(s, "widen", "F11");
    define(s, "extend", "F12");
    ASSERT_TRUE(s.wait_for_text("[widen]      F11, Esc w, F1")) << s.screen_dump();
}

std::vector<std::string> sorted_entries(const Session& s) {
    std::vector<std::string> names = private_directory_entries(s);
    std::sort(names.begin(), names.end());
    return names;
}

// The private directory of one session as the next start finds it: the same
// files with the same times.
void carry_over(const Session& from, const Session& to) {
    fs::copy(from.home() / "vux", to.home() / "vux", fs::copy_options::recursive);
    for (const auto& entry : fs::directory_iterator(from.home() / "vux"))
        fs::last_write_time(to.home() / "vux" / entry.path().filename(),
                            fs::last_write_time(entry.path()));
}

std::string notice(const Session& s, const std::string& name = "vux.key.save") {
    return "*** The session ended by a hang-up left its definitions in " +
           (s.home() / "vux" / name).string() + "; rename it to vux.key to use them.\n";
}

TEST(Hangup, ChangedSessionIsKeptAndTheNextStartNamesItOnce) {
    for (const int signal_number : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal_number));
        Session s;
        two_definitions(s);
        s.send_signal(signal_number);
        ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
        EXPECT_EQ(s.exit_code(), 128 + signal_number);
        EXPECT_TRUE(s.termios_restored()) << describe_termios(s.termios_now());
        EXPECT_EQ(s.read_file("vux/vux.key"), original);
        EXPECT_EQ(s.read_file("vux/vux.key.save"), kept);
        EXPECT_EQ(sorted_entries(s), (std::vector<std::string>{"vux.key", "vux.key.save"}));
    }

    // The next start in the same home: named with the start-up notices, on the
    // screen until Space; the bindings are those of vux.key.
    Session next;
    next.write_file("vux/vux.key", original);
    next.write_file("vux/vux.key.save", kept);
    ASSERT_TRUE(next.start()) << next.failure();
    ASSERT_TRUE(next.wait_for_text("Press [SPACE] to continue")) << next.screen_dump();
    EXPECT_EQ(next.stderr_text(), notice(next));
    next.press("Space");
    ASSERT_TRUE(next.wait_for_text(first_prompt)) << next.screen_dump();
    EXPECT_TRUE(next.wait_for_text("[widen]      Esc w, F1")) << next.screen_dump();
    command(next, "-quit");
    ASSERT_TRUE(next.wait_for_exit());
    EXPECT_EQ(next.read_file("vux/vux.key.save"), kept);

    // Named already: the start after that goes straight to the prompt, until a
    // later hang-up leaves a file again, beside the one named.
    Session third;
    carry_over(next, third);
    ASSERT_TRUE(start_at_first_prompt(third)) << third.failure() << third.screen_dump();
    EXPECT_EQ(third.stderr_text(), "");
    define(third, "widen", "F11");
    third.send_signal(SIGHUP);
    ASSERT_TRUE(third.wait_for_exit());
    Session fourth;
    carry_over(third, fourth);
    ASSERT_TRUE(fourth.start()) << fourth.failure();
    ASSERT_TRUE(fourth.wait_for_text("Press [SPACE] to continue")) << fourth.screen_dump();
    EXPECT_EQ(fourth.stderr_text(), notice(fourth, "vux.key.save.2"));
    EXPECT_EQ(fourth.read_file("vux/vux.key.save"), kept);
}

TEST(Hangup, UnchangedSessionLeavesNoSaveFile) {
    Session s;
    s.write_file("vux/vux.key", original);
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
    command(s, "=widen");
    s.send_signal(SIGHUP);
    ASSERT_TRUE(s.wait_for_exit());
    EXPECT_EQ(s.exit_code(), 128 + SIGHUP);
    EXPECT_EQ(sorted_entries(s), std::vector<std::string>{"vux.key"});
}

// Whatever holds the name vux.key.save (a directory, a link planted there) is
// left as it is, and the session goes to the next free name.
TEST(Hangup, NameHeldByAnythingElseIsPassedOver) {
    Session s;
    fs::create_directories(s.home() / "vux/vux.key.save");
    s.write_file("victim", "not to be written\n");
    fs::create_symlink(s.home() / "victim", s.home() / "vux/vux.key.save.2");
    two_definitions(s);
    s.send_signal(SIGHUP);
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_code(), 128 + SIGHUP);
    EXPECT_TRUE(s.termios_restored());
    EXPECT_EQ(s.read_file("vux/vux.key"), original);
    EXPECT_TRUE(fs::is_directory(s.home() / "vux/vux.key.save"));
    EXPECT_EQ(s.read_file("victim"), "not to be written\n");
    EXPECT_EQ(s.read_file("vux/vux.key.save.3"), kept);
    EXPECT_EQ(sorted_entries(s),
              (std::vector<std::string>{"vux.key", "vux.key.save", "vux.key.save.2", "vux.key.save.3"}));
}

// A disk that fills while the save file is written (a file size limit of one
// block stands in for it): standard error says so, and the save file left by
// an earlier hang-up stays byte for byte.
TEST(Hangup, FullDiskKeepsTheOldSaveFileAndSaysSo) {
    Session s;
    s.options.argv = {"/bin/sh", "-c", "ulimit -f 1; trap '' XFSZ; exec \"$0\"", program_path()};
    std::string long_file;
    for (int i = 0; i < 20; ++i)
        long_file += "[ignore]        = \"\\2" + std::to_string(i / 8) + std::to_string(i % 8) +
                     "\" = \"a representation long enough\"\n";
    s.write_file("vux/vux.key", long_file);
    s.write_file("vux/vux.key.save", "an earlier session\n");
    s.write_file("vux/.vux.key.save.seen", "");  // named already: no notice at the start
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
    define(s, "widen", "F11");
    s.send_signal(SIGHUP);
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_code(), 128 + SIGHUP);
    EXPECT_EQ(s.read_file("vux/vux.key"), long_file);
    EXPECT_EQ(s.read_file("vux/vux.key.save"), "an earlier session\n");
    EXPECT_NE(s.stderr_text().find("*** Could not keep the changed session in " +
                                   (s.home() / "vux/vux.key.save").string() + ": File too large\n"),
              std::string::npos)
        << s.stderr_text();
    EXPECT_EQ(sorted_entries(s), (std::vector<std::string>{".vux.key.save.seen", "vux.key", "vux.key.save"}));
}

// A hang-up while "quit" writes vux.key, and a SIGTERM while the hang-up is
// being handled: every fsync is held back, so that both come in the middle.
TEST(Hangup, HangUpDuringQuitAndAnotherSignalDuringTheHangUp) {
    if (std::system("/usr/bin/strace -o /dev/null /bin/true 2>/dev/null") != 0)
        GTEST_SKIP() << "no strace that may trace here, to hold the writers back";
    Options o;
    o.argv = {"/usr/bin/strace",
              "-f",
              "-qq",
              "-o",
              "/dev/null",
              "-e",
              "trace=fsync",
              "-e",
              "inject=fsync:delay_enter=800000",
              program_path()};
    o.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
    Session s(o);
    two_definitions(s);
    s.type("quit\r");
    ASSERT_TRUE(s.wait_for([&] {
        for (const std::string& name : private_directory_entries(s))
            if (name.starts_with(".vux.key.") && !name.starts_with(".vux.key.save")) return true;
        return false;
    })) << s.screen_dump();
    s.pump(200);  // well into the held-back fsync
    std::ifstream children("/proc/" + std::to_string(s.pid()) + "/task/" + std::to_string(s.pid()) +
                           "/children");
    pid_t program = -1;
    children >> program;
    ASSERT_GT(program, 0);
    kill(program, SIGHUP);
    ASSERT_TRUE(s.wait_for([&] {
        for (const std::string& name : private_directory_entries(s))
            if (name.starts_with(".vux.key.save.")) return true;
        return false;
    })) << s.screen_dump();
    kill(program, SIGTERM);
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_code(), 128 + SIGHUP);
    EXPECT_EQ(s.read_file("vux/vux.key"), original);
    EXPECT_EQ(s.read_file("vux/vux.key.save"), kept);
    EXPECT_EQ(sorted_entries(s), (std::vector<std::string>{"vux.key", "vux.key.save"}));
    EXPECT_TRUE(s.termios_restored());
}

}  // namespace
}  // namespace vux::e2e
