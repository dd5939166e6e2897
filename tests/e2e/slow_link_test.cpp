// A slow link: every byte between the terminal and the program comes 150 ms
// late, both ways. The program quits on keys typed before it started, long
// before the terminal's answer to its question can come back: the answer is
// still taken in, and nothing of it is left for the shell.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "command_helpers.h"
#include "harness.h"

namespace vux::e2e {
namespace {

TEST(SlowLink, NothingOfTheAnswerReachesTheShell) {
    Options o = screen_of(24, 80);
    o.answers = Answers::device_attributes;
    Session s(o);
    const std::string leftover = (s.home() / "leftover").string();
    // As `sleep 1; vuxkeys` with the keys typed during the sleep.
    s.options.argv = {VUX_SLOW_LINK, "150", leftover, "/bin/sh", "-c", "sleep 1; exec \"$0\"", program_path()};
    ASSERT_TRUE(s.start()) << s.failure();
    s.type("-quit\r");
    ASSERT_TRUE(s.wait_for_exit(10000)) << s.screen_dump();
    EXPECT_EQ(s.exit_code(), 0) << s.stderr_text();
    EXPECT_NE(s.output().find("\033[?u\033[c"), std::string::npos);  // the question went out
    std::ifstream file(leftover, std::ios::binary);
    ASSERT_TRUE(file.is_open());
    std::ostringstream bytes;
    bytes << file.rdbuf();
    EXPECT_EQ(bytes.str(), "");
}

}  // namespace
}  // namespace vux::e2e
