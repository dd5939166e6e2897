// Every keystroke as typed: the terminal's answers never reach the shell, a
// split answer is no key, the Null key binds, the byte 255 and UTF-8 characters
// are refused where they cannot go, the too-small screen has a way out, long
// input loses nothing, a resize splits no key from a pipe, and a terminal that
// goes away under a shell is a hang-up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "command_helpers.h"
#include "harness.h"

namespace vux::e2e {
namespace {

namespace fs = std::filesystem;

// A shell as the session leader, with the built program on its PATH.
Options under_shell(Answers answers) {
    Options o = screen_of(24, 80);
    // The shell's prompt and echo go to standard error: the terminal too.
    o.argv = {"/bin/bash", "-c", "exec 2>&1; echo \"PS1='shell\\$ '\" > \"$HOME/.shellrc\"; "
                                 "exec /bin/bash --noprofile --rcfile \"$HOME/.shellrc\" -i"};
    o.path = fs::path(program_path()).parent_path().string() + ":/usr/bin:/bin";
    o.answers = answers;
    return o;
}

// Binds a key sequence typed as `bytes` to [widen].
void bind_widen(Session& s, std::string_view bytes) {
    fresh_prompt(s);
    command(s, "widen");
    ASSERT_TRUE(s.wait_for_text("Press new key(s) for [widen]")) << s.screen_dump();
    s.type(bytes);
    press(s, "Return");
}

TEST(Keystrokes, AnswersNeverReachTheShell) {
    Session s(under_shell(Answers::device_attributes));
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_text("shell$")) << s.screen_dump();
    s.type("vuxkeys\r-q\r");  // typed at once, as a script would
    ASSERT_TRUE(s.wait_for([&] { return s.screen_text().find("-q") != std::string::npos &&
                                        s.row_text(s.cursor().row) == "shell$"; }))
        << s.screen_dump();
    s.type("echo shell-ok\r");
    ASSERT_TRUE(s.wait_for([&] {
        for (const std::string& row : s.rows())
            if (row == "shell-ok") return true;
        return false;
    })) << s.screen_dump();
    EXPECT_EQ(s.screen_text().find("command not found"), std::string::npos) << s.screen_dump();
    EXPECT_EQ(s.screen_text().find("64;1"), std::string::npos) << s.screen_dump();
}

// With the shell as the session leader, the program may learn of the hang-up
// from its read before any signal: the changed session is kept either way.
TEST(Keystrokes, TerminalClosedUnderAShellKeepsTheSession) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        SCOPED_TRACE(attempt);
        Session s(under_shell(Answers::device_attributes));
        ASSERT_TRUE(s.start()) << s.failure();
        ASSERT_TRUE(s.wait_for_text("shell$")) << s.screen_dump();
        s.type("vuxkeys\r");
        ASSERT_TRUE(s.wait_for_text(first_prompt)) << s.screen_dump();
        bind_widen(s, *key_sequence("F11"));
        ASSERT_TRUE(s.wait_for_text("[widen]      F11, F1")) << s.screen_dump();
        s.hang_up();
        ASSERT_TRUE(s.wait_for([&] { return s.file_exists("vux/vux.key.save"); })) << attempt;
        EXPECT_NE(s.read_file("vux/vux.key.save")->find("\"\\377\\205\" = \"F11\""), std::string::npos);
        EXPECT_FALSE(s.file_exists("vux/vux.key"));
    }
}

TEST(Keystrokes, SplitAnswerIsTakenWhole) {
    Options o = screen_of(24, 80);
    o.answers = Answers::device_attributes;
    o.answer_gap_ms = 100;
    Session s(o);
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
    ASSERT_TRUE(s.wait_for([&] { return s.output().find("\033[>4;2m") != std::string::npos; }))
        << s.screen_dump();
    command(s, "=widen");
    EXPECT_TRUE(s.wait_for_text("Showing the bindings for [widen]")) << s.screen_dump();
    EXPECT_EQ(s.screen_text().find("unknown operation"), std::string::npos) << s.screen_dump();
}

// Ctrl-Space is the Null key: bound, saved, listed after a restart, and a file
// --check takes whole.
TEST(Keystrokes, NullKeyIsBoundSavedAndReadBack) {
    Session s(screen_of(24, 80));
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
    bind_widen(s, *key_sequence("Ctrl-Space"));
    EXPECT_EQ(s.screen_text().find("interrupt character"), std::string::npos) << s.screen_dump();
    command(s, "quit");
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_NE(s.read_file("vux/vux.key")->find("[widen]         = \"\\377\\003\" = \"Null\""), std::string::npos);

    Session again(screen_of(24, 80));
    fs::create_directories(again.home() / "vux");
    again.write_file("vux/vux.key", *s.read_file("vux/vux.key"));
    ASSERT_TRUE(start_at_first_prompt(again)) << again.failure() << again.screen_dump();
    EXPECT_TRUE(again.wait_for_text("[widen]      Null, F1")) << again.screen_dump();
    command(again, "-quit");

    Options check;
    check.argv = {program_path(), "--check"};
    Session checked(check);
    fs::create_directories(checked.home() / "vux");
    checked.write_file("vux/vux.key", *s.read_file("vux/vux.key"));
    ASSERT_TRUE(checked.start()) << checked.failure();
    ASSERT_TRUE(checked.wait_for_exit());
    EXPECT_EQ(checked.exit_code(), 0) << checked.screen_dump() << checked.stderr_text();
}

// Keys from a pipe, the window resized between the two bytes of F1 in PC form:
// the capture takes one key, F1, and nothing is typed.
TEST(Keystrokes, ResizeBetweenTheBytesOfAKeyFromAPipeSplitsNothing) {
    Session s(screen_of(24, 80));
    const fs::path fifo = s.home() / "keys";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    s.options.argv = {"/bin/sh", "-c", "exec \"$0\" < keys", program_path()};
    ASSERT_TRUE(s.start()) << s.failure();
    const int keys = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // once the shell has opened it
    ASSERT_GE(keys, 0);
    const auto send = [&](std::string_view bytes) {
        ASSERT_EQ(write(keys, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    };
    const auto all_taken = [&] {
        int unread = 0;
        return ioctl(keys, FIONREAD, &unread) == 0 && unread == 0;
    };
    send("extend\r");
    ASSERT_TRUE(s.wait_for_text("Press new key(s) for [extend]")) << s.screen_dump();
    send(std::string(1, '\0'));
    ASSERT_TRUE(s.wait_for(all_taken) && s.wait_for_key_wait()) << s.screen_dump();
    s.resize(30, 100);
    ASSERT_TRUE(s.wait_for_quiet()) << s.screen_dump();
    send(";\rquit\r");
    close(keys);
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_status(), 0) << s.stderr_text();
    const std::string saved = s.read_file("vux/vux.key").value_or("");
    EXPECT_NE(saved.find("[extend]        = \"\\377;\" = \"F1\"\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("\\377\""), std::string::npos) << saved;  // no half key bound
    EXPECT_EQ(saved.find(" ;\""), std::string::npos) << saved;       // nor ';' typed after it
}

// The byte 255 rings at the prompt and is no part of the line; in capture it
// is refused and capture goes on. A UTF-8 character as the first key is
// refused as 'a' is, and at the prompt it is refused where it can be seen.
TEST(Keystrokes, ByteFFAndCharactersAreRefusedVisibly) {
    Session s(screen_of(24, 80));
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
    const int bells = s.bells();
    s.type("=wid\xff");
    s.type("en");
    press(s, "Return");
    EXPECT_TRUE(s.wait_for_text("Showing the bindings for [widen]")) << s.screen_dump();
    EXPECT_GT(s.bells(), bells);

    bind_widen(s, "\xff\033\xff[");  // 255, Esc, 255, [
    EXPECT_TRUE(s.wait_for_text("*** The byte 255 cannot be part of a key sequence")) << s.screen_dump();
    EXPECT_TRUE(s.wait_for_text("[widen]      Esc [, F1")) << s.screen_dump();

    bind_widen(s, "\xc3\xa9");
    EXPECT_TRUE(s.wait_for_text("*** You are not allowed to start a definition with a character")) << s.screen_dump();
    fresh_prompt(s);
    s.type("w\xc3\xa9");
    ASSERT_TRUE(s.wait_for_text("*** Only ASCII characters can be typed here")) << s.screen_dump();
    s.type("x");
    EXPECT_TRUE(s.wait_for_text("Enter operation: wx")) << s.screen_dump();
}

// Ctrl-C on the too-small screen leaves as a hang-up does, with status 1.
TEST(Keystrokes, CtrlCLeavesTheTooSmallScreen) {
    Session s(screen_of(24, 80));
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
    bind_widen(s, *key_sequence("F11"));
    s.resize(20, 60);
    ASSERT_TRUE(s.wait_for_text("Screen too small")) << s.screen_dump();
    s.press("Ctrl-C");
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_code(), 1);
    EXPECT_TRUE(s.termios_restored());
    EXPECT_NE(s.read_file("vux/vux.key.save")->find("\"F11\""), std::string::npos);
    EXPECT_EQ(s.stderr_text(), "*** Left with Ctrl-C while the screen was too small; the changed session is kept in " +
                                   (s.home() / "vux/vux.key.save").string() + ".\n");
}

// 300 characters at the representation prompt: the first 256 are kept, and the
// file that holds them is read back without an error.
TEST(Keystrokes, LongRepresentationStopsAtTheFileLimit) {
    Session s(screen_of(24, 80));
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
    command(s, "term-init");
    ASSERT_TRUE(s.wait_for_text("Press new key(s) for [term-init]")) << s.screen_dump();
    s.type("\033[1m");
    press(s, "Return");
    ASSERT_TRUE(s.wait_for_text("Enter an alpha-numeric representation")) << s.screen_dump();
    std::string typed;
    for (int i = 0; i < 300; ++i) typed += char('a' + i % 26);
    s.type(typed);
    press(s, "Return");
    continue_if_paused(s);
    command(s, "quit");
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    const std::string saved = *s.read_file("vux/vux.key");
    EXPECT_NE(saved.find("[term-init]     = \"\\033[1m\" = \"" + typed.substr(0, 256) + "\"\n"), std::string::npos)
        << saved;

    Options check;
    check.argv = {program_path(), "--check"};
    Session checked(check);
    fs::create_directories(checked.home() / "vux");
    checked.write_file("vux/vux.key", saved);
    ASSERT_TRUE(checked.start()) << checked.failure();
    ASSERT_TRUE(checked.wait_for_exit());
    EXPECT_EQ(checked.exit_code(), 0) << checked.screen_dump() << checked.stderr_text();
}

// A paste far longer than the screen arrives whole: one unknown command.
TEST(Keystrokes, LongPasteArrivesWhole) {
    Session s(screen_of(24, 80));
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
    s.type(std::string(20000, 'p'));
    press(s, "Return");
    ASSERT_TRUE(s.wait_for_text("*** unknown operation name", 20000)) << s.screen_dump();
    EXPECT_EQ(s.screen_text().find("Press [SPACE]"), std::string::npos) << s.screen_dump();
}

}  // namespace
}  // namespace vux::e2e
