// Small helpers shared by the end-to-end tests of vuxkeys itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace vux::e2e {

constexpr std::string_view first_prompt = "Enter operation [? for help]:";  // rows are read without trailing blanks
constexpr std::string_view prompt = "Enter operation:";

inline Options screen_of(int rows, int columns, std::optional<std::string> screen = std::nullopt) {
    Options o;
    o.rows = rows;
    o.columns = columns;
    o.screen = std::move(screen);
    return o;
}

// Starts the program and waits for its first prompt.
inline bool start_at_first_prompt(Session& s) {
    return s.start() && s.wait_for_text(first_prompt);
}

// Waits until the program has answered what was sent after `before` bytes of
// output: first for its answer to begin, then for it to end.
inline void settle(Session& s, std::size_t before) {
    s.wait_for([&] { return s.output().size() > before || !s.running(); });
    EXPECT_TRUE(s.wait_for_quiet()) << "output never stopped\n" << s.screen_dump();
}

// Presses one named key and waits until the program has answered it.
inline void press(Session& s, std::string_view key) {
    const std::size_t before = s.output().size();
    s.press(key);
    settle(s, before);
}

// Types one command line and waits until the program has answered it.
inline void command(Session& s, std::string_view line) {
    const std::size_t before = s.output().size();
    s.type(line);
    s.press("Return");
    settle(s, before);
}

// Binds one key to an operation: the command, the key, Return.
inline void define(Session& s, std::string_view operation, std::string_view key) {
    command(s, operation);
    ASSERT_TRUE(s.wait_for_text("Press new key(s) for")) << s.screen_dump();
    s.press(key);
    s.press("Return");
    EXPECT_TRUE(s.wait_for_quiet()) << "output never stopped\n" << s.screen_dump();
}

// With no [term-init] string defined, "init" only clears the message line: the
// next prompt stands on row 16 of a 24-row screen, with the rows below it empty.
inline void continue_if_paused(Session& s, int last_row = 23);
inline void fresh_prompt(Session& s) {
    command(s, "init");
    continue_if_paused(s, s.options.rows - 1);  // the row advance before it may pause
}

// Goes on when the message line has paused for the space bar.
inline void continue_if_paused(Session& s, int last_row) {
    if (s.row_text(last_row) != "Press [SPACE] to continue") return;
    press(s, "Space");
}

// The text of a row from a column on, `length` cells (blanks kept), for checks
// of where something stands.
inline std::string cells(const Session& s, int row, int column, int length) {
    std::string text;
    for (int c = column; c < column + length; ++c) {
        std::string cell = s.cell_text(row, c);
        text += cell.empty() ? " " : cell;
    }
    return text;
}

// Row of the last text on the screen, -1 when the screen is blank.
inline int last_text_row(const Session& s) {
    const auto rows = s.rows();
    for (int r = int(rows.size()) - 1; r >= 0; --r)
        if (!rows[r].empty()) return r;
    return -1;
}

// What is left in the private directory: the key file and nothing else (no
// temporary file of a replacement that did not finish).
inline std::vector<std::string> private_directory_entries(const Session& s) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(s.home() / "vux"))
        names.push_back(entry.path().filename().string());
    return names;
}

}  // namespace vux::e2e
