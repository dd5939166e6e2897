// Keys beyond the first PC keyboard's, as a user binds them: F11, F12 and their
// combinations, Ctrl-Up and Ctrl-Down have names everywhere a key is shown.
#include <gtest/gtest.h>

#include <string>

#include "command_helpers.h"
#include "harness.h"

namespace vux::e2e {
namespace {

TEST(KeyNames, NewerKeysAreNamedInTheWindowTheEchoTheListingAndTheSavedFile) {
    Session s(screen_of(24, 80));
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure();
    command(s, "");
    s.type("widen");
    s.press("Return");
    ASSERT_TRUE(s.wait_for_text("Press new key(s) for [widen]")) << s.screen_dump();
    press(s, "F11");
    press(s, "Return");
    EXPECT_TRUE(s.wait_for_row(0, "[widen]      F11, F1 ")) << s.screen_dump();  // the window

    // Every newer key in one sequence: the echo, the listing, the saved file.
    fresh_prompt(s);
    s.type("widen");
    s.press("Return");
    ASSERT_TRUE(s.wait_for_text("Press new key(s) for [widen]")) << s.screen_dump();
    for (const char* key : {"Ctrl-Up", "Shift-F11", "Shift-F12", "Ctrl-F11", "Ctrl-F12", "Alt-F11",
                            "Alt-F12", "Ctrl-Down", "F12"}) press(s, key);
    const std::string names = "Ctrl-Up Shift-F11 Shift-F12 Ctrl-F11 Ctrl-F12 Alt-F11 Alt-F12 Ctrl-Down F12";
    EXPECT_TRUE(s.wait_for_text(names)) << s.screen_dump();  // the echo
    press(s, "Return");
    fresh_prompt(s);
    command(s, "=widen");
    EXPECT_TRUE(s.wait_for_text("Showing the bindings for [widen]")) << s.screen_dump();
    bool listed = false;
    for (const std::string& row : s.rows()) listed = listed || row == names;
    EXPECT_TRUE(listed) << s.screen_dump();
    continue_if_paused(s);
    command(s, "quit");
    continue_if_paused(s);
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_code(), 0);
    const auto saved = s.read_file("vux/vux.key");
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->find("[widen]         = \"\\377\\205\" = \"F11\"\n"), std::string::npos) << *saved;
    EXPECT_NE(saved->find("[widen]         = \"\\377\\215\\377\\207\\377\\210\\377\\211\\377\\212\\377\\213\\377\\214\\377\\221\\377\\206\" = \"" +
                          names + "\"\n"),
              std::string::npos)
        << *saved;
}

}  // namespace
}  // namespace vux::e2e
