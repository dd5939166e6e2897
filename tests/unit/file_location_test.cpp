// Where the program looks for vux.msg and vux.key, and the private directory.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "files/files.h"
#include "support/scratch.h"

namespace vux {
namespace {

using test::ScopedEnv;
using test::ScratchDir;

// join_path takes optional parts. An empty or absent part leaves the other part unchanged, and
// both absent give no path; otherwise exactly one slash joins them, so "/" and "vux.key" give
// "/vux.key".
TEST(JoinPath, PutsExactlyOneSlashBetweenTheParts) {
    struct Case {
        std::optional<std::string> directory, name, joined;
    };
    const Case cases[] = {
        {"/home/ann", "vux", "/home/ann/vux"},
        {"/home/ann/", "vux.msg", "/home/ann/vux.msg"},
        {"/home/ann", "/vux.msg", "/home/ann/vux.msg"},
        {"/home/ann/", "/vux.msg", "/home/ann/vux.msg"},
        {"/", "vux.key", "/vux.key"},
        {"", "vux.msg", "vux.msg"},
        {std::nullopt, "vux.msg", "vux.msg"},
        {"bin", "", "bin"},
        {"bin", std::nullopt, "bin"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(join_path(c.directory, c.name), c.joined)
            << c.directory.value_or("(none)") << " + " << c.name.value_or("(none)");
}

// A home directory, a start directory and two PATH directories, with the
// environment and the current directory put back afterwards.
class FileLocation : public ::testing::Test {
  protected:
    // Members are set up in declaration order: the scratch root first, then the directories inside
    // it, and the current directory saved before SetUp moves into start. Destruction runs in
    // reverse, so HOME and PATH are put back before the scratch root goes.
    ScratchDir root;
    std::string home = root.make_dir("home");
    std::string start = root.make_dir("start");
    std::string bin1 = root.make_dir("bin1");
    std::string bin2 = root.make_dir("bin2");
    std::string old_cwd = std::filesystem::current_path().string();
    // Holds the value from home, which was set up above, so HOME names the scratch home directory
    // during the test.
    ScopedEnv home_env{"HOME", home.c_str()};
    ScopedEnv path_env{"PATH", (bin1 + ":" + bin2).c_str()};

    // The start directory becomes the current one, the first place a file is looked for.
    void SetUp() override { ASSERT_EQ(chdir(start.c_str()), 0); }
    void TearDown() override {
        // Moves back out before the scratch directories are removed; file_locations is a shared
        // global and is emptied so one test's results never reach the next.
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
        file_locations = FileLocations{};
    }
};

TEST_F(FileLocation, StartDirectoryComesFirstThenPrivateDirectoryThenPath) {
    root.make_dir("home/vux");
    root.write("home/vux/vux.msg", "");
    root.write("start/vux.msg", "");
    root.write("home/vux/vux.key", "");
    root.write("bin1/vux.key", "");
    locate_files();
    EXPECT_EQ(file_locations.start_directory, start);
    // start_drive is the home directory taken from HOME.
    EXPECT_EQ(file_locations.start_drive, home);
    EXPECT_EQ(file_locations.private_directory, home + "/vux");
    // The start directory wins for vux.msg even though the private directory also holds one; for
    // vux.key the private directory wins over bin1 on PATH.
    EXPECT_EQ(file_locations.messages_path, start + "/vux.msg");
    EXPECT_EQ(file_locations.key_file_path, home + "/vux/vux.key");
}

TEST_F(FileLocation, PathIsSearchedInOrderPastEmptyElements) {
    root.write("bin2/vux.key", "");
    struct Case {
        std::string path, found;
    };
    const Case cases[] = {
        {bin1 + "::" + bin2, bin2 + "/vux.key"},
        {":" + bin2 + "/", bin2 + "/vux.key"},
        {bin1 + ":" + bin2 + ":", bin2 + "/vux.key"},
        {bin2 + ":" + bin1, bin2 + "/vux.key"},
        {bin1 + ":", home + "/vux.key"},
        {"", home + "/vux.key"},
    };
    // locate_files runs once, and find_file then reads PATH anew for each case: empty elements and
    // a trailing slash are passed over, the first directory holding the file wins, and when none
    // holds it the answer falls back to home + "/vux.key".
    locate_files();
    for (const Case& c : cases) {
        ScopedEnv path("PATH", c.path.c_str());
        EXPECT_EQ(find_file("vux.key"), c.found) << "PATH=" << c.path;
    }
}

// The empty element stands for the current directory, named by the bare file name.
TEST_F(FileLocation, EmptyPathElementIsTheCurrentDirectory) {
    root.write("start/vux.key", "");
    root.write("bin2/vux.key", "");
    // Both are pointed at a directory that does not exist, so only PATH can yield the file.
    file_locations.start_directory = root.at("elsewhere");
    file_locations.private_directory = root.at("elsewhere/vux");
    file_locations.start_drive = home;
    ScopedEnv path("PATH", (bin1 + "::" + bin2).c_str());
    // bin1 lacks the file and the empty element between bin1 and bin2 is the current start
    // directory, which holds it; so the bare name is returned before bin2 is reached.
    EXPECT_EQ(find_file("vux.key"), "vux.key");
}

// Which of a few names a directory holds, from one reading of it; a directory too
// large to read at once, or one that cannot be read, leaves each name to be
// looked at on its own.
TEST_F(FileLocation, NamesInADirectoryComeFromOneReadingOfIt) {
    const std::string names[] = {"vux.key.save", "vux.key.save.2", "vux.key.save.3", "vux.key"};
    const std::string small = root.make_dir("small");
    root.write("small/vux.key.save", "");
    root.make_dir("small/vux.key.save.2");  // a name all the same
    root.write("small/.vux.key.save.seen", "");
    const std::string large = root.make_dir("large");
    for (int i = 0; i < 400; ++i)
        root.write("large/a-name-long-enough-to-fill-the-directory-" + std::to_string(i), "");
    root.write("large/vux.key", "");
    const std::string plain_file = root.write("plain", "");
    struct Case {
        std::string directory;
        // For small, bit 0 is the file vux.key.save and bit 1 the directory vux.key.save.2, giving
        // 0b0011 = 3; the hidden .vux.key.save.seen matches no name.
        std::optional<std::uint32_t> present;  // bit i: names[i]
    };
    // A missing path and a plain file give 0, meaning read and nothing found; the 400 long names
    // make large give no answer at all.
    const Case cases[] = {
        {small, 0b0011},
        {root.at("missing"), 0},
        {plain_file, 0},
        {large, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names_in_directory(c.directory, names), c.present) << c.directory;
    if (geteuid() != 0) {  // the owner of everything reads any directory
        const std::string locked = root.make_dir("locked");
        // 0300 grants write and search but not read, so the listing cannot be read and no answer
        // is given.
        ASSERT_EQ(chmod(locked.c_str(), 0300), 0);
        EXPECT_EQ(names_in_directory(locked, names), std::nullopt);
        // Read permission is restored so the scratch directory can be removed afterwards.
        chmod(locked.c_str(), 0700);
    }
}

TEST_F(FileLocation, NoFileAnywhereGivesTheLastResortInTheHomeDirectory) {
    for (const char* path : {"unset", "set"}) {
        // The first pass unsets PATH and the second sets it to the two empty bin directories.
        ScopedEnv env("PATH", std::string(path) == "unset" ? nullptr : (bin1 + ":" + bin2).c_str());
        locate_files();
        // An empty program directory, so the shipped locations hold nothing either.
        file_locations.program_directory = root.make_dir("program");
        EXPECT_EQ(find_messages_file(), home + "/vux.msg") << "PATH " << path;
        EXPECT_EQ(file_locations.key_file_path, home + "/vux.key") << "PATH " << path;
    }
}

// The messages file that ships with the program: beside it, then in
// ../share/vuxkeys; only after the user's own places and PATH. vux.key is
// never looked for there.
TEST_F(FileLocation, MessagesFileShipsBesideTheProgramOrInItsShareFolder) {
    const std::string program = root.make_dir("prefix/bin");
    root.make_dir("prefix/share/vuxkeys");
    root.write("prefix/share/vuxkeys/vux.msg", "");
    root.write("prefix/share/vuxkeys/vux.key", "");
    locate_files();
    file_locations.program_directory = program;
    // With only the share folder holding files, vux.msg comes from there, with the "/../" kept as
    // written; its vux.key is ignored and the home fallback is given instead.
    EXPECT_EQ(find_messages_file(), program + "/../share/vuxkeys/vux.msg");
    EXPECT_EQ(find_file("vux.key"), home + "/vux.key");

    // Each file written below is in a place searched earlier than the last one found: beside the
    // program, then PATH, then the private directory.
    root.write("prefix/bin/vux.msg", "");
    EXPECT_EQ(find_messages_file(), program + "/vux.msg");
    root.write("bin2/vux.msg", "");
    EXPECT_EQ(find_messages_file(), bin2 + "/vux.msg");
    root.make_dir("home/vux");
    root.write("home/vux/vux.msg", "");
    EXPECT_EQ(find_messages_file(), home + "/vux/vux.msg");
}

TEST_F(FileLocation, ProgramDirectoryIsWhereTheRunningProgramLies) {
    locate_files();
    ASSERT_TRUE(file_locations.program_directory.has_value());
    // The running test binary's directory, resolved through the Linux /proc entry for comparison.
    EXPECT_EQ(std::filesystem::path(*file_locations.program_directory),
              std::filesystem::canonical("/proc/self/exe").parent_path());
}

// Only regular files are taken: anything else of the same name is passed over,
// and opening it never blocks.
TEST_F(FileLocation, OnlyRegularFilesAreFound) {
    root.make_dir("home/vux");
    root.write("home/vux/vux.key", "");
    root.write("home/vux/vux.msg", "");
    // A directory and a FIFO take the names in the start directory, so both files are expected
    // from the private directory instead.
    root.make_dir("start/vux.key");
    ASSERT_EQ(mkfifo((start + "/vux.msg").c_str(), 0600), 0);
    locate_files();
    EXPECT_EQ(file_locations.key_file_path, home + "/vux/vux.key");
    EXPECT_EQ(file_locations.messages_path, home + "/vux/vux.msg");
    EXPECT_EQ(open_regular_file(start + "/vux.msg"), nullptr);  // would block if opened plainly
    EXPECT_EQ(open_regular_file(start + "/vux.key"), nullptr);
    // A character device is not a regular file either, and an empty path gives no file.
    EXPECT_EQ(open_regular_file("/dev/null"), nullptr);
    EXPECT_EQ(open_regular_file(""), nullptr);
    std::FILE* file = open_regular_file(home + "/vux/vux.key");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fgetc(file), EOF);  // an empty regular file, read in blocking mode
    std::fclose(file);
}

TEST_F(FileLocation, HomeFallsBackToThePasswordEntry) {
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    // Unset HOME and empty HOME are both expected to fall back to the password entry's directory.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv unset("HOME", value);
        locate_files();
        EXPECT_EQ(file_locations.start_drive, entry->pw_dir);
        EXPECT_EQ(file_locations.private_directory, std::string(entry->pw_dir) + "/vux");
    }
}

TEST_F(FileLocation, StartDirectoryThatNoLongerExistsIsAbsent) {
    std::string gone = root.make_dir("gone");
    root.write("bin1/vux.msg", "");
    ASSERT_EQ(chdir(gone.c_str()), 0);
    // The process stays in a directory that has been removed, so the current directory cannot be
    // found.
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    locate_files();
    EXPECT_FALSE(file_locations.start_directory.has_value());
    EXPECT_EQ(file_locations.private_directory, home + "/vux");
    // With no start directory, vux.msg is found on PATH and vux.key falls back to the home
    // directory.
    EXPECT_EQ(file_locations.messages_path, bin1 + "/vux.msg");
    EXPECT_EQ(file_locations.key_file_path, home + "/vux.key");
}

TEST_F(FileLocation, LongStartDirectoryIsKeptWhole) {
    std::string deep = start;
    // Each step adds 27 characters, making the path more than 1080 characters long.
    for (int i = 0; i < 40; ++i) deep += "/directory-with-a-long-name";
    std::filesystem::create_directories(deep);
    ASSERT_EQ(chdir(deep.c_str()), 0);
    // root.write takes a path relative to the scratch root, so the root and its slash are cut off.
    root.write(deep.substr(root.path.size() + 1) + "/vux.key", "");
    locate_files();
    EXPECT_EQ(file_locations.start_directory, deep);
    EXPECT_EQ(file_locations.key_file_path, deep + "/vux.key");
}

}  // namespace
}  // namespace vux
