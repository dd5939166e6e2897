// The start-up notices: what standard error takes before the screen starts,
// what is kept for the start-up pause, and how the pause pages it.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "messages/messages.h"
#include "support/scratch.h"

namespace vux {
namespace {

// Each line is marked with the flag set, like a report line; the "mixed" cases below show that
// lines with it clear stay on the page after the summary.
std::vector<StartupNotice> reports(int count) {
    std::vector<StartupNotice> lines;
    for (int i = 1; i <= count; ++i) lines.push_back({"bad " + std::to_string(i), true});
    return lines;
}

// Each case passes first (the index where the page starts), room (rows free), last_page and
// left_out (lines never kept), and expects the shown lines and next (where the following page
// starts).
struct PageCase {
    const char* title;
    std::vector<StartupNotice> notices;
    std::size_t first;
    int room;
    bool last_page;
    long left_out;
    std::vector<std::string> lines;  // "..." stands for the summary line
    std::size_t next;
};

// Turns the summary line into "..." so that the table does not depend on its wording, which is
// checked once after the loop.
std::vector<std::string> shown(const NoticePage& page) {
    std::vector<std::string> lines;
    for (const std::string& line : page.lines) lines.push_back(line.starts_with("... and ") ? "..." : line);
    return lines;
}

TEST(StartupNotices, PagesHoldWhatFitsAndTheLastOneSumsUpTheRest) {
    std::vector<StartupNotice> mixed = {{"heading", false}};
    for (const StartupNotice& line : reports(4)) mixed.push_back(line);
    mixed.push_back({"other notice", false});
    // At the width of 79 passed below, 100 characters need two rows. So with room 2, "b" no longer
    // fits after it.
    const std::string long_line(100, 'x');  // two rows at 80 columns
    const PageCase cases[] = {
        {"all fit", reports(3), 0, 5, false, 0, {"bad 1", "bad 2", "bad 3"}, 3},
        {"page full", reports(5), 0, 3, false, 0, {"bad 1", "bad 2", "bad 3"}, 3},
        {"second page", reports(5), 3, 3, false, 0, {"bad 4", "bad 5"}, 5},
        {"a wrapped line takes two rows", {{long_line, true}, {"b", true}, {"c", true}}, 0, 2, false, 0,
         {long_line}, 1},
        {"a line taller than the page still shows", {{long_line, true}}, 0, 1, false, 0, {long_line}, 1},
        {"last page that fits needs no summary", reports(3), 0, 3, true, 0, {"bad 1", "bad 2", "bad 3"}, 3},
        {"last page sums up", reports(6), 0, 3, true, 0, {"bad 1", "bad 2", "..."}, 6},
        {"lines never kept are summed up too", reports(2), 0, 5, true, 7, {"bad 1", "bad 2", "..."}, 2},
        {"other notices stay after the summary", mixed, 0, 5, true, 0,
         {"heading", "bad 1", "bad 2", "...", "other notice"}, 6},
        {"the summary follows the heading when no bad line fits", mixed, 0, 3, true, 0,
         {"heading", "...", "other notice"}, 6},
    };
    for (const PageCase& c : cases) {
        const NoticePage page = plan_notice_page(c.notices, c.first, c.room, 79, c.last_page, c.left_out);
        EXPECT_EQ(shown(page), c.lines) << c.title;
        EXPECT_EQ(page.next, c.next) << c.title;
    }
    // Traced: room 3 shows "bad 1", "bad 2" and the summary, so four of the six stay unshown;
    // added to the 10 left out, that gives the 14 the summary must count.
    const NoticePage summed = plan_notice_page(reports(6), 0, 3, 79, true, 10);
    EXPECT_TRUE(summed.lines.back().starts_with("... and 14 more bad lines; ")) << summed.lines.back();
    EXPECT_TRUE(summed.lines.back().ends_with(" lists them all")) << summed.lines.back();
}

// Standard error in a file takes every report line; the notices keep a bounded
// number and count the rest.
TEST(StartupNotices, ReportLinesAreWrittenAndOnlyTheFirstKept) {
    test::CapturedStderr err;
    collect_startup_notices();
    put_text(stderr, "heading\n");
    // More report lines than the notices keep, so some must be counted rather than kept.
    for (int i = 0; i < 5000; ++i) put_report_line("line " + std::to_string(i) + "\n");
    put_text(stderr, "after\n");
    stop_collecting_notices();
    const std::string text = err.text();
    EXPECT_TRUE(text.starts_with("heading\nline 0\n")) << text.substr(0, 40);
    EXPECT_TRUE(text.ends_with("line 4999\nafter\n"));
    const auto kept = startup_notices();
    ASSERT_GE(kept.size(), 3u);
    EXPECT_LE(kept.size(), 1002u);
    EXPECT_EQ(kept.front().text, "heading");
    EXPECT_EQ(kept.back().text, "after");
    // Every report line is either kept or counted. The 2 removed are the "heading" and "after"
    // notices.
    EXPECT_EQ(long(kept.size()) - 2 + report_lines_left_out(), 5000);
    // With standard error going to a file, the text was written out, so nothing waits for the
    // screen.
    EXPECT_FALSE(startup_notices_held());
}

// A terminal on standard error: the text waits for the screen and is not written.
TEST(StartupNotices, TerminalOnStandardErrorHoldsTheText) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Flushed before the swap, so text buffered earlier does not go to the pseudo-terminal.
    std::fflush(stderr);
    const int saved = dup(2);
    // Standard error now refers to the terminal side, so the collector sees a terminal.
    dup2(slave, 2);
    collect_startup_notices();
    put_text(stderr, "notice\n");
    put_report_line("bad\n");
    // Read while still collecting, before stop_collecting_notices runs.
    const bool held = startup_notices_held();
    stop_collecting_notices();
    // Restores the real standard error before any expectation can print a failure.
    dup2(saved, 2);
    close(saved);
    pollfd output{master, POLLIN, 0};
    // A zero timeout asks whether any bytes are waiting right now, without blocking.
    EXPECT_EQ(poll(&output, 1, 0), 0) << "nothing reached the terminal";
    close(slave);
    close(master);
    EXPECT_TRUE(held);
    // Both lines are kept without their newlines: the notice first, then the report line.
    ASSERT_EQ(startup_notices().size(), 2u);
    EXPECT_EQ(startup_notices()[1].text, "bad");
}

}  // namespace
}  // namespace vux
