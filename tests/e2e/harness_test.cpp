// The harness itself, on small shell programs: what it shows, counts and reports.
#include <gtest/gtest.h>

#include "harness.h"

namespace vux::e2e {
namespace {

// Runs the script with sh -c in place of the built vuxkeys, so every other option keeps its
// default: a 25 x 80 terminal, HOME as the current directory, and the device attributes answer.
Options shell(const std::string& script) {
    Options o;
    o.argv = {"sh", "-c", script};
    return o;
}

TEST(Harness, ShowsRowsReverseVideoCursorAndExitStatus) {
    // Trace: "ab" fills columns 0-1, reverse video covers "CD" at 2-3, and "e" is plain at 4. CR
    // LF moves to row 1, column 0, and two blanks plus x leave the cursor at column 3. "oops" goes
    // to the separate standard error file, so it never reaches the screen.
    Session s(shell("printf 'ab\\033[7mCD\\033[0me\\r\\n  x'; echo oops >&2; exit 3"));
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_exit());
    EXPECT_EQ(s.row_text(0), "abCDe");
    EXPECT_EQ(s.row_text(1), "  x");
    EXPECT_EQ(s.reverse_mask(0), "  ##");
    EXPECT_EQ(s.cursor(), (Position{1, 3}));
    EXPECT_EQ(s.exit_status(), 3);
    EXPECT_EQ(s.stderr_text(), "oops\n");
    // No reset_counts() has been called, so counting still starts at the first byte received.
    EXPECT_EQ(s.bytes_received(), s.output().size());
    EXPECT_GE(s.chunks_received(), 1u);
}

TEST(Harness, GivesHomeDirectoryAndEnvironment) {
    // With no directory set the script starts in HOME, so ../where and ../env land in HOME, where
    // read_file looks. TERM is expected to be xterm although no option sets it.
    Options o = shell("cd sub && pwd > ../where; echo \"$TERM $SCREEN $ESCDELAY $EXTRA\" > ../env");
    o.screen = "ansi 30";
    o.escdelay = "40";
    o.environment = {{"EXTRA", "yes"}};
    Session s(o);
    // Writing the placeholder creates HOME/sub before start(), so cd sub can succeed.
    s.write_file("sub/placeholder", "");
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_exit());
    EXPECT_EQ(s.read_file("env"), "xterm ansi 30 40 yes\n");
    EXPECT_EQ(s.read_file("where"), (s.home() / "sub").string() + "\n");
}

TEST(Harness, TypesKeysIntoTheTerminal) {
    // Echo off, so that the bytes show up once, as od prints them.
    Session s(shell("old=$(stty -g); stty raw -echo; echo ready; head -c 11 | od -An -c; "
                    "stty \"$old\""));
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_text("ready"));
    s.press_all({"F1", "Up", "Return", "Ctrl-C"});
    s.type("xyz");
    ASSERT_TRUE(s.wait_for_exit());
    // od -c prints ESC as 033, CR as \r and Ctrl-C as 003.
    EXPECT_NE(s.screen_text().find("033   O   P 033   [   A  \\r 003   x   y   z"), std::string::npos)
        << s.screen_dump();
    EXPECT_TRUE(s.termios_restored()) << describe_termios(s.termios_now());
}

TEST(Harness, SeesTerminalModesLeftChanged) {
    // The shell exits with echo and canonical mode still off. The harness keeps the slave side
    // open, so those modes can still be compared after the exit.
    Session s(shell("stty -echo -icanon"));
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_exit());
    EXPECT_FALSE(s.termios_restored());
}

TEST(Harness, GivesAFileAsStandardInput) {
    Options o = shell("od -An -tu1; test -t 0 || echo notty; test -t 1 && echo tty");
    // The three bytes are 65, 13 and 255. Standard input is a file, so test -t 0 fails, while
    // standard output is still the terminal.
    o.stdin_bytes = std::string("A\r\xff", 3);
    Session s(o);
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_exit());
    EXPECT_TRUE(s.wait_for_text("65  13 255")) << s.screen_dump();
    EXPECT_TRUE(s.wait_for_text("notty"));
    EXPECT_TRUE(s.wait_for_text("tty"));
}

TEST(Harness, ReportsTheSignalThatEndedTheProgram) {
    // exec makes sleep the very process that was started, so SIGKILL ends the process whose status
    // is reaped.
    Session s(shell("echo up; exec sleep 30"));
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_text("up"));
    s.send_signal(SIGKILL);
    ASSERT_TRUE(s.wait_for_exit());
    EXPECT_EQ(s.exit_signal(), SIGKILL);
    // A shell reports a signal death as 128 plus the signal number.
    EXPECT_EQ(s.exit_status(), 128 + SIGKILL);
}

TEST(Harness, KnowsWhatAnXtermSends) {
    const std::pair<const char*, std::string> cases[] = {
        {"F1", "\033OP"},          {"F5", "\033[15~"},        {"F12", "\033[24~"},
        {"Shift-F1", "\033[1;2P"}, {"Ctrl-F5", "\033[15;5~"}, {"Alt-F12", "\033[24;3~"},
        {"Ctrl-Left", "\033[1;5D"}, {"Home", "\033[H"},       {"PgDn", "\033[6~"},
        {"Return", "\r"},          {"Esc", "\033"},           {"Backspace", "\177"},
        {"Ctrl-C", "\003"},        {"Ctrl-a", "\001"},        {"Alt-x", "\033x"},
        {"Shift-Tab", "\033[Z"},   {"Ctrl-Space", std::string(1, '\0')}, {"q", "q"},
    };
    for (const auto& [name, bytes] : cases) EXPECT_EQ(key_sequence(name), bytes) << name;
    // An unknown modifier makes the whole name unknown.
    EXPECT_EQ(key_sequence("Hyper-Q"), std::nullopt);
}

}  // namespace
}  // namespace vux::e2e
