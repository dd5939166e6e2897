// One whole session under valgrind's memcheck, in a terminal: the help pages,
// defining, showing and removing bindings, a terminal string with its
// representation, "init", a long line edited back, a paused message line and
// "quit" with the file written. No memory error may occur, and no block may be
// lost; blocks still reachable at the end (the program-wide tables) are fine.
#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <string>

#include "command_helpers.h"
#include "harness.h"
#include "sanitizers.h"

namespace vux::e2e {
namespace {

constexpr int slow_ms = 60000;  // everything takes many times longer under valgrind
constexpr int valgrind_error_status = 99;

// Types a line and waits until the screen shows `answer`.
::testing::AssertionResult enter(Session& s, std::string_view line, std::string_view answer) {
    s.type(line);
    s.type("\r");
    if (s.wait_for_text(answer, slow_ms)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << answer << "\" after \"" << line << "\""
                                         << s.screen_dump();
}

constexpr std::string_view pause_prompt = "Press [SPACE] to continue";

// Presses the space bar at each pause of the message line until the prompt stands
// on its own.
::testing::AssertionResult go_on_to_prompt(Session& s) {
    for (int i = 0; i < 10; ++i) {
        const bool shown = s.wait_for([&] {
            return s.row_text(23) == pause_prompt || s.row_text(s.cursor().row) == prompt;
        }, slow_ms);
        if (!shown) break;
        if (s.row_text(23) != pause_prompt) return ::testing::AssertionSuccess();
        // The next page may pause at once, with the same prompt: wait for output.
        const std::size_t before = s.output().size();
        s.type(" ");
        s.wait_for([&] { return s.output().size() > before; }, slow_ms);
        if (!s.wait_for_quiet(500, slow_ms)) return ::testing::AssertionFailure() << "output never stopped" << s.screen_dump();
    }
    return ::testing::AssertionFailure() << "no prompt" << s.screen_dump();
}

TEST(Valgrind, WholeSessionHasNoMemoryErrorAndLosesNothing) {
    if (built_with_address_sanitizer) GTEST_SKIP() << "valgrind cannot run a program built with AddressSanitizer";
    Options o = screen_of(24, 80);
    o.argv = {"valgrind", "--error-exitcode=" + std::to_string(valgrind_error_status),
              "--leak-check=full", "--show-leak-kinds=definite,indirect,possible",
              "--errors-for-leak-kinds=definite,indirect", program_path()};
    Session s(o);
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_text(first_prompt, slow_ms)) << s.screen_dump() << s.stderr_text();

    ASSERT_TRUE(enter(s, "?", "Press [SPACE] to continue, [RETURN] to exit help"));
    s.type(" ");
    ASSERT_TRUE(go_on_to_prompt(s));
    ASSERT_NE(s.output().find("idiosyncrasy"), std::string::npos);  // the second page was shown

    ASSERT_TRUE(enter(s, "widen", "Press new key(s) for [widen]"));
    s.press("F7");
    s.press("Return");
    ASSERT_TRUE(s.wait_for_row(0, "F7, F1", slow_ms)) << s.screen_dump();

    ASSERT_TRUE(enter(s, "term-init", "Press new key(s) for [term-init]"));
    s.type("\x1b[1m\r");
    ASSERT_TRUE(s.wait_for_text("[default", slow_ms)) << s.screen_dump();
    ASSERT_TRUE(enter(s, "bold", prompt));

    ASSERT_TRUE(enter(s, "=widen", "Showing the bindings for [widen]"));
    ASSERT_TRUE(enter(s, "-extend", prompt));
    ASSERT_TRUE(enter(s, "init", "[widen]"));

    s.type(std::string(200, 'x'));
    s.type(std::string(195, '\x7f'));  // Backspace, as the terminal sends it
    ASSERT_TRUE(enter(s, "", "*** unknown operation name"));

    for (int i = 0; i < 12 && !s.wait_for_row(23, pause_prompt, 500); ++i) s.type("\r");
    ASSERT_TRUE(go_on_to_prompt(s));

    s.type("quit\r");
    ASSERT_TRUE(s.wait_for_exit(slow_ms)) << s.screen_dump();

    const std::string report = s.stderr_text();
    const std::regex summary_line("(ERROR SUMMARY|definitely lost|indirectly lost|still reachable|All heap blocks)[^\n]*");
    for (std::sregex_iterator line(report.begin(), report.end(), summary_line), end; line != end; ++line)
        std::cout << "valgrind: " << line->str() << "\n";
    EXPECT_EQ(s.exit_code(), std::optional<int>(0)) << report;
    EXPECT_NE(report.find("ERROR SUMMARY: 0 errors from 0 contexts"), std::string::npos) << report;
    EXPECT_FALSE(std::regex_search(report, std::regex("(definitely|indirectly) lost: [1-9]"))) << report;
    EXPECT_TRUE(s.termios_restored()) << describe_termios(s.termios_now());
    const std::optional<std::string> saved = s.read_file("vux/vux.key");
    ASSERT_TRUE(saved.has_value());
    EXPECT_NE(saved->find("[widen]         = \"\\377A\" = \"F7\""), std::string::npos) << *saved;
    EXPECT_NE(saved->find("[term-init]     = \"\\033[1m\" = \"bold\""), std::string::npos) << *saved;
}

}  // namespace
}  // namespace vux::e2e
