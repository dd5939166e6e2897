// The start-up notices when nobody can answer a pause, and when the key file
// holds more bad lines than any screen: commands from a pipe still run, and
// the terminal gets a screen at a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "command_helpers.h"
#include "harness.h"

namespace vux::e2e {
namespace {

namespace fs = std::filesystem;

// The program with standard error on the terminal, as from a shell.
Options stderr_on_terminal(Options o = {}) {
    o.argv = {"/bin/sh", "-c", "exec \"$0\" 2>&1", program_path()};
    return o;
}

// The commands of a pipe run after the start-up notices, and quit saves.
TEST(StartupNotices, PipedCommandsRunAfterABadLine) {
    for (const bool on_terminal : {false, true}) {
        SCOPED_TRACE(on_terminal ? "standard error on the terminal" : "standard error in a file");
        Options o = on_terminal ? stderr_on_terminal() : Options{};
        o.stdin_bytes = "-widen\rquit\r";
        Session s(o);
        s.write_file("vux/vux.key", "oops\n");
        ASSERT_TRUE(s.start()) << s.failure();
        ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
        EXPECT_EQ(s.exit_status(), 0);
        const std::string saved = s.read_file("vux/vux.key").value_or("");
        EXPECT_NE(saved.find("[ignore]        = \"\\377;\" = \"F1\""), std::string::npos) << saved;
        const std::string shown = on_terminal ? s.output() : s.stderr_text();
        EXPECT_NE(shown.find("Not a definition"), std::string::npos) << shown;
    }
}

// The notice of a hang-up's save counts as seen only when it reached someone:
// standard error in a file keeps it; a screen that no key can hold does not.
TEST(StartupNotices, HangupNoticeIsMarkedSeenOnlyWhenItReachedSomeone) {
    for (const bool on_terminal : {false, true}) {
        SCOPED_TRACE(on_terminal ? "standard error on the terminal" : "standard error in a file");
        Options o = on_terminal ? stderr_on_terminal() : Options{};
        o.stdin_bytes = "-quit\r";
        Session s(o);
        s.write_file("vux/vux.key.save", "[widen]         = \"\\033w\" = \"Esc w\"\n");
        ASSERT_TRUE(s.start()) << s.failure();
        ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
        EXPECT_EQ(s.exit_status(), 0);
        EXPECT_EQ(s.file_exists("vux/.vux.key.save.seen"), !on_terminal);
    }
}

// Far more bad lines than a screen holds: a screen at a time, three at most,
// then one line that counts the rest and names the command listing them all.
TEST(StartupNotices, ManyBadLinesComeAScreenAtATime) {
    Options o = stderr_on_terminal(screen_of(24, 80));
    o.directory = "project";
    Session s(o);
    constexpr int bad_lines = 200000;
    fs::create_directories(s.home() / "project");
    {
        std::ofstream file(s.home() / "project" / "vux.key");
        for (int i = 1; i <= bad_lines; ++i) file << "bad " << i << "\n";
    }
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_text("Press [SPACE] to continue")) << s.screen_dump();
    EXPECT_TRUE(s.wait_for_quiet());
    EXPECT_LT(s.output().size(), 64u * 1024) << "bytes before the first pause";
    EXPECT_EQ(s.row_text(0), "Errors in the key definitions file; these lines were skipped:");
    for (const char* page_start : {"(12): Not a definition", "(23): Not a definition"}) {
        s.press("Space");
        ASSERT_TRUE(s.wait_for([&] { return s.row_text(0).find(page_start) != std::string::npos; }))
            << s.screen_dump();
        ASSERT_TRUE(s.wait_for_text("Press [SPACE] to continue")) << s.screen_dump();
    }
    EXPECT_TRUE(s.wait_for_text("... and " + std::to_string(bad_lines - 32) + " more bad lines; vuxkeys --check"))
        << s.screen_dump();
    EXPECT_NE(s.screen_text().find("lists them all"), std::string::npos) << s.screen_dump();
    s.press("Space");
    ASSERT_TRUE(s.wait_for_text(first_prompt)) << s.screen_dump();
    command(s, "-quit");
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_status(), 0);
}

}  // namespace
}  // namespace vux::e2e
