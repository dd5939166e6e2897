#include <gtest/gtest.h>

#include <array>
#include <string>

#include "bindings/bindings.h"
#include "screen/screen.h"

namespace vux {
namespace {

class WindowLines : public ::testing::Test {
protected:
    void SetUp() override {
        reset_binding_tables();
        set_screen_size(24, 80);
        ASSERT_EQ(set_up_window(79), 15);
    }
    void TearDown() override { reset_binding_tables(); }

    static std::string line(int slot) {
        rebuild_window_line(slot);
        return window.lines[slot].text;
    }
};

TEST_F(WindowLines, WidthsOn80And75Columns) {
    EXPECT_EQ(window.column_width, 39);
    EXPECT_EQ(window.representation_column, 13);
    set_up_window(74);
    EXPECT_EQ(window.column_width, 36);
}

TEST_F(WindowLines, BuiltInLines) {
    EXPECT_EQ(line(0), "[widen]      F1");
    EXPECT_EQ(line(1), "[extend]     F2");
    EXPECT_EQ(line(24), "[exit]       Esc Esc");
    EXPECT_EQ(line(13), std::string(13, ' '));  // empty slot beside [goto]
    EXPECT_EQ(line(26), "[term-init]  ");
    EXPECT_EQ(line(28), "[ignore]     ");
    EXPECT_EQ(line(29), std::string(13, ' '));
    EXPECT_FALSE(window.lines[0].changed);
}

TEST_F(WindowLines, ListsEveryOperationButSuspend) {
    int listed = 0;
    for (int i = 0; i < operation_count; ++i) listed += operations[i].listed;
    EXPECT_EQ(listed, 28);
    EXPECT_EQ(find_operation("[suspend]")->listed, 0);
}

TEST_F(WindowLines, NewestFirstMarkerWhenSomethingDoesNotFit) {
    define_binding(1, "[widen]", "\xff\x41", std::string("F7"));
    EXPECT_EQ(changed_operations.back(), 1);  // after [record], which lost F7
    EXPECT_EQ(line(0), "[widen]      F7, F1");

    // 26 columns for representations: a long newest one pushes the older out.
    define_binding(1, "[widen]", "\xff\x42", std::string("a-very-long-name-here"));
    EXPECT_EQ(line(0), "[widen]*     a-very-long-name-here, F7");

    // Too long to fit at all: the older, shorter ones still show.
    define_binding(1, "[widen]", "\xff\x43", std::string(30, 'z'));
    EXPECT_EQ(line(0), "[widen]*     a-very-long-name-here, F7");
    define_binding(1, "[widen]", "\xff\x44", std::string(26, 'y'));
    EXPECT_EQ(line(0), "[widen]*     " + std::string(26, 'y'));

    // Once only representations that fit are left, the marker goes.
    for (int i = 0; i < definition_count; ++i)
        if (definitions[i].code == 1 && definitions[i].keys && definitions[i].keys->size() == 2 &&
            (*definitions[i].keys)[1] != '\x3b')
            definitions[i].keys.reset();
    EXPECT_EQ(line(0), "[widen]      F1");
}

TEST_F(WindowLines, ConflictMarksTheLosingLine) {
    for (int slot = 0; slot < window_line_count; ++slot) rebuild_window_line(slot);
    define_binding(5, "[previous]", "\xff\x3b\xff\x3c", std::string("F1 F2"));
    // [widen] lost F1, [previous] got it; [extend] keeps F2: F1 F2 is no prefix of it.
    EXPECT_EQ(changed_operations, (std::vector<int16_t>{1, 5}));
    EXPECT_EQ(line(0), "[widen]      ");
}

TEST_F(WindowLines, AppendRepresentationLimits) {
    std::string text(13, ' ');
    EXPECT_TRUE(append_representation(text, std::string(26, 'a')));
    EXPECT_EQ(text.size(), 39u);
    EXPECT_FALSE(append_representation(text, "b"));
    std::string other(13, ' ');
    EXPECT_TRUE(append_representation(other, std::string(24, 'a')));
    EXPECT_FALSE(append_representation(other, "b"));  // ", b" makes 40
}

// One pass over the table gives the marked lines what the slot-by-slot
// rebuild gives them, leaves the others alone, and keeps the marks for drawing.
TEST_F(WindowLines, ChangedLinesRebuiltAtOnceAsOneByOne) {
    define_binding(1, "[widen]", "\xff\x41", std::string("F7"));
    define_binding(1, "[widen]", "\xff\x42", std::string(24, 'w'));  // pushes the older out: marker
    define_binding(5, "[previous]", "\x1b\x1b", std::string("Esc Esc"));  // taken from [exit]
    define_binding(code_ignore, "[ignore]", "\xff\x43", std::string("F9"));
    std::array<std::string, window_line_count> one_by_one;
    for (int slot = 0; slot < window_line_count; ++slot) one_by_one[slot] = line(slot);
    for (WindowLine& each : window.lines) each.text += " stale";
    for (int slot = 0; slot < window_line_count; slot += 2) window.lines[slot].changed = true;
    rebuild_changed_window_lines();
    for (int slot = 0; slot < window_line_count; ++slot) {
        const bool marked = slot % 2 == 0;
        EXPECT_EQ(window.lines[slot].text, one_by_one[slot] + (marked ? "" : " stale")) << slot;
        EXPECT_EQ(window.lines[slot].changed, marked) << slot;
    }
    EXPECT_EQ(one_by_one[0], "[widen]*     " + std::string(24, 'w'));
    EXPECT_EQ(one_by_one[4], "[previous]   Esc Esc, F5");
}

TEST_F(WindowLines, MarkingByCode) {
    for (int slot = 0; slot < window_line_count; ++slot) rebuild_window_line(slot);
    mark_window_line(28);  // [suspend] has no line
    mark_window_line(29);  // nor has a cancelling [ignore]
    for (int slot = 0; slot < window_line_count; ++slot) EXPECT_FALSE(window.lines[slot].changed);
    mark_window_line(-2);
    EXPECT_TRUE(window.lines[27].changed);
    mark_all_window_lines();
    for (int slot = 0; slot < window_line_count; ++slot) EXPECT_TRUE(window.lines[slot].changed);
}

}  // namespace
}  // namespace vux
