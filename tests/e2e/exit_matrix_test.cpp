// Every way out of vuxkeys, one row each: the exit status, what standard error
// holds, the terminal's modes afterwards equal to those before the start, and
// the user's key definitions file, which only "quit" may replace.
//
// Each session starts with a key file of the user's in ~/vux, and every session
// that reaches the command loop changes a binding first, so that a way out that
// wrongly saved, or left the file half written, would show.
#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "command_helpers.h"
#include "harness.h"
#include "sanitizers.h"

namespace vux::e2e {
namespace {

const std::string key_file = "vux/vux.key";

const std::string old_key_text =
    "[extend]        = \"\\377A\" = \"F7\"\n"
    "[term-init]     = \"\" = \"\"\n"
    "[term-done]     = \"\" = \"\"\n";

// The same after "-widen": the removal of the built-in F1 is recorded.
const std::string saved_key_text =
    "[extend]        = \"\\377A\" = \"F7\"\n"
    "[ignore]        = \"\\377;\" = \"F1\"\n"
    "[term-init]     = \"\" = \"\"\n"
    "[term-done]     = \"\" = \"\"\n";

const std::string change = "-widen";

constexpr const char* too_small_message =
    "*** Sorry, too small screen size; needed at least 24x75; giving up\n";
constexpr const char* bad_screen_message = "*** Bad SCREEN environment\n";
constexpr const char* memory_message = "*** Sorry, memory exhausted\n";

// Standout is off at the end when the last standout-on was followed by an off.
bool standout_left_off(const std::string& output) {
    const std::size_t on = output.rfind("\x1b[7m");
    return on == std::string::npos || output.find("\x1b[0m", on) != std::string::npos ||
           output.find("\x1b[m", on) != std::string::npos || output.find("\x1b[27m", on) != std::string::npos;
}

// Empty commands move the prompt down the message line until a row advance has
// to wait for the space bar.
bool pause_message_line(Session& s) {
    for (int i = 0; i < 12; ++i) {
        s.type("\r");
        if (s.wait_for_row(s.options.rows - 1, "Press [SPACE] to continue", 300)) return true;
    }
    return false;
}

// ---- The address-space limit -----------------------------------------------------------

// The address space of the program at its first prompt, in KiB.
std::optional<long> address_space_at_first_prompt() {
    Session probe(screen_of(24, 80));
    if (!start_at_first_prompt(probe)) return std::nullopt;
    std::ifstream status("/proc/" + std::to_string(probe.pid()) + "/status");
    std::optional<long> size;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) size = std::stol(line.substr(7));
    }
    command(probe, "-quit");
    probe.wait_for_exit();
    return size;
}

// Room for the program to start and take its first commands, but not for a
// line of some megabytes.
constexpr long headroom_kib = 1024;
constexpr std::size_t long_line_bytes = 16 * 1024 * 1024;

// Runs the program under the limit, with keys in PC form from a file: the
// change, then a line longer than the memory left. Dots between the blanks show
// on the screen; the blanks also go on past each pause of the message line.
void limit_address_space(Options& o) {
    static const std::optional<long> size = address_space_at_first_prompt();
    ASSERT_TRUE(size.has_value()) << "cannot measure the program's address space";
    const std::string limit = std::to_string(*size + headroom_kib);
    o.argv = {"/bin/sh", "-c", "ulimit -v " + limit + " && exec \"$0\"", program_path()};
    std::string keys = change + "\r";
    keys.reserve(keys.size() + long_line_bytes);
    while (keys.size() < long_line_bytes) keys += ". ";
    o.stdin_bytes = keys;
}

// ---- The matrix --------------------------------------------------------------------------

struct WayOut {
    const char* name;
    std::function<void(Options&)> prepare;  // the environment, before the start
    // At the first prompt, after the change: how the user leaves. Absent: the
    // program ends by itself.
    std::function<void(Session&)> leave;
    int status;              // exit status, given by the program itself
    const char* error_text;  // all that standard error holds
    bool saves;              // the key file is replaced
    bool needs_address_limit = false;
    bool keeps_session = false;  // a hang-up or SIGTERM: vux.key.save holds what quit would save
};

void nothing(Options&) {}

std::function<void(Session&)> type_command(std::string line) {
    return [line](Session& s) { command(s, line); };
}

std::function<void(Session&)> signal_at_prompt(int signal_number) {
    return [signal_number](Session& s) {
        EXPECT_TRUE(s.wait_for_quiet()) << "output never stopped\n" << s.screen_dump();
        s.send_signal(signal_number);
    };
}

std::function<void(Session&)> signal_while_paused(int signal_number) {
    return [signal_number](Session& s) {
        ASSERT_TRUE(pause_message_line(s)) << s.screen_dump();
        EXPECT_TRUE(s.wait_for_quiet()) << "output never stopped\n" << s.screen_dump();
        s.send_signal(signal_number);
    };
}

const WayOut ways_out[] = {
    {"Quit", nothing, type_command("quit"), 0, "", true},
    {"MinusQuit", nothing, type_command("-quit"), 0, "", false},
    {"EndOfInput", [](Options& o) { o.stdin_bytes = change + "\r=widen\r"; }, nullptr, 0, "", false},
    {"ScreenTooSmall", [](Options& o) { o.rows = 23; }, nullptr, 1, too_small_message, false},
    {"MalformedScreen", [](Options& o) { o.screen = "vt100"; }, nullptr, 1, bad_screen_message, false},
    {"MemoryExhausted", limit_address_space, nullptr, 255, memory_message, false, true},
    {"SigtermAtPrompt", nothing, signal_at_prompt(SIGTERM), 128 + SIGTERM, "", false, false, true},
    {"SighupAtPrompt", nothing, signal_at_prompt(SIGHUP), 128 + SIGHUP, "", false, false, true},
    {"SigquitAtPrompt", nothing, signal_at_prompt(SIGQUIT), 128 + SIGQUIT, "", false},
    {"SigintAtPrompt", nothing, signal_at_prompt(SIGINT), 128 + SIGINT, "", false},
    {"SigtermWhilePaused", nothing, signal_while_paused(SIGTERM), 128 + SIGTERM, "", false, false, true},
    {"SighupWhilePaused", nothing, signal_while_paused(SIGHUP), 128 + SIGHUP, "", false, false, true},
    {"SigquitWhilePaused", nothing, signal_while_paused(SIGQUIT), 128 + SIGQUIT, "", false},
    {"SigintWhilePaused", nothing, signal_while_paused(SIGINT), 128 + SIGINT, "", false},
};

void PrintTo(const WayOut& way, std::ostream* out) { *out << way.name; }

class ExitMatrix : public testing::TestWithParam<WayOut> {};

INSTANTIATE_TEST_SUITE_P(All, ExitMatrix, testing::ValuesIn(ways_out),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ExitMatrix, GivesBackTheTerminalAndSavesOnlyOnQuit) {
    const WayOut& way = GetParam();
    if (way.needs_address_limit && built_with_address_sanitizer)
        GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
    Options o = screen_of(24, 80);
    way.prepare(o);
    if (testing::Test::HasFatalFailure()) return;
    Session s(o);
    s.write_file(key_file, old_key_text);
    ASSERT_TRUE(s.start()) << s.failure();
    if (way.leave) {
        ASSERT_TRUE(s.wait_for_text(first_prompt)) << s.screen_dump();
        command(s, change);
        ASSERT_TRUE(s.wait_for_text(prompt)) << s.screen_dump();
        way.leave(s);
    }
    ASSERT_TRUE(s.wait_for_exit(way.needs_address_limit ? 120000 : default_timeout_ms)) << s.screen_dump();

    EXPECT_EQ(s.exit_code(), std::optional<int>(way.status)) << "killed by signal " << s.exit_signal().value_or(0);
    EXPECT_EQ(s.stderr_text(), way.error_text);
    EXPECT_TRUE(s.termios_restored()) << describe_termios(s.termios_now());
    EXPECT_TRUE(standout_left_off(s.output()));
    EXPECT_EQ(s.read_file(key_file), way.saves ? saved_key_text : old_key_text);
    std::vector<std::string> entries = private_directory_entries(s);
    std::sort(entries.begin(), entries.end());
    if (way.keeps_session) {
        EXPECT_EQ(s.read_file("vux/vux.key.save"), saved_key_text);
        EXPECT_EQ(entries, (std::vector<std::string>{"vux.key", "vux.key.save"}));
    } else {
        EXPECT_EQ(entries, std::vector<std::string>{"vux.key"});
    }
    if (way.needs_address_limit) {
        // Memory ran out while the line was being typed, not before.
        EXPECT_NE(s.screen_text().find(". . . . ."), std::string::npos) << s.screen_dump();
    }
}

}  // namespace
}  // namespace vux::e2e
