// Files written whole: a fault at any moment leaves the target as it was, a
// kept session never takes a name something else holds, and the mode a file
// gets lets its owner read it back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "files/files.h"
#include "support/scratch.h"

namespace vux {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScratchDir;

const std::string old_text = "what the file held\n";
const std::string new_text = "the whole of what replaces it, longer than a block of four bytes\n";

std::size_t entries(const ScratchDir& scratch) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(scratch.path)) ++count;
    return count;
}

int in_child(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SafeFile, FaultsLeaveTheTargetAsItWas) {
    enum class Fault { full_disk, planted_link, killed };
    for (const Fault fault : {Fault::full_disk, Fault::planted_link, Fault::killed}) {
        SCOPED_TRACE(int(fault));
        ScratchDir scratch;
        const std::string target = scratch.write("vux.key", old_text);
        const std::string victim = scratch.write("victim", "not to be written\n");
        const SafeFile file = prepare_safe_file(target, new_text);
        if (fault == Fault::planted_link) {
            ASSERT_EQ(symlink(victim.c_str(), file.temporary.c_str()), 0);
        }
        const int result = in_child([&] {
            if (fault == Fault::full_disk) {
                signal(SIGXFSZ, SIG_IGN);
                const rlimit four_bytes{4, 4};
                setrlimit(RLIMIT_FSIZE, &four_bytes);
            }
            if (fault == Fault::killed) {
                write_safe_file_begin(file);
                raise(SIGKILL);
            }
            return write_safe_file(file, Placement::replace);
        });
        const int expected = fault == Fault::full_disk ? EFBIG : fault == Fault::planted_link ? EEXIST : 128 + SIGKILL;
        EXPECT_EQ(result, expected);
        EXPECT_EQ(read_file(target), old_text);
        EXPECT_EQ(read_file(victim), "not to be written\n");
        // Only a killed writer leaves its temporary file, under a name no later one takes.
        EXPECT_EQ(entries(scratch), fault == Fault::full_disk ? 2u : 3u);
        const SafeFile again = prepare_safe_file(target, new_text);
        EXPECT_NE(again.temporary, file.temporary);
        EXPECT_EQ(write_safe_file(again, Placement::replace), 0);
        EXPECT_EQ(read_file(target), new_text);
    }
}

// The first free name is taken; once none is free, the target named for it
// (the oldest one whose notice was seen), and never anything else.
TEST(SafeFile, FreeNamePlacementNeverTakesANameThatIsHeld) {
    struct Case {
        int held;              // of the three names, this many are held
        bool replaceable;      // the first held one may go
        int expected_error;
        const char* written;   // which name holds the new text afterwards
    };
    const Case cases[] = {
        {0, false, 0, "a"}, {1, false, 0, "b"}, {2, true, 0, "c"}, {3, true, 0, "a"}, {3, false, EEXIST, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.held) + (c.replaceable ? " replaceable" : ""));
        ScratchDir scratch;
        SafeFile file = prepare_safe_file(scratch.at("a"), new_text);
        file.target = c.replaceable ? scratch.at("a") : "";
        const char* names[] = {"a", "b", "c"};
        for (int i = 0; i < 3; ++i) {
            file.free_names[i] = scratch.at(names[i]);
            if (i < c.held) scratch.write(names[i], old_text);
        }
        const std::string* placed = nullptr;
        EXPECT_EQ(write_safe_file(file, Placement::free_name, &placed), c.expected_error);
        for (int i = 0; i < 3; ++i) {
            const bool written = c.written != nullptr && std::string(c.written) == names[i];
            const bool held = i < c.held;
            const std::string expected = written ? new_text : held ? old_text : "";
            EXPECT_EQ(fs::exists(scratch.at(names[i])) ? read_file(scratch.at(names[i])) : "", expected) << names[i];
        }
        if (c.written != nullptr) {
            ASSERT_NE(placed, nullptr);
            EXPECT_EQ(*placed, scratch.at(c.written));
        }
        EXPECT_EQ(entries(scratch), std::size_t(c.held > 0 ? c.held : 0) + (c.written && c.held < 3 ? 1 : 0));
    }
}

// The owner can always read back what was saved; other bits are kept.
TEST(SafeFile, ModeKeptWithTheOwnersReadAndWrite) {
    const struct {
        std::optional<mode_t> before;
        mode_t after;
    } cases[] = {{std::nullopt, 0600}, {0644, 0644}, {0640, 0640}, {0200, 0600}, {0400, 0600}};
    for (const auto& c : cases) {
        ScratchDir scratch;
        const std::string target = scratch.at("vux.key");
        if (c.before) {
            scratch.write("vux.key", old_text);
            chmod(target.c_str(), *c.before);
        }
        ASSERT_EQ(write_safe_file(prepare_safe_file(target, new_text), Placement::replace), 0);
        struct stat status {};
        ASSERT_EQ(stat(target.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, c.after) << std::oct << c.before.value_or(0);
    }
}

}  // namespace
}  // namespace vux
