// Keyboard input and console modes, with standard input on a pseudo-terminal, a
// file or a pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "terminal/terminal.h"
#include "terminal/testing.h"

namespace vux {
namespace {

using Clock = std::chrono::steady_clock;
using Keys = std::vector<std::string>;

bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// A key as a short word: a printable byte as itself, another byte as its number,
// an extended key as "e" and its scan code, a character as its bytes, the
// other kinds by name.
std::string word(const Key& key) {
    switch (key.kind) {
        case KeyKind::byte:
            return key.code > ' ' && key.code < 127 ? std::string(1, char(key.code)) : std::to_string(key.code);
        case KeyKind::extended: return "e" + std::to_string(key.code);
        case KeyKind::character: return key.bytes;
        case KeyKind::no_pc_code: return "none";
        case KeyKind::prefix_byte: return "prefix";
        case KeyKind::resized: return "resized";
        case KeyKind::end_of_input: break;
    }
    return "end";
}

std::string read_key() { return word(term_read_key()); }

Keys read_keys(int count) {
    Keys keys;
    for (int i = 0; i < count; ++i) keys.push_back(read_key());
    return keys;
}

// Key sequences split in two, with a window change between the parts.
struct SplitCase {
    std::string input;
    Keys keys;  // what arrives, the resize left out
};

// For every split of the input: the first part is sent, the window changes once
// the reader waits, then the rest comes. Keys are read until `last`; each comes
// whole and in order, and the resize comes once, between two of them.
// `begin` comes before each split, `after` once the rest is sent.
void expect_no_key_split(const SplitCase& c, const std::function<void(std::string_view)>& send,
                         const std::string& last, const std::function<void()>& begin = [] {},
                         const std::function<void()>& after = [] {}) {
    for (std::size_t at = 1; at < c.input.size(); ++at) {
        SCOPED_TRACE(testing::PrintToString(c.input) + " split after " + std::to_string(at) + " bytes");
        begin();
        send(c.input.substr(0, at));
        std::thread other([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            request_relayout();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            send(c.input.substr(at));
            after();
        });
        Keys read;
        while (read.empty() || (read.back() != last && read.back() != "end")) read.push_back(read_key());
        other.join();
        EXPECT_EQ(std::count(read.begin(), read.end(), "resized"), 1);
        read.erase(std::remove(read.begin(), read.end(), "resized"), read.end());
        EXPECT_EQ(read, c.keys);
    }
}

// What arrives on fd within a short while.
std::string drain(int fd) {
    std::string out;
    char buffer[256];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 100) > 0) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, std::size_t(n));
    }
    return out;
}

// Standard input is the slave side of a fresh pseudo-terminal; the test types on
// the master side.
class TerminalInput : public ::testing::Test {
protected:
    int master = -1;
    int slave = -1;
    int saved_stdin = -1;
    int screen_sink = -1;  // the screen output: the key mode switches go here

    void SetUp() override {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        saved_stdin = dup(0);
        dup2(slave, 0);
        screen_sink = open("/dev/null", O_WRONLY);
        term_set_output_fd(screen_sink);
        reset_keyboard();
    }
    void TearDown() override {
        console_end();
        term_set_output_fd(1);
        close(screen_sink);
        reset_keyboard();
        dup2(saved_stdin, 0);
        close(saved_stdin);
        close(slave);
        if (master >= 0) close(master);
        unsetenv("ESCDELAY");
    }
    void send(std::string_view bytes) const { ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    termios modes() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }
    void set_erase(unsigned char erase) const {
        termios t = modes();
        t.c_cc[VERASE] = erase;
        tcsetattr(slave, TCSANOW, &t);
    }
};

TEST_F(TerminalInput, RawModesWhileRunningAndExactlyTheOldOnesAfter) {
    const termios before = modes();
    ASSERT_TRUE(before.c_lflag & ICANON);
    console_begin();
    const termios raw = modes();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (IXON | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    EXPECT_EQ(raw.c_lflag & ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN), before.c_lflag & ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN));
    console_begin();  // a second call must not take the raw modes for the saved ones
    console_end();
    EXPECT_TRUE(same_modes(modes(), before));
}

// The answers still on their way are taken at the end, and nothing after them:
// keys typed ahead while the program ends go to the shell. An answer begun
// before the end is finished there.
TEST_F(TerminalInput, KeysTypedAheadAreNotLostAndAnswersAreTakenAtTheEnd) {
    for (const std::string answer : {"\033[?0u\033[?62;22c", "\033[?62;22c"}) {
        SCOPED_TRACE(answer.substr(1));
        reset_keyboard();
        send("ab");  // typed before the start, still in the line editor's buffer
        console_begin();
        EXPECT_EQ(read_keys(2), (Keys{"a", "b"}));
        send(answer + "xy");  // typed ahead while the program ends: the shell gets them
        pollfd arrived{0, POLLIN, 0};
        ASSERT_EQ(poll(&arrived, 1, 1000), 1);
        console_end();
        EXPECT_EQ(drain(0), "xy");
    }
    reset_keyboard();
    console_begin();
    send("k\033[?62");
    EXPECT_EQ(read_key(), "k");
    send(";22cz");
    console_end();
    EXPECT_EQ(drain(0), "z");
}

// An answer cut in two by a slow link, at any byte, with keys typed before and
// after it: the whole answer is taken out, and the keys come in order. The
// second part comes well after the escape delay.
TEST_F(TerminalInput, AnswersSplitAtEveryByteAreTakenWhole) {
    setenv("ESCDELAY", "10", 1);
    for (const std::string answer : {"\033[?64;1;2;6;22c", "\033[?0u\033[?62;c"}) {
        for (std::size_t split = 1; split < answer.size(); ++split) {
            SCOPED_TRACE(answer.substr(1, split - 1) + " | " + answer.substr(split));
            reset_keyboard();
            console_begin();
            send("a" + answer.substr(0, split));
            std::thread slow_link([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                send(answer.substr(split) + "b");
            });
            EXPECT_EQ(read_keys(2), (Keys{"a", "b"}));
            slow_link.join();
            console_end();
        }
    }
}

// A lone Esc waits for the rest of an answer only while one may come: until it
// has come, or until a second after the questions when nothing came.
TEST_F(TerminalInput, LoneEscWaitsLongOnlyWhileAnAnswerMayCome) {
    setenv("ESCDELAY", "10", 1);
    const auto esc_wait_ms = [&] {
        send("\033");
        const Clock::time_point sent = Clock::now();
        EXPECT_EQ(read_key(), "27");
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
    };
    const Clock::time_point asked = Clock::now();
    console_begin();
    esc_wait_ms();  // outstanding: it may be the answer's start
    EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(950));
    EXPECT_LT(esc_wait_ms(), 500);  // given up on
    console_end();
    reset_keyboard();
    console_begin();
    send("\033[?62;cx");
    EXPECT_EQ(read_key(), "x");
    EXPECT_LT(esc_wait_ms(), 500);  // answered
    console_end();
}

TEST_F(TerminalInput, KeysArriveDecodedAndCtrlCIsData) {
    console_begin();
    send(std::string("\033OP\r\x03\xc8\xff" "a\033[1;5D\033x\0", 17));
    EXPECT_EQ(read_keys(9), (Keys{"e59", "13", "3", "200", "prefix", "a", "e115", "e45", "e3"}));
    EXPECT_FALSE(term_input_ended());  // 255 is no end of input
    send("\xc3\xa9\xe2\x82\xac" "b");  // é and €: one key each
    EXPECT_EQ(read_keys(3), (Keys{"\xc3\xa9", "\xe2\x82\xac", "b"}));
    // Each key carries what the terminal sent for it.
    send("\033OP\033[1;5D");
    EXPECT_EQ(term_read_key().bytes, "\033OP");
    EXPECT_EQ(term_read_key().bytes, "\033[1;5D");
}

TEST_F(TerminalInput, EscapeDelayRunsFromTheLastByte) {
    setenv("ESCDELAY", "1000", 1);
    console_begin();
    // Each byte comes well within the delay of the one before (a tenth of it, so
    // that a loaded machine keeps to it), the whole sequence does not: it is
    // still one key.
    std::thread typist([this] {
        for (const char* part : {"\033", "[", "1", ";5", "A"}) {
            send(part);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        send("\033");
    });
    EXPECT_EQ(read_key(), "e141");  // Ctrl-Up
    const Clock::time_point lone_escape = Clock::now();
    EXPECT_EQ(read_key(), "27");
    EXPECT_GE(Clock::now() - lone_escape, std::chrono::milliseconds(900));
    typist.join();
}

// A window change interrupts the wait for a key at once, even when the signal
// is taken by another thread; in the middle of a key's sequence its bytes stay
// pending, and the key arrives whole after the resize.
TEST_F(TerminalInput, WindowChangeInterruptsTheWaitAndSplitsNoKey) {
    setenv("ESCDELAY", "2000", 1);
    install_resize_handler();
    console_begin();
    std::thread other([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(getpid(), SIGWINCH);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(getpid(), SIGWINCH);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        send(";5A");
    });
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(read_key(), "resized");
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    send("\033[1");
    EXPECT_EQ(read_keys(2), (Keys{"resized", "e141"}));  // Ctrl-Up
    other.join();

    send("\033OPk");
    EXPECT_EQ(read_key(), "e59");
    screen_resize_pending = 1;  // as the continue signal sets it
    EXPECT_EQ(read_keys(2), (Keys{"resized", "k"}));
    EXPECT_EQ(screen_resize_pending, 0);
}

// From a terminal, whatever the split: a Return ends each case.
TEST_F(TerminalInput, ResizeBetweenAnyTwoBytesSplitsNoKey) {
    setenv("ESCDELAY", "2000", 1);
    install_resize_handler();
    console_begin();
    const SplitCase cases[] = {
        {"\033OP\r", {"e59", "13"}},
        {"\033[1;5A\r", {"e141", "13"}},        // Ctrl-Up
        {"a\033x\r", {"a", "e45", "13"}},        // Alt-x
        {"\033\033[11~\r", {"e104", "13"}},     // rxvt's Alt-F1
        {"\xe2\x82\xac\r", {"\xe2\x82\xac", "13"}},
    };
    for (const SplitCase& c : cases) expect_no_key_split(c, [this](std::string_view bytes) { send(bytes); }, "13");
}

TEST_F(TerminalInput, BackspaceFollowsTheEraseCharacter) {
    const std::pair<unsigned char, Keys> cases[] = {{127, {"8", "127"}}, {8, {"127", "8"}}};
    for (const auto& [erase, keys] : cases) {
        reset_keyboard();
        set_erase(erase);
        console_begin();
        send("\x7f\x08");
        EXPECT_EQ(read_keys(2), keys) << "erase " << int(erase);
        console_end();
    }
}

// Holds a terminal of its own, which then goes away, and reads a key.
void read_after_the_terminal_went() {
    int own_master = -1;
    int own_slave = -1;
    if (openpty(&own_master, &own_slave, nullptr, nullptr, nullptr) != 0) _exit(1);
    dup2(own_slave, 0);
    reset_keyboard();
    console_begin();
    close(own_master);
    term_read_key();
    _exit(0);
}

// A terminal that goes away while the program holds it is a hang-up: the
// program leaves as SIGHUP makes it. Not held, it is the end of input, for good.
TEST_F(TerminalInput, TerminalGoneIsAHangupWhileHeldAndEndOfInputOtherwise) {
    EXPECT_EXIT(read_after_the_terminal_went(), ::testing::ExitedWithCode(128 + SIGHUP), "");
    close(master);  // the terminal goes away
    master = -1;
    EXPECT_EQ(read_keys(3), (Keys{"end", "end", "end"}));
    EXPECT_TRUE(term_input_ended());
}

TEST_F(TerminalInput, ScreenIsSentBeforeWaitingForAKeyWithinTheKeyModes) {
    int screen[2];
    ASSERT_EQ(pipe(screen), 0);
    term_set_output_fd(screen[1]);
    ASSERT_TRUE(console_begin());
    console_output_control("drawn");
    std::thread typist([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        send("k");
    });
    EXPECT_EQ(read_key(), "k");
    typist.join();
    // Application cursor and keypad mode, Alt as ESC (the user's setting saved
    // first) and the keyboard questions, in the first write, before the first screen.
    EXPECT_EQ(drain(screen[0]), "\033[?1h\033=\033[?1036;1039s\033[?1036h\033[?1039h\033[?u\033[cdrawn");
    // A key typed ahead is taken without waiting: the screen goes out once, later.
    console_output_control("more");
    send("j");
    EXPECT_EQ(read_key(), "j");
    EXPECT_EQ(drain(screen[0]), "");
    term_flush();
    EXPECT_EQ(drain(screen[0]), "more");
    console_output_control("last");
    console_end();  // what was drawn, then every mode back
    EXPECT_EQ(drain(screen[0]), "last\033[?1l\033>\0337\033[r\0338\033[?1036l\033[?1039l\033[?1036;1039r");
    term_set_output_fd(screen_sink);
    close(screen[0]);
    close(screen[1]);
}

// The terminal's answers choose the keyboard protocol: kitty's answer first,
// the device attributes alone, or no answer at all. Neither answer is a key,
// whenever it comes, and a second answer changes nothing.
TEST_F(TerminalInput, AnswersChooseTheKeyboardProtocol) {
    struct Case {
        std::string answers;  // typed among the keys
        std::string on;       // sent when the answer is read
        std::string off;      // sent at the end, after the key modes off
    };
    const Case cases[] = {
        {"\033[?0u\033[?62;c", "\033[>1u", "\033[<u"},
        {"\033[?1;2c\033[?0u", "\033[>4;2m", "\033[>4m"},
        {"\033[?64;1;2c\033[?64;1;2c", "\033[>4;2m", "\033[>4m"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers);
        reset_keyboard();
        int screen[2];
        ASSERT_EQ(pipe(screen), 0);
        term_set_output_fd(screen[1]);
        ASSERT_TRUE(console_begin());
        std::thread terminal([&] {  // answers once it has been asked, among keys
            EXPECT_EQ(drain(screen[0]), "\033[?1h\033=\033[?1036;1039s\033[?1036h\033[?1039h\033[?u\033[c");
            send("a" + c.answers + "b");
        });
        EXPECT_EQ(read_keys(2), (Keys{"a", "b"}));
        terminal.join();
        EXPECT_EQ(drain(screen[0]), c.on);
        send("\033[99;5u\033[59;5u");  // Ctrl+c through the protocols: the interrupt character
        EXPECT_EQ(read_keys(2), (Keys{"3", "none"}));  // Ctrl+; has no PC code
        console_end();
        EXPECT_EQ(drain(screen[0]), "\033[?1l\033>\0337\033[r\0338\033[?1036l\033[?1039l\033[?1036;1039r" + c.off);
        term_set_output_fd(screen_sink);
        close(screen[0]);
        close(screen[1]);
    }
}

// Standard input from a file or a pipe: the keys are stored in PC form already.
class StoredInput : public ::testing::Test {
protected:
    int saved_stdin = -1;
    void SetUp() override {
        saved_stdin = dup(0);
        reset_keyboard();
    }
    void TearDown() override {
        console_end();
        reset_keyboard();
        dup2(saved_stdin, 0);
        close(saved_stdin);
    }
};

TEST_F(StoredInput, FileBytesAsStoredAndEndIsSticky) {
    char path[] = "vux-keys-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string stored("A\r\x1a\0\xc8\xff\033[A", 9);
    ASSERT_EQ(write(fd, stored.data(), stored.size()), ssize_t(stored.size()));
    lseek(fd, 0, SEEK_SET);
    dup2(fd, 0);
    console_begin();  // changes nothing on a file
    EXPECT_EQ(read_keys(6), (Keys{"A", "13", "26", "e200", "prefix", "27"}));
    EXPECT_FALSE(term_input_ended());
    EXPECT_EQ(read_keys(3), (Keys{"[", "A", "end"}));
    EXPECT_TRUE(term_input_ended());
    ASSERT_EQ(write(fd, "more", 4), 4);  // the file grows after its end was seen
    lseek(fd, -4, SEEK_END);
    EXPECT_EQ(read_keys(2), (Keys{"end", "end"}));
    close(fd);
    unlink(path);
}

TEST_F(StoredInput, PipeBytesAsStored) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "\033OP\x7f", 4), 4);
    close(p[1]);
    dup2(p[0], 0);
    close(p[0]);
    EXPECT_EQ(read_keys(6), (Keys{"27", "O", "P", "127", "end", "end"}));
}

// From a pipe, an extended key is the byte 0 and its scan code: a resize
// between them leaves the key whole, and its scan code is never typed.
TEST_F(StoredInput, ResizeBetweenAnyTwoBytesOfAPipeSplitsNoKey) {
    install_resize_handler();
    const SplitCase cases[] = {
        {std::string("\0;", 2), {"e59", "end"}},
        {std::string("a\0;b", 4), {"a", "e59", "b", "end"}},
        {std::string("\0\0x", 3), {"none", "x", "end"}},  // no key has the scan code 0
        {std::string("\xff\0\x85", 3), {"prefix", "e133", "end"}},
        {std::string("\r\0\x03\x03", 4), {"13", "e3", "3", "end"}},  // Null, then Ctrl-C
    };
    int pipe_ends[2] = {-1, -1};
    const auto fresh_pipe = [&] {  // one for each split: its end ends the reading
        ASSERT_EQ(pipe(pipe_ends), 0);
        dup2(pipe_ends[0], 0);
        close(pipe_ends[0]);
        reset_keyboard();
    };
    const auto send = [&](std::string_view bytes) {
        ASSERT_EQ(write(pipe_ends[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    };
    for (const SplitCase& c : cases) expect_no_key_split(c, send, "end", fresh_pipe, [&] { close(pipe_ends[1]); });
}

}  // namespace
}  // namespace vux
