// Start-up with a key definitions file that holds bad lines: the error lines on
// standard error, with the texts of the messages file that ships beside the
// program (or of the user's own), and the numbers alone when none is found.
#include <gtest/gtest.h>

#include <sys/stat.h>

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

std::string shipped_texts(const std::string& file) {
    return "Errors in the key definitions file; these lines were skipped:\n" +
           file + " (3): Not a definition; begin the line with an operation name such as "
                  "[widen], or with # for a comment\n" +
           file + " (4): [Widen]: no such operation; check the spelling and the letter case\n" +
           file + " (6): [extend]: the keys begin with 'a', which types text; start with Esc, "
                  "Ctrl or a function key\n";
}

// Neither PATH nor the start directory holds vux.msg: the copy the build put
// beside the program is found all the same.
TEST(StartupErrors, ErrorLinesUseTheMessagesFileBesideTheProgram) {
    Session s(project_options("/usr/bin:/bin"));
    const std::string err = run_with_bad_lines(s);
    EXPECT_EQ(err, shipped_texts(key_file_path(s)));
}

TEST(StartupErrors, ErrorLinesUseTheMessagesFileFoundAlongPath) {
    Session s(project_options("/usr/bin:" + (source_dir() / "data").string() + ":/bin"));
    const std::string err = run_with_bad_lines(s);
    EXPECT_EQ(err, shipped_texts(key_file_path(s)));
}

// The user's own messages file in ~/vux comes before the one that ships.
TEST(StartupErrors, OwnMessagesFileWinsOverTheShippedOne) {
    Session s(project_options("/usr/bin:/bin"));
    s.write_file("vux/vux.msg", "6500\tMy heading\\n\n6501\tmine 6501\n6505\tmine 6505\n"
                                "6516\tmine 6516\n");
    const std::string err = run_with_bad_lines(s);
    const std::string file = key_file_path(s);
    EXPECT_EQ(err, "My heading\n" + file + " (3): mine 6505\n" + file + " (4): mine 6516\n" +
                       file + " (6): mine 6501\n");
}

// A copy of the program in a folder of its own, with no messages file beside
// it or in ../share/vuxkeys.
TEST(StartupErrors, WithoutMessagesFileTheNumbersStandInForTheTexts) {
    Options o = project_options("/usr/bin:/bin");
    Session s(o);
    const std::filesystem::path alone = s.home() / "alone" / "vuxkeys";
    std::filesystem::create_directories(alone.parent_path());
    std::filesystem::copy_file(program_path(), alone);
    s.options.argv = {alone.string()};
    const std::string err = run_with_bad_lines(s);
    const std::string file = key_file_path(s);
    EXPECT_EQ(err,
              "*** Cannot find or read messages file; using numbers\n"
              " (message 6500) \n" +
              file + " (3):  (message 6505) \n" +
              file + " (4):  (message 6516) \n" +
              file + " (6):  (message 6501) \n");
}

// A directory or a FIFO named vux.key in the start directory is not a key file:
// start-up goes on to ~/vux/vux.key, and never waits on the FIFO.
TEST(StartupErrors, KeyFileThatIsNotARegularFileIsPassedOver) {
    for (const char* kind : {"directory", "fifo"}) {
        Options o;
        o.directory = "project";
        Session s(o);
        s.write_file("vux/vux.key", "[widen] = \"\\033w\" = \"Esc w\"\n");
        const std::filesystem::path odd = s.home() / "project" / "vux.key";
        std::filesystem::create_directories(odd.parent_path());
        if (std::string(kind) == "directory") {
            std::filesystem::create_directory(odd);
        } else {
            ASSERT_EQ(mkfifo(odd.c_str(), 0600), 0);
        }
        ASSERT_TRUE(s.start()) << s.failure();
        EXPECT_TRUE(s.wait_for_text("[widen]      Esc w, F1")) << kind << "\n" << s.screen_dump();
    }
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
