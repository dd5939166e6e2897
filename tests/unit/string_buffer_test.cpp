/*
 * Tests the StringBuffer growth rules and the helpers for copying and releasing memory. A buffer
 * starts empty with capacity 100, and it only grows when the next byte, the terminator included,
 * would not fit. The death test runs in a child process and checks how running out of memory ends
 * the program.
 */
#include <gtest/gtest.h>

#include <new>

#include <cstring>
#include <string>

#include "files/files.h"
#include "terminal/terminal.h"

namespace vux {
namespace {

TEST(StringBuffer, StartsEmptyWithCapacity100) {
    StringBuffer b;
    buffer_init(b);
    EXPECT_EQ(buffer_capacity(b), 100u);
    EXPECT_EQ(buffer_length(b), 0u);
    EXPECT_EQ(b.start[0], 0);
    buffer_release(b);
}

TEST(StringBuffer, HundredCharsFitAndFinishGrowsForTheTerminator) {
    StringBuffer b;
    buffer_init(b);
    // One hundred characters fill the capacity exactly and leave no room for the terminator, so
    // finish is what grows the buffer from 100 to 200.
    for (int i = 0; i < 100; ++i) buffer_put_char(b, 'x');
    EXPECT_EQ(buffer_capacity(b), 100u);
    const char* text = buffer_finish(b);
    EXPECT_EQ(buffer_capacity(b), 200u);
    EXPECT_EQ(std::string(text), std::string(100, 'x'));
    buffer_release(b);
}

TEST(StringBuffer, PutStringGrowsOnlyWhenTheTerminatorWouldNotFit) {
    struct Case {
        std::size_t length;
        std::size_t capacity_after;
    };
    // 99 characters plus the terminator fit in 100; 100 characters need 101 bytes and give 200;
    // 250 characters give 300.
    for (Case c : {Case{99, 100}, Case{100, 200}, Case{250, 300}}) {
        StringBuffer b;
        buffer_init(b);
        std::string text(c.length, 'a');
        buffer_put_string(b, text.c_str());
        EXPECT_EQ(buffer_capacity(b), c.capacity_after) << c.length;
        EXPECT_EQ(buffer_length(b), c.length);
        EXPECT_STREQ(b.start, text.c_str());
        buffer_release(b);
    }
}

TEST(StringBuffer, ResetDiscardsTextAndCapacity) {
    StringBuffer b;
    buffer_init(b);
    buffer_put_string(b, std::string(150, 'q').c_str());
    buffer_finish(b);
    // Reset returns to the starting capacity of 100 even after the buffer has grown past it.
    buffer_reset(b);
    EXPECT_EQ(buffer_capacity(b), 100u);
    EXPECT_STREQ(buffer_finish(b), "");
    buffer_release(b);
}

TEST(Memory, DuplicatesAndAbsentValues) {
    // A null argument gives null back, and releasing null must return without effect.
    EXPECT_EQ(duplicate_if_present(nullptr), nullptr);
    release_if_present(nullptr);
    char* copy = duplicate_if_present("abc");
    EXPECT_STREQ(copy, "abc");
    release(copy);
}

TEST(MemoryDeathTest, ExhaustedMemoryEndsWithStatus255AndOneMessage) {
    // Only the process exiting can end this loop; the regular expression ends with "$", so the
    // message must be the last thing on stderr.
    EXPECT_EXIT(
        {
            std::set_new_handler([] { report_memory_exhausted(); });  // as the program does
            for (;;) (void)allocate(std::size_t(1) << 62);
        },
        ::testing::ExitedWithCode(255), "\\*\\*\\* Sorry, memory exhausted\n$");
}

}  // namespace
}  // namespace vux
