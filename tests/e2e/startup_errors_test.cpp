// Start-up with a key definitions file that holds bad lines: the error lines on
// standard error, with the texts of the shipped messages file when it is found
// along PATH, and the numbers alone when no messages file is found.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"

namespace vux::e2e {
namespace {

constexpr const char* key_file =
    "# three bad lines among good ones\n"
    "[widen] = \"\\033w\" = \"Esc w\"\n"
    "oops\n"
    "[Widen] = \"\\033x\" = \"Esc x\"\n"
    "\n"
    "[extend] = \"a\" = \"a\"\r\n"
    "[first] = \"\\033f\" = \"Esc f\"\n";

// A run started in HOME/project, which holds the key definitions file,
// with an empty standard input.
Options project_options(const std::string& path) {
    Options o;
    o.directory = "project";
    o.path = path;
    o.stdin_bytes = "";
    return o;
}

std::string run_with_bad_lines(Session& s) {
    s.write_file("project/vux.key", key_file);
    EXPECT_TRUE(s.start()) << s.failure();
    EXPECT_TRUE(s.wait_for_exit()) << s.screen_dump();
    return s.stderr_text();
}

std::string key_file_path(const Session& s) {
    return (std::filesystem::canonical(s.home()) / "project" / "vux.key").string();
}

TEST(StartupErrors, ErrorLinesUseTheMessagesFileFoundAlongPath) {
    Session s(project_options("/usr/bin:" + (source_dir() / "data").string() + ":/bin"));
    const std::string err = run_with_bad_lines(s);
    const std::string file = key_file_path(s);
    EXPECT_EQ(err,
              "Errors in the key definitions file; these lines were skipped:\n" +
              file + " (3): Not a definition; begin the line with an operation name such as "
                     "[widen], or with # for a comment\n" +
              file + " (4): [Widen]: no such operation; check the spelling and the letter case\n" +
              file + " (6): [extend]: the keys begin with 'a', which types text; start with Esc, "
                     "Ctrl or a function key\n");
}

TEST(StartupErrors, WithoutMessagesFileTheNumbersStandInForTheTexts) {
    Session s(project_options("/usr/bin:/bin"));
    const std::string err = run_with_bad_lines(s);
    const std::string file = key_file_path(s);
    EXPECT_EQ(err,
              "*** Cannot find or read messages file; using numbers\n"
              " (message 6500) " +
              file + " (3):  (message 6505) \n" +
              file + " (4):  (message 6516) \n" +
              file + " (6):  (message 6501) \n");
}

TEST(StartupErrors, GoodFileReportsNothing) {
    Session s(project_options("/usr/bin:/bin"));
    s.write_file("project/vux.key", "[widen] = \"\\033w\" = \"Esc w\"\n");
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.stderr_text(), "");
    EXPECT_EQ(s.exit_status(), 0);
}

}  // namespace
}  // namespace vux::e2e
