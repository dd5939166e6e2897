// The ways out under a terminal that has changed since the start: the bytes an
// ending signal sends follow the window's new height, and a terminal that has
// stopped taking bytes does not keep the program from ending.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "command_helpers.h"
#include "harness.h"

namespace vux::e2e {
namespace {

std::string proc_text(pid_t pid, const char* entry) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + entry);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Ended and not yet reaped: the harness reaps only when it reads the terminal.
bool ended(pid_t pid) {
    const std::string stat = proc_text(pid, "stat");
    const std::size_t after_name = stat.rfind(')');
    return after_name == std::string::npos || stat.compare(after_name + 2, 1, "Z") == 0;
}

// The scrolling region set with two-digit numbers: the reset has to name the
// last row, which the plain form leaves out.
TEST(WaysOut, RegionResetAfterAResizeNamesTheNewHeight) {
    Session s(screen_of(24, 80));
    s.write_file("padded.src",
                 "xterm-padded-region|xterm with a scrolling region of two-digit numbers,\n"
                 "\tcsr=\\E[%i%p1%02d;%p2%02dr, use=xterm,\n");
    const std::string database = (s.home() / "terminfo").string();
    const std::string tic = "tic -x -o " + database + " " + (s.home() / "padded.src").string() + " 2>/dev/null";
    ASSERT_EQ(std::system(tic.c_str()), 0) << tic;
    s.options.environment = {{"TERM", "xterm-padded-region"}, {"TERMINFO", database}};
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
    s.resize(30, 90);
    ASSERT_TRUE(s.wait_for_text(first_prompt)) << s.screen_dump();
    ASSERT_TRUE(s.wait_for_quiet()) << s.screen_dump();
    const std::size_t before = s.output().size();
    s.send_signal(SIGTERM);
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_code(), 128 + SIGTERM);
    const std::string given_back = s.output().substr(before);
    EXPECT_NE(given_back.find("\0337\033[01;30r\0338"), std::string::npos) << given_back;
    EXPECT_EQ(given_back.find(";24r"), std::string::npos) << given_back;
}

// Another program fills the terminal's buffer while nothing reads the other
// end; the program, repainting, waits in its write. SIGTERM still ends it at
// once, with the changed session kept and the terminal's modes given back.
TEST(WaysOut, StalledTerminalStillEndsOnSigterm) {
    Session s(screen_of(40, 160));
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
    command(s, "-widen");  // a change the session keeps

    const std::string terminal = "/proc/" + std::to_string(s.pid()) + "/fd/1";
    const int filler = open(terminal.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(filler, 0) << terminal << ": " << std::strerror(errno);
    // Full once it has taken nothing for a while: the terminal moves bytes on
    // to the other end's buffer behind the writes.
    const std::string block(4096, 'x');
    for (int idle = 0; idle < 5;) {
        if (write(filler, block.data(), block.size()) > 0) {
            idle = 0;
        } else {
            ++idle;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    close(filler);
    s.send_signal(SIGCONT);  // a repaint: it finds no room
    const auto in_write = [&] { return proc_text(s.pid(), "syscall").starts_with("1 "); };
    for (int i = 0; i < 200 && !in_write(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(in_write()) << proc_text(s.pid(), "syscall");

    const auto signalled = std::chrono::steady_clock::now();
    s.send_signal(SIGTERM);
    while (!ended(s.pid()) && std::chrono::steady_clock::now() - signalled < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_LT(took, std::chrono::seconds(2));
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_code(), 128 + SIGTERM);
    EXPECT_NE(s.read_file("vux/vux.key.save").value_or("").find("[ignore]"), std::string::npos);
    EXPECT_TRUE(s.termios_restored()) << describe_termios(s.termios_now());
}

}  // namespace
}  // namespace vux::e2e
