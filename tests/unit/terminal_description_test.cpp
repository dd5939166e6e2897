// The terminal's description: the entry of TERM when there is a sound one, the
// common ANSI set for every name or database that gives none, padding never
// kept, and the strings formatted as the entry says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/scratch.h"
#include "terminal/capabilities.h"
#include "terminal/testing.h"

namespace vux {
namespace {

using test::ScopedEnv;
using test::ScratchDir;

const TerminalDescription& described() {
    forget_terminal_description();
    return describe_terminal();
}

std::string formatted(Cap cap, int first = 0, int second = 0) {
    std::string text;
    append_capability(text, cap, first, second);
    return text;
}

// A compiled entry in its own database, made with tic from its source.
std::string compile(const ScratchDir& dir, const std::string& source) {
    const std::string file = dir.write("entry.src", source);
    const std::string database = dir.make_dir("db");
    const std::string command = "tic -x -o " + database + " " + file + " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return database;
}

class TerminalDescriptionTest : public ::testing::Test {
  protected:
    ~TerminalDescriptionTest() override {
        setenv("TERM", "xterm", 1);
        forget_terminal_description();
    }
};

// Names that can only be no entry, and databases that hold junk.
TEST_F(TerminalDescriptionTest, NoSoundEntryIsTheAnsiSet) {
    ScratchDir dir;
    const std::string junk = dir.make_dir("junk");
    dir.make_dir("junk/j");
    dir.write("junk/j/junk-term", std::string("\x1a\x01garbage that is no compiled entry") + std::string(300, '\xff'));
    const std::string xterm = test::read_file("/lib/terminfo/x/xterm").empty()
                                  ? test::read_file("/usr/share/terminfo/x/xterm")
                                  : test::read_file("/lib/terminfo/x/xterm");
    ASSERT_GT(xterm.size(), 200u);
    dir.make_dir("junk/c");
    dir.write("junk/c/cut-term", xterm.substr(0, xterm.size() / 3));
    struct Case {
        const char* what;
        std::string term;
        const char* terminfo;
    };
    const Case cases[] = {
        {"unset", "", nullptr},
        {"no such entry", "no-such-terminal", nullptr},
        {"a path", "/lib/terminfo/x/xterm", nullptr},
        {"above the database", "../x/xterm", nullptr},
        {"several kilobytes", std::string(5000, 'x'), nullptr},
        {"junk in the database", "junk-term", junk.c_str()},
        {"a truncated entry", "cut-term", junk.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv term("TERM", c.term.empty() ? nullptr : c.term.c_str());
        ScopedEnv terminfo("TERMINFO", c.terminfo);
        const TerminalDescription& d = described();
        EXPECT_FALSE(d.from_entry);
        EXPECT_TRUE(d.can_address);
        EXPECT_EQ(formatted(Cap::cup, 4, 9), "\033[5;10H");
        EXPECT_EQ(formatted(Cap::rmso), "\033[27m");
        EXPECT_FALSE(has(Cap::hpa) || has(Cap::ech) || has(Cap::csr) || has(Cap::indn) || has(Cap::smkx));
    }
}

// Padding is the terminal's time, never text; strings in another form than
// ECMA-48's are formatted by the library, with every operator it knows.
TEST_F(TerminalDescriptionTest, EntriesAreTakenAsTheySayWithoutPadding) {
    ScratchDir dir;
    const std::string database = compile(dir,
        "odd-term|a terminal of unusual strings,\n"
        "\tam, cols#80, lines#24,\n"
        "\tcup=\\E[%i%p1%d;%p2%dH$<5>, el=\\E[K$<3*/>, clear=\\E[H\\E[J$<50>,\n"
        "\thpa=\\E&a%p1%dC, vpa=\\E&a%p1%{2}%*%dY, smso=\\E[7m, rmso=\\E[27m, cr=\\r, cud1=\\n,\n"
        "\tcub1=\\b, ind=\\n, bel=^G, kcbt=\\E\\t, kb2=\\E[G,\n");
    ScopedEnv terminfo("TERMINFO", database.c_str());
    ScopedEnv term("TERM", "odd-term");
    const TerminalDescription& d = described();
    ASSERT_TRUE(d.from_entry);
    EXPECT_EQ(formatted(Cap::cup, 0, 4), "\033[;5H");  // ECMA-48's default row left out
    EXPECT_EQ(formatted(Cap::el), "\033[K");
    EXPECT_EQ(formatted(Cap::clear), "\033[H\033[J");
    EXPECT_EQ(formatted(Cap::hpa, 7), "\033&a7C");
    EXPECT_EQ(formatted(Cap::vpa, 6), "\033&a12Y");
    EXPECT_FALSE(has(Cap::ech) || has(Cap::indn));
    // Its two key strings are looked up: ESC Tab is BACKTAB, the middle key has no PC code.
    EXPECT_EQ(decode_key("\033\t", false, false, terminal_entry_keys()).bytes[1], 15);
    EXPECT_EQ(decode_key("\033[G", false, false, terminal_entry_keys()).kind, Decoded::no_pc_code);

    ScopedEnv vt100("TERM", "vt100");  // padding everywhere in its entry
    described();
    for (int cap = 0; cap < int(Cap::count); ++cap) {
        EXPECT_EQ(capability(Cap(cap)).text.find("$<"), std::string::npos) << cap;
    }
}

TEST_F(TerminalDescriptionTest, AnEntryWithoutCursorAddressCannotBeUsed) {
    ScopedEnv term("TERM", "dumb");
    EXPECT_FALSE(described().can_address);
    int16_t rows = 0, columns = 0;
    EXPECT_EQ(term_start(rows, columns), start_cannot_move_cursor);
    EXPECT_EQ(terminal_type(), "dumb");
    term_reset_for_tests();
}

}  // namespace
}  // namespace vux
