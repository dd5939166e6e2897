// Signals from outside: every signal that ends the program gives the terminal
// back as leaving does, a crash gives its modes back, a stop gives the terminal
// to the shell until a continue takes it again; and a terminal that refuses raw
// mode is refused at the start.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <iterator>
#include <string>
#include <vector>

#include "command_helpers.h"
#include "harness.h"
#include "sanitizers.h"

namespace vux::e2e {
namespace {

const std::string key_file = "vux/vux.key";
const std::string key_text =
    "[term-init]     = \"INIT-MARK\" = \"init\"\n"
    "[term-done]     = \"DONE-MARK\" = \"done\"\n";

// The key modes as a terminal that answers no question gets them: the tests
// that follow them byte for byte say so with this screen.
Options silent_screen() {
    Options o = screen_of(24, 80);
    o.answers = Answers::nothing;
    return o;
}

const std::string key_modes_on = "\033[?1h\033=\033[?1036;1039s\033[?1036h\033[?1039h";
const std::string key_modes_off = "\033[?1l\033>\0337\033[r\0338\033[?1036l\033[?1039l\033[?1036;1039r";
// Ends any sequence cut off by the signal, standout off, a fresh row.
const std::string leave_screen = "\030\033(B\033[m\0337\033[r\0338\r\n";  // xterm's sgr0, the region reset

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// At the first prompt with the terminal strings in the key file; with "init"
// given, so that leaving sends [term-done], when `init`.
void start_with_terminal_strings(Session& s, bool init) {
    s.write_file(key_file, key_text);
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
    if (init) {
        command(s, "init");
        ASSERT_NE(s.output().find("INIT-MARK"), std::string::npos);
    }
    command(s, "-widen");  // a change that only "quit" would save
    EXPECT_TRUE(s.wait_for_quiet()) << "output never stopped\n" << s.screen_dump();
}

// A hang-up and SIGTERM keep the changed session beside the key file; nothing
// else leaves a file there.
std::vector<std::string> entries_left_by(int signal_number) {
    if (signal_number == SIGHUP || signal_number == SIGTERM) return {"vux.key", "vux.key.save"};
    return {"vux.key"};
}

std::vector<std::string> sorted_entries(const Session& s) {
    std::vector<std::string> names = private_directory_entries(s);
    std::sort(names.begin(), names.end());
    return names;
}

struct EndingSignal {
    int number;
    bool init;  // [term-init] was sent, so [term-done] goes out at the end
};

TEST(Signals, EveryEndingSignalGivesTheTerminalBackAndEndsWithItsStatus) {
    const EndingSignal cases[] = {
        {SIGTERM, true},   {SIGHUP, true},     {SIGINT, false},  {SIGQUIT, true},
        {SIGUSR1, true},   {SIGUSR2, false},   {SIGALRM, true},  {SIGVTALRM, false},
        {SIGPROF, true},   {SIGXCPU, true},    {SIGPWR, false},  {SIGSYS, true},
        {SIGRTMIN, true},  {SIGRTMAX, false},  {SIGTERM, false},
    };
    for (const EndingSignal& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.number)) + (c.init ? " after init" : ""));
        Session s(silent_screen());
        start_with_terminal_strings(s, c.init);
        s.send_signal(c.number);
        ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
        EXPECT_EQ(s.exit_code(), 128 + c.number) << "killed by " << s.exit_signal().value_or(0);
        EXPECT_TRUE(s.termios_restored()) << describe_termios(s.termios_now());
        const std::string end = leave_screen + (c.init ? "DONE-MARK\n\r" : "") + key_modes_off;
        EXPECT_TRUE(s.output().ends_with(end)) << s.output().substr(s.output().size() - 60);
        EXPECT_EQ(s.read_file(key_file), key_text);
        EXPECT_EQ(sorted_entries(s), entries_left_by(c.number));
        EXPECT_EQ(s.stderr_text(), "");
    }
}

TEST(Signals, TwoSignalsAtOnceGiveTheTerminalBackOnce) {
    Session s(screen_of(24, 80));
    start_with_terminal_strings(s, true);
    s.send_signal(SIGCONT);  // a continue without a stop changes nothing
    s.send_signal(SIGTERM);
    s.send_signal(SIGHUP);
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_TRUE(s.exit_code() == 128 + SIGTERM || s.exit_code() == 128 + SIGHUP);
    EXPECT_TRUE(s.termios_restored()) << describe_termios(s.termios_now());
    EXPECT_EQ(count_of(s.output(), key_modes_off), 1u);
    EXPECT_EQ(count_of(s.output(), "DONE-MARK"), 1u);
}

TEST(Signals, CrashGivesTheModesBackAndDiesOfItsSignal) {
    for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) {
        SCOPED_TRACE(strsignal(signal_number));
        Session s(silent_screen());
        start_with_terminal_strings(s, true);
        s.send_signal(signal_number);
        ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
        EXPECT_TRUE(s.termios_restored()) << describe_termios(s.termios_now());
        EXPECT_TRUE(s.output().ends_with(leave_screen + key_modes_off));
        // AddressSanitizer reports these itself and ends with its own status.
        const bool sanitizer_reports = signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE;
        if (!built_with_address_sanitizer || !sanitizer_reports) {
            EXPECT_EQ(s.exit_signal(), std::optional<int>(signal_number)) << s.exit_status();
        }
        EXPECT_EQ(count_of(s.output(), "DONE-MARK"), 0u);  // no terminal string after a crash
        EXPECT_EQ(s.read_file(key_file), key_text);
    }
}

TEST(Signals, StopGivesTheTerminalBackAndContinueTakesItAgain) {
    Session s(silent_screen());
    start_with_terminal_strings(s, true);
    s.type("=wid");
    EXPECT_TRUE(s.wait_for_quiet()) << "output never stopped\n" << s.screen_dump();
    const std::vector<std::string> before = s.rows();
    const int prompt_row = s.cursor().row;

    for (int stop : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        SCOPED_TRACE(strsignal(stop));
        const std::size_t sent = s.output().size();
        s.send_signal(stop);
        ASSERT_TRUE(s.wait_for([&] { return s.stopped(); })) << s.screen_dump();
        EXPECT_TRUE(s.wait_for_quiet()) << "output never stopped\n" << s.screen_dump();
        EXPECT_TRUE(s.termios_restored()) << describe_termios(s.termios_now());
        EXPECT_EQ(s.output().substr(sent), leave_screen + "DONE-MARK\n\r" + key_modes_off);
        s.write_to_terminal("$ shell output\n");  // the shell writes over the screen

        s.send_signal(SIGCONT);
        ASSERT_TRUE(s.wait_for([&] { return !s.stopped(); }));
        ASSERT_TRUE(s.wait_for([&] { return !s.termios_restored(); }));  // raw again
        EXPECT_TRUE(s.wait_for_quiet()) << "output never stopped\n" << s.screen_dump();
        EXPECT_NE(s.output().find(key_modes_on + "INIT-MARK", sent), std::string::npos);
    }
    // The next key shows the screen as it was, with the key.
    s.type("e");
    ASSERT_TRUE(s.wait_for_row(prompt_row, "=wide")) << s.screen_dump();
    EXPECT_TRUE(s.wait_for_quiet()) << "output never stopped\n" << s.screen_dump();
    std::vector<std::string> expected = before;
    expected[std::size_t(prompt_row)] += "e";
    EXPECT_EQ(s.rows(), expected) << s.screen_dump();
    // Keys work as before.
    command(s, "n");
    EXPECT_TRUE(s.wait_for_text("Showing the bindings for [widen]")) << s.screen_dump();
    command(s, "-quit");
    ASSERT_TRUE(s.wait_for_exit());
    EXPECT_EQ(s.exit_code(), 0);
    EXPECT_TRUE(s.termios_restored());
    EXPECT_TRUE(s.output().ends_with(key_modes_off)) << s.output().substr(s.output().size() - 40);
    EXPECT_EQ(s.read_file(key_file), key_text);
}

// Keys typed while a stop gives the terminal back are there once the program is
// continued: the stop reads nothing from the terminal, not even while the
// answer to the program's question is still outstanding.
TEST(Signals, KeysTypedAroundAStopAreKept) {
    Session s(screen_of(24, 80));  // a terminal that never answers
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
    s.type("=wi");
    s.send_signal(SIGTSTP);
    s.type("de");
    ASSERT_TRUE(s.wait_for([&] { return s.stopped(); })) << s.screen_dump();
    s.type("n");
    s.send_signal(SIGCONT);
    ASSERT_TRUE(s.wait_for([&] { return !s.stopped(); }));
    ASSERT_TRUE(s.wait_for([&] { return !s.termios_restored(); }));  // raw again
    press(s, "Return");
    EXPECT_TRUE(s.wait_for_text("Showing the bindings for [widen]")) << s.screen_dump();
    command(s, "-quit");
    ASSERT_TRUE(s.wait_for_exit());
    EXPECT_EQ(s.exit_code(), 0);
}

// Started in the background by a shell with job control: the program waits,
// stopped, without touching the terminal, until the shell brings it to the
// foreground.
TEST(Signals, StartedInTheBackgroundItWaitsForTheForeground) {
    if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash for job control";
    Options o = screen_of(24, 80);
    const std::string script =
        "\"$0\" & sleep 0.5; stty -a > before-fg; jobs > jobs; echo waited; fg %1; echo \"ended $?\"";
    o.argv = {"/bin/bash", "--norc", "--noprofile", "-i", "-c", script, program_path()};
    Session s(o);
    s.write_file(key_file, key_text);
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_text(first_prompt)) << s.screen_dump();
    const auto jobs = s.read_file("jobs");
    ASSERT_TRUE(jobs);
    EXPECT_NE(jobs->find("Stopped"), std::string::npos) << *jobs;
    // While it waited the terminal kept its modes: not raw.
    const auto modes = s.read_file("before-fg");
    ASSERT_TRUE(modes);
    EXPECT_NE(modes->find(" icanon"), std::string::npos) << *modes;
    EXPECT_NE(modes->find(" echo "), std::string::npos) << *modes;
    command(s, "-quit");
    ASSERT_TRUE(s.wait_for_text("ended 0")) << s.screen_dump();
    EXPECT_EQ(s.read_file(key_file), key_text);
}

// The program run under strace, its fsync held back for a while, so that a
// signal can come while the key file is being written. The pid of the program
// itself, strace's child.
pid_t traced_program(const Session& s) {
    std::ifstream children("/proc/" + std::to_string(s.pid()) + "/task/" + std::to_string(s.pid()) + "/children");
    pid_t child = -1;
    children >> child;
    return child;
}

// Stopped, or held by strace while it stops.
bool stopped_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t after_name = text.rfind(')');
    return after_name != std::string::npos && after_name + 2 < text.size() &&
           (text[after_name + 2] == 'T' || text[after_name + 2] == 't');
}

bool temporary_key_file_exists(const Session& s) {
    for (const std::string& name : private_directory_entries(s))
        if (name.starts_with(".vux.key.")) return true;
    return false;
}

TEST(Signals, SignalWhileTheKeyFileIsWrittenLeavesTheOldFileOrTheNew) {
    if (std::system("/usr/bin/strace -o /dev/null /bin/true 2>/dev/null") != 0)
        GTEST_SKIP() << "no strace that may trace here, to hold the writer back";
    for (const int signal_number : {SIGTERM, SIGTSTP}) {
        SCOPED_TRACE(strsignal(signal_number));
        Options o = screen_of(24, 80);
        o.argv = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                  "-e", "inject=fsync:delay_enter=1500000", program_path()};
        o.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};  // the leak check cannot run traced
        Session s(o);
        start_with_terminal_strings(s, false);
        s.type("quit\r");
        ASSERT_TRUE(s.wait_for([&] { return temporary_key_file_exists(s); })) << s.screen_dump();
        s.pump(200);  // well into the held-back fsync
        const pid_t program = traced_program(s);
        ASSERT_GT(program, 0);
        // The harness ends strace; a program a failed check left stopped goes too.
        const std::unique_ptr<const pid_t, void (*)(const pid_t*)> end_program(&program, [](const pid_t* pid) {
            if (stopped_state(*pid)) kill(*pid, SIGKILL);
        });
        kill(program, signal_number);
        if (signal_number == SIGTSTP) {
            // Stopped once the write is through; the file is replaced after the continue.
            // A continue that came before the stop itself would be lost: wait for it.
            ASSERT_TRUE(s.wait_for([&] { return s.termios_restored(); })) << s.screen_dump();
            ASSERT_TRUE(s.wait_for([&] { return stopped_state(program); }));
            s.pump(200);
            kill(program, SIGCONT);
            continue_if_paused(s);
            ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
            EXPECT_EQ(s.exit_code(), 0);
            EXPECT_NE(s.read_file(key_file), key_text);  // the new file, whole
            EXPECT_NE(s.read_file(key_file)->find("[ignore]        = \"\\377;\" = \"F1\"\n"), std::string::npos);
        } else {
            ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
            EXPECT_EQ(s.exit_code(), 128 + signal_number);
            EXPECT_EQ(s.read_file(key_file), key_text);  // the old file, as it was
        }
        EXPECT_TRUE(s.termios_restored()) << describe_termios(s.termios_now());
        EXPECT_EQ(sorted_entries(s), signal_number == SIGTSTP ? std::vector<std::string>{"vux.key"}
                                                              : entries_left_by(signal_number));
    }
}

// The program with console_faults preloaded, forcing the moment `fault` names;
// the library's mark file.
std::filesystem::path preload_fault(Session& s, const std::string& fault) {
    const std::filesystem::path mark = s.home() / "fault-mark";
    s.options.answers = Answers::nothing;  // the library knows the last update by the legacy key modes going off
    s.options.environment = {{"LD_PRELOAD", VUX_CONSOLE_FAULTS},
                             {"CONSOLE_FAULT", fault},
                             {"CONSOLE_FAULT_MARK", mark.string()},
                             {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    return mark;
}

// Leaving: a stop comes right after the last update has switched the key modes
// off, and a continue after it. Neither may switch them on again.
TEST(Signals, StopAndContinueAfterTheLastUpdateLeaveTheKeyModesOff) {
    Session s(screen_of(24, 80));
    const std::filesystem::path mark = preload_fault(s, "stop-after-last-update");
    start_with_terminal_strings(s, true);
    if (!std::filesystem::exists(mark)) GTEST_SKIP() << "the program does not load preloaded libraries";
    s.type("-quit\r");
    ASSERT_TRUE(s.wait_for([&] { return s.stopped(); })) << s.screen_dump();
    s.send_signal(SIGCONT);
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_code(), 0);
    EXPECT_TRUE(s.termios_restored()) << describe_termios(s.termios_now());
    EXPECT_TRUE(s.output().ends_with(key_modes_off)) << s.output().substr(s.output().size() - 60);
    EXPECT_EQ(count_of(s.output(), "INIT-MARK"), 1u);  // not taken again
}

// The shell takes the foreground back just before the terminal is made raw:
// the program stops until it is in the foreground again, and only then changes
// the modes.
TEST(Signals, ForegroundLostJustBeforeRawModeStopsTheProgramFirst) {
    if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash for job control";
    Options o = screen_of(24, 80);
    const std::string script = "LD_PRELOAD=\"$1\" \"$0\"; fg; echo \"ended $?\"";
    o.argv = {"/bin/bash", "--norc", "--noprofile", "-i", "-c", script, program_path(), VUX_CONSOLE_FAULTS};
    Session s(o);
    const std::filesystem::path mark = preload_fault(s, "lose-foreground");
    s.options.environment.push_back({"LD_PRELOAD", std::nullopt});  // the script preloads the program alone
    s.write_file(key_file, key_text);
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_text(first_prompt)) << s.screen_dump();
    if (!std::filesystem::exists(mark)) GTEST_SKIP() << "the program does not load preloaded libraries";
    EXPECT_EQ(s.read_file("fault-mark"), "raw in the foreground");
    command(s, "-quit");
    ASSERT_TRUE(s.wait_for_text("ended 0")) << s.screen_dump();
    EXPECT_TRUE(s.termios_restored()) << describe_termios(s.termios_now());
}

// A terminal left non-blocking that is busy now and then: the screen and the
// bytes an ending signal sends all arrive.
TEST(Signals, BusyTerminalStillGetsEveryByte) {
    Session s(screen_of(24, 80));
    const std::filesystem::path mark = preload_fault(s, "output-busy");
    start_with_terminal_strings(s, true);
    if (!std::filesystem::exists(mark)) GTEST_SKIP() << "the program does not load preloaded libraries";
    s.send_signal(SIGTERM);
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_code(), 128 + SIGTERM);
    EXPECT_TRUE(s.termios_restored()) << describe_termios(s.termios_now());
    EXPECT_TRUE(s.output().ends_with(leave_screen + "DONE-MARK\n\r" + key_modes_off))
        << s.output().substr(s.output().size() - 60);
}

TEST(Signals, TerminalThatRefusesRawModeIsRefusedAtTheStart) {
    Session s(screen_of(24, 80));
    const std::string mark = (s.home() / "loaded").string();
    s.options.environment = {{"LD_PRELOAD", VUX_REFUSE_RAW_MODE},
                             {"REFUSE_RAW_MODE_MARK", mark},
                             {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    s.write_file(key_file, key_text);
    ASSERT_TRUE(s.start()) << s.failure();
    const bool ended = s.wait_for_exit(3000);
    if (!std::filesystem::exists(mark)) GTEST_SKIP() << "the program does not load preloaded libraries";
    ASSERT_TRUE(ended) << s.screen_dump();
    EXPECT_EQ(s.exit_code(), 1);
    EXPECT_EQ(s.stderr_text(), "*** Cannot reach keyboard or screen\n");
    EXPECT_TRUE(s.termios_restored()) << describe_termios(s.termios_now());
    EXPECT_EQ(s.output().find("\033[?1h"), std::string::npos);  // no key mode was switched on
    EXPECT_EQ(s.read_file(key_file), key_text);
}

}  // namespace
}  // namespace vux::e2e
