// The keyboard protocols, with the harness playing three terminals: one that
// speaks kitty's protocol, one that answers only the device attributes request
// (as xterm does: modifyOtherKeys), and one that answers nothing. Every key of a
// PC keyboard is captured as itself, and every way out switches off what was
// switched on.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "command_helpers.h"
#include "harness.h"

namespace vux::e2e {
namespace {

const std::string key_modes_on = "\033[?1h\033=\033[?1036;1039s\033[?1036h\033[?1039h";
const std::string key_modes_off = "\033[?1l\033>\0337\033[r\0338\033[?1036l\033[?1039l\033[?1036;1039r";
const std::string questions = "\033[?u\033[c";

struct Terminal {
    Answers answers;
    std::string on;   // what the program switches on after the answer
    std::string off;  // and off again, after the key modes
};
const Terminal kitty{Answers::kitty, "\033[>1u", "\033[<u"};
const Terminal xterm{Answers::device_attributes, "\033[>4;2m", "\033[>4m"};
const Terminal silent{Answers::nothing, "", ""};

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

Options options_for(const Terminal& t) {
    Options o = screen_of(24, 80);
    o.answers = t.answers;
    return o;
}

// Starts the program; once it has heard the answer, the protocol is on.
void start(Session& s, const Terminal& t) {
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
    command(s, "");  // the banner goes away
    EXPECT_EQ(count_of(s.output(), questions), 1u);
    EXPECT_LT(s.output().find(questions), s.output().find("VUX Release"));  // before the first screen
    if (!t.on.empty()) {
        ASSERT_TRUE(s.wait_for([&] { return s.output().find(t.on) != std::string::npos; }));
        EXPECT_LT(s.output().find(questions), s.output().find(t.on));
    }
}

// Captures the keys typed as `bytes` as a new binding of [widen], and gives
// the name "=widen" lists for it (the newest binding comes first).
std::string capture_as_widen(Session& s, std::string_view bytes) {
    fresh_prompt(s);
    s.type("widen");
    s.press("Return");
    EXPECT_TRUE(s.wait_for_text("Press new key(s) for [widen]")) << s.screen_dump();
    s.type(bytes);
    press(s, "Return");
    command(s, "=widen");
    const auto rows = s.rows();
    for (std::size_t r = 0; r + 1 < rows.size(); ++r)
        if (rows[r].starts_with("Showing the bindings for [widen]")) return rows[r + 1];
    ADD_FAILURE() << s.screen_dump();
    return "";
}

void quit(Session& s, const Terminal& t) {
    continue_if_paused(s);
    command(s, "-quit");
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_code(), 0);
    EXPECT_TRUE(s.termios_restored());
    EXPECT_TRUE(s.output().ends_with(key_modes_off + t.off)) << s.output().substr(s.output().size() - 40);
}

TEST(KeyboardProtocol, KittyKeysAreCapturedAsThemselves) {
    Session s(options_for(kitty));
    start(s, kitty);
    // Ctrl+Return, Ctrl+Tab, Alt+Return, Alt+Left, Ctrl+Delete, Alt+Esc, Ctrl+Alt+Up.
    EXPECT_EQ(capture_as_widen(s, "\033[13;5u\033[9;5u\033[13;3u\033[1;3D\033[3;5~\033[27;3u\033[1;7A"),
              "Linefeed Ctrl-Tab Alt-Return Alt-Left Ctrl-Del Alt-Esc Alt-Up");
    // The keypad, Alt with punctuation, Ctrl+Shift+a.
    EXPECT_EQ(capture_as_widen(s, "\033[57411;5u\033[57414;3u\033[59;3u\033[97;6u"),
              "Ctrl-Pad* Alt-PadEnter Alt-; Ctrl-A");
    quit(s, kitty);
    EXPECT_EQ(count_of(s.output(), kitty.on), 1u);
}

// A lone Esc arrives at once, however long the escape delay: a key after it
// right away is not taken as Alt with that key.
TEST(KeyboardProtocol, KittyEscNeedsNoDelay) {
    Options o = options_for(kitty);
    o.escdelay = "100000";
    Session s(o);
    start(s, kitty);
    EXPECT_EQ(capture_as_widen(s, "\033[27ux"), "Esc x");
    quit(s, kitty);
}

// Ctrl with a key that has no PC code rings the bell and says so; the capture
// goes on, and the key is no part of the binding.
TEST(KeyboardProtocol, CombinationsWithoutPcCodeAreRefused) {
    Session s(options_for(kitty));
    start(s, kitty);
    fresh_prompt(s);
    s.type("widen");
    s.press("Return");
    ASSERT_TRUE(s.wait_for_text("Press new key(s) for [widen]")) << s.screen_dump();
    const int bells = s.bells();
    s.type("\033[1;5D");  // Ctrl+Left
    s.type("\033[59;5u");  // Ctrl+;
    ASSERT_TRUE(s.wait_for_text("*** That key combination has no PC key code")) << s.screen_dump();
    EXPECT_TRUE(s.wait_for([&] { return s.bells() == bells + 1; }));
    s.type("\033[97;9u");  // Super+a
    EXPECT_TRUE(s.wait_for_quiet()) << "output never stopped\n" << s.screen_dump();
    EXPECT_EQ(s.bells(), bells + 2);
    s.type("\033[1;5C");  // Ctrl+Right
    press(s, "Return");
    EXPECT_EQ(s.row_text(0), "[widen]      Ctrl-<- Ctrl-->, F1        [extend]     F2") << s.screen_dump();
    quit(s, kitty);
}

// Every way out pops the flags; a continue pushes them again.
TEST(KeyboardProtocol, EveryWayOutSwitchesTheProtocolOff) {
    for (const Terminal* t : {&kitty, &xterm}) {
        SCOPED_TRACE(t->on);
        {
            Session s(options_for(*t));
            start(s, *t);
            for (int stop : {SIGTSTP, SIGTTIN}) {
                const std::size_t sent = s.output().size();
                s.send_signal(stop);
                ASSERT_TRUE(s.wait_for([&] { return s.stopped(); })) << s.screen_dump();
                EXPECT_TRUE(s.wait_for_quiet()) << "output never stopped\n" << s.screen_dump();
                EXPECT_TRUE(s.output().substr(sent).ends_with(key_modes_off + t->off));
                s.send_signal(SIGCONT);
                ASSERT_TRUE(s.wait_for([&] { return !s.termios_restored(); }));
                EXPECT_TRUE(s.wait_for_quiet()) << "output never stopped\n" << s.screen_dump();
                EXPECT_NE(s.output().find(key_modes_on + t->on, sent), std::string::npos);
            }
            EXPECT_EQ(capture_as_widen(s, t == &kitty ? "\033[9;5u" : "\033[27;5;9~"), "Ctrl-Tab");
            quit(s, *t);
            EXPECT_EQ(count_of(s.output(), t->on), count_of(s.output(), t->off));
        }
        for (int ending : {SIGTERM, SIGHUP}) {
            Session s(options_for(*t));
            start(s, *t);
            s.send_signal(ending);
            ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
            EXPECT_EQ(s.exit_status(), 128 + ending);
            EXPECT_TRUE(s.output().ends_with(key_modes_off + t->off));
        }
    }
}

TEST(KeyboardProtocol, ModifyOtherKeysAreCapturedAsThemselves) {
    Session s(options_for(xterm));
    start(s, xterm);
    EXPECT_EQ(capture_as_widen(s, "\033[27;5;13~\033[27;5;9~\033[27;3;13~\033[1;3D\033[3;5~\033[27;7;97~"),
              "Linefeed Ctrl-Tab Alt-Return Alt-Left Ctrl-Del Alt-A");
    // Ctrl+C is the interrupt character again, and Ctrl+A the character 1.
    fresh_prompt(s);
    s.type("widen");
    s.press("Return");
    ASSERT_TRUE(s.wait_for_text("Press new key(s) for [widen]")) << s.screen_dump();
    s.type("\033[27;5;97~\033[27;6;67~");
    press(s, "Return");
    EXPECT_TRUE(s.wait_for_text("*** You cannot include your interrupt character.")) << s.screen_dump();
    s.type("\033[27;5;97~");
    press(s, "Return");
    command(s, "=widen");
    EXPECT_TRUE(s.wait_for_text("Ctrl-A")) << s.screen_dump();
    quit(s, xterm);
}

// A slow link cuts the device attributes answer: after its Esc, or in three
// parts. Typed before and after it, "=next" shows [next]'s bindings, nothing
// of the answer reaches the screen, and the answer still chooses the protocol.
TEST(KeyboardProtocol, AnswerCutByASlowLinkIsTakenWhole) {
    using Parts = std::vector<std::pair<std::string, int>>;  // bytes, then a pause in milliseconds
    const Parts cuts[] = {
        {{"\033", 120}, {"[?64;1;2;6;22c", 0}},
        {{"\033[", 300}, {"?64;1;", 60}, {"2;6;22c", 0}},
    };
    for (const Parts& parts : cuts) {
        SCOPED_TRACE(parts[1].first);
        Session s(options_for(silent));  // the test plays the terminal's answer
        ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
        s.type("=ne");
        for (const auto& [bytes, pause_ms] : parts) {
            s.type(bytes);
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        }
        s.type("xt");
        press(s, "Return");
        EXPECT_TRUE(s.wait_for_text("Showing the bindings for [next]")) << s.screen_dump();
        EXPECT_EQ(s.screen_text().find("64;"), std::string::npos) << s.screen_dump();
        EXPECT_NE(s.output().find(xterm.on), std::string::npos);
        quit(s, xterm);
    }
}

// Key strings of the entry that start with another byte than Esc, or that no
// built-in form knows: a Wyse-like F1 (Ctrl-A @ Return) and an HP-like F2
// (Esc & a), from an entry compiled for the test.
TEST(KeyboardProtocol, EntryKeysOfOtherFormsAreCapturedAsTheirKeys) {
    if (std::system("command -v tic >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tic to compile an entry";
    Session s(options_for(xterm));
    const std::string terminfo = (s.home() / "terminfo").string();
    s.write_file("vux-keys.src", "vux-keys|keys of other forms,\n\tkf1=^A@\\r, kf2=\\E&a, use=xterm,\n");
    const std::string compile = "tic -o '" + terminfo + "' '" + (s.home() / "vux-keys.src").string() + "'";
    ASSERT_EQ(std::system(compile.c_str()), 0) << compile;
    s.options.environment.push_back({"TERM", "vux-keys"});
    s.options.environment.push_back({"TERMINFO", terminfo});
    start(s, xterm);
    EXPECT_EQ(capture_as_widen(s, "\001@\r\033&a"), "F1 F2");
    quit(s, xterm);
}

// No answer: nothing waits for one, the legacy forms work, and nothing is
// switched on. An answer that comes late is still no key.
TEST(KeyboardProtocol, SilentTerminalKeepsTheLegacyForms) {
    Session s(options_for(silent));
    start(s, silent);
    EXPECT_EQ(capture_as_widen(s, "\033[1;3D\033[1;5A\033\r\033;"), "Alt-Left Ctrl-Up Alt-Return Alt-;");
    s.type("=wid");
    s.type("\033[?1;2c");  // the device attributes, late, among the keys
    s.type("en");
    press(s, "Return");
    EXPECT_TRUE(s.wait_for_text("Showing the bindings for [widen]")) << s.screen_dump();
    EXPECT_NE(s.output().find(xterm.on), std::string::npos);
    quit(s, xterm);
}

}  // namespace
}  // namespace vux::e2e
