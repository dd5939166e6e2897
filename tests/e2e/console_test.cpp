// The console in a pseudo-terminal: modes given back after a normal end and after
// the signals that end the program, keys as the terminal sends them, and standard
// input from a file.
#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace vux::e2e {
namespace {

constexpr const char* log_name = "keys.log";

Options driver(const std::string& mode) {
    Options o;
    o.argv = {term_driver_path(), mode};
    if (mode == "console") o.argv.push_back(log_name);
    return o;
}

// The keys the driver has logged, one word per line: a byte as its number, an
// extended key as "e" and its scan code, the other kinds by name.
using Words = std::vector<std::string>;
Words logged(const Session& s) {
    Words keys;
    std::istringstream in(s.read_file(log_name).value_or(""));
    for (std::string key; in >> key;) keys.push_back(key);
    return keys;
}

bool logged_at_least(const Session& s, std::size_t count) { return logged(s).size() >= count; }

TEST(Console, ModesGivenBackAtTheEnd) {
    Session s(driver("console"));
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_text("ready")) << s.screen_dump();
    EXPECT_FALSE(s.termios_restored());  // raw while it runs
    s.press("q");
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_code(), 0);
    EXPECT_TRUE(s.termios_restored()) << describe_termios(s.termios_now());
}

TEST(Console, EndingSignalsGiveTheConsoleBack) {
    const std::pair<int, int> cases[] = {{SIGTERM, 143}, {SIGHUP, 129}, {SIGQUIT, 131}};
    for (const auto& [signal_number, status] : cases) {
        SCOPED_TRACE(strsignal(signal_number));
        Session s(driver("console"));
        s.options.answers = Answers::nothing;  // the legacy key modes, byte for byte
        ASSERT_TRUE(s.start()) << s.failure();
        ASSERT_TRUE(s.wait_for_text("ready")) << s.screen_dump();
        s.send_signal(signal_number);
        ASSERT_TRUE(s.wait_for_exit());
        EXPECT_EQ(s.exit_code(), status);  // ended by _exit, not by the signal itself
        EXPECT_TRUE(s.termios_restored()) << describe_termios(s.termios_now());
        // Standout off and a fresh row, then the key modes off.
        EXPECT_TRUE(s.output().ends_with("\033(B\033[m\0337\033[r\0338\r\n\033[?1l\033>\0337\033[r\0338\033[?1036l\033[?1039l\033[?1036;1039r")) << s.output();
    }
}

TEST(Console, EndingSignalDuringTheFullScreen) {
    Session s(driver("screen"));
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_text("keys:")) << s.screen_dump() << s.stderr_text();
    s.send_signal(SIGTERM);
    ASSERT_TRUE(s.wait_for_exit());
    EXPECT_EQ(s.exit_code(), 143);
    EXPECT_TRUE(s.termios_restored()) << describe_termios(s.termios_now());
}

// A window change is no key: the wait for one answers a resize.
TEST(Console, PipeSignalIsIgnoredAndWindowChangeInterruptsTheKeyWait) {
    Session s(driver("console"));
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_text("ready")) << s.screen_dump();
    s.send_signal(SIGPIPE);
    s.send_signal(SIGWINCH);
    ASSERT_TRUE(s.wait_for([&] { return logged_at_least(s, 1); }));
    s.press("x");
    ASSERT_TRUE(s.wait_for([&] { return logged_at_least(s, 2); }));
    EXPECT_EQ(logged(s), (Words{"resized", "120"}));
    EXPECT_TRUE(s.running());
    s.press("q");
    ASSERT_TRUE(s.wait_for_exit());
    EXPECT_EQ(s.exit_code(), 0);
}

TEST(Console, KeysAsTheTerminalSendsThem) {
    Session s(driver("console"));
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_text("ready")) << s.screen_dump();
    s.press_all({"F1", "Esc", "Alt-x", "Ctrl-C", "Return", "Backspace", "Ctrl-Left", "Ctrl-Space",
                 "Alt-F12", "Shift-F3", "Up", "PgDn"});
    s.type("\033\033[11~");  // rxvt's Alt-F1
    s.type("\033[200~");     // no key: its bytes as they came
    const Words expected = {"e59", "27", "e45", "3", "13", "8", "e115", "e3", "e140", "e86",
                            "e72", "e81", "e104", "27", "91", "50", "48", "48", "126"};  // ESC [ 2 0 0 ~
    ASSERT_TRUE(s.wait_for([&] { return logged_at_least(s, expected.size()); })) << s.screen_dump();
    EXPECT_EQ(logged(s), expected);
    s.press("q");
    ASSERT_TRUE(s.wait_for_exit());
    EXPECT_TRUE(s.termios_restored());
}

TEST(Console, StandardInputFromAFile) {
    Options o = driver("console");
    o.stdin_bytes = std::string("A\r\xff\x1a\xc8\033[A\0", 9);
    Session s(o);
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_code(), 0);
    // As stored, 255 as no byte a sequence can hold, nothing decoded, a 0 whose scan
    // code never came no key, and the end reported again and again.
    EXPECT_EQ(logged(s), (Words{"65", "13", "255", "26", "200", "27", "91", "65", "end", "end", "end"}));
    EXPECT_TRUE(s.termios_restored());
}

TEST(Console, FullScreenShowsKeysAndEndsCleanly) {
    Session s(driver("screen"));
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_text("keys:")) << s.screen_dump() << s.stderr_text();
    EXPECT_EQ(s.row_text(0), "25 x 80");
    EXPECT_EQ(s.reverse_mask(1), "#####");
    s.press("F10");
    s.press("Ctrl-C");
    ASSERT_TRUE(s.wait_for_row(2, "e68 3")) << s.screen_dump();
    s.press("q");
    ASSERT_TRUE(s.wait_for_exit());
    EXPECT_EQ(s.exit_code(), 0);
    EXPECT_EQ(s.stderr_text(), "");
    EXPECT_TRUE(s.termios_restored()) << describe_termios(s.termios_now());
}

}  // namespace
}  // namespace vux::e2e
