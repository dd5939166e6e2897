// The terminal's description: the entry of TERM when there is a sound one, the
// common ANSI set for every name or database that gives none, padding never
// kept, and the strings formatted as the entry says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/scratch.h"
#include "terminal/testing.h"
#include "terminfo/terminfo.h"

// Last: term.h names every capability as a macro.
#include <term.h>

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
        EXPECT_EQ(d.refusal, start_ok);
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
    EXPECT_EQ(decode_key("\033\t", false, false, terminal_entry_keys()).code, 15);
    EXPECT_EQ(decode_key("\033[G", false, false, terminal_entry_keys()).kind, Decoded::no_pc_code);

    ScopedEnv vt100("TERM", "vt100");  // padding everywhere in its entry
    described();
    for (int cap = 0; cap < int(Cap::count); ++cap) {
        EXPECT_EQ(capability(Cap(cap)).text.find("$<"), std::string::npos) << cap;
    }
}

// Refused before anything is sent. The library keeps a hard-copy or generic
// entry in use when it refuses it: the one in use before is put back.
TEST_F(TerminalDescriptionTest, EntriesThatCannotShowAScreenAreRefused) {
    ScratchDir dir;
    const std::string database = compile(dir,
        "paper-term|prints on paper,\n"
        "\thc, os, cols#72, cr=\r, cud1=\n, bel=^G,\n"
        "generic-term|a kind of line rather than a terminal,\n"
        "\tgn, cols#80, lines#24, cup=\E[%i%p1%d;%p2%dH, clear=\E[H\E[J,\n");
    ScopedEnv terminfo("TERMINFO", database.c_str());
    struct Case {
        const char* term;
        int code;
    };
    for (const Case& c : {Case{"dumb", start_cannot_move_cursor}, Case{"paper-term", start_hard_copy},
                          Case{"generic-term", start_generic_terminal}}) {
        SCOPED_TRACE(c.term);
        ScopedEnv term("TERM", c.term);
        TERMINAL* before = cur_term;
        EXPECT_EQ(described().refusal, c.code);
        EXPECT_EQ(cur_term, before);
        int height = 0, width = 0;  // term.h has rows and columns as names
        EXPECT_EQ(term_start(height, width), c.code);
        EXPECT_EQ(terminal_type(), c.term);
        term_reset_for_tests();
    }
}

// ECMA-48's form, whether the template is plain or only formats the same way,
// is sent shortened: a parameter at its default empty, trailing defaults left
// out. Any other form is the library's.
TEST_F(TerminalDescriptionTest, TheShortenedFormLeavesOutDefaults) {
    ScratchDir dir;
    const std::string database = compile(dir,
        "short-term|strings in several forms,\n"
        "\tam, cols#80, lines#24, cup=\\E[%i%p1%d;%p2%dH, csr=\\E[%i%p1%d;%p2%dr, cuu=\\E[%p1%dA,\n"
        "\tech=\\E[%p1%{1}%+%dX, vpa=\\E[%p1%d;%p1%dd, indn=\\E[%p1%d S,\n");
    ScopedEnv terminfo("TERMINFO", database.c_str());
    ScopedEnv term("TERM", "short-term");
    ASSERT_TRUE(described().from_entry);
    struct Case {
        Cap cap;
        int first, second;
        const char* sent;
    };
    const Case cases[] = {
        {Cap::cup, 0, 0, "\033[H"},     {Cap::cup, 4, 0, "\033[5H"},     {Cap::cup, 0, 4, "\033[;5H"},
        {Cap::cup, 9, 19, "\033[10;20H"}, {Cap::csr, 0, 23, "\033[;24r"}, {Cap::csr, 2, 0, "\033[3;1r"},
        {Cap::cuu, 1, 0, "\033[A"},     {Cap::cuu, 12, 0, "\033[12A"},
        {Cap::ech, 0, 0, "\033[X"},     {Cap::ech, 4, 0, "\033[5X"},   // formats as ECMA-48's form
        {Cap::vpa, 0, 0, "\033[0;0d"},  {Cap::indn, 1, 0, "\033[1 S"},  // other forms: the library's
    };
    for (const Case& c : cases) EXPECT_EQ(formatted(c.cap, c.first, c.second), c.sent) << int(c.cap);
    std::string reset;
    append_region_reset(reset, 24);
    EXPECT_EQ(reset, "\033[r");
}

}  // namespace
}  // namespace vux
