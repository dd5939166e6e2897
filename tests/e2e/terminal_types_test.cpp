// Every terminal type: one scripted session (a binding, a paged listing, both
// help pages, a removal, an error, a resize and Ctrl-L) under the terminfo
// entries of common terminals, at 80 x 24 and a larger size. Every control
// sequence the program sends must be a capability of the entry (or one of the
// keyboard questions and modes that go to every terminal), and an emulator fed
// only what the entry has must show, after every step, the screen the same
// session shows under xterm.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vterm.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_helpers.h"
#include "harness.h"

// Last: term.h names every capability as a macro; the two below are words here.
#include <term.h>
#undef columns
#undef lines

namespace {

namespace e2e = vux::e2e;
using e2e::Options;
using e2e::Session;

// ---- Control sequences ---------------------------------------------------------------------

// The bytes split into control sequences (ESC [ ... final, ESC ( x, ESC x, a
// control character) and runs of text.
struct Piece {
    std::string bytes;
    bool control = false;
};

std::vector<Piece> pieces(std::string_view bytes) {
    std::vector<Piece> out;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const unsigned char c = static_cast<unsigned char>(bytes[at]);
        std::size_t end = at + 1;
        bool control = true;
        if (c == 0x1b && at + 1 < bytes.size()) {
            const char next = bytes[at + 1];
            end = at + 2;
            if (next == '[') {
                while (end < bytes.size() && bytes[end] >= 0x30 && bytes[end] <= 0x3f) ++end;
                while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] <= 0x2f) ++end;
                if (end < bytes.size()) ++end;
            } else if ((next == '(' || next == ')') && at + 2 < bytes.size()) {
                end = at + 3;
            }
        } else if (c >= 0x20 && c != 0x7f) {
            control = false;
            while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x20 && bytes[end] != 0x7f) ++end;
        }
        out.push_back({std::string(bytes.substr(at, end - at)), control});
        at = end;
    }
    return out;
}

// A sequence with its numbers taken out: ESC [ 5 ; 7 H and ESC [ H alike.
std::string shape(const std::string& sequence) {
    if (sequence.size() < 3 || sequence[1] != '[') return sequence;
    std::string out = "\033[";
    for (std::size_t at = 2; at < sequence.size(); ++at) {
        const char c = sequence[at];
        if ((c < '0' || c > '9') && c != ';') out += c;
    }
    return out;
}

// What a terminal type lets the program send.
struct Vocabulary {
    std::set<std::string> exact;   // sequences as they are
    std::set<std::string> shapes;  // sequences of capabilities with parameters, any numbers
    bool allows(const std::string& sequence) const {
        return exact.count(sequence) > 0 || shapes.count(shape(sequence)) > 0;
    }
};

// Go to every terminal: the keyboard questions and modes.
const char* const keyboard_vocabulary[] = {
    "\033[?u", "\033[c", "\033[>1u", "\033[<u", "\033[>4;2m", "\033[>4m", "\033[?1036h", "\033[?1036l",
    "\033[?1039h", "\033[?1039l", "\033[?1036;1039s", "\033[?1036;1039r",
};

void add_capability(Vocabulary& vocabulary, const std::string& text) {
    const bool parameters = text.find('%') != std::string::npos;
    // Strings that take text (ansi.sys's pfkey) are none the program sends.
    if (text.find("%s") != std::string::npos || text.find("%l") != std::string::npos) return;
    std::string formatted = parameters ? tiparm(text.c_str(), 7, 11, 13, 17, 19, 23, 29, 31, 37) : text;
    // Padding is for the terminal's time, never sent.
    for (std::size_t at = formatted.find("$<"); at != std::string::npos; at = formatted.find("$<")) {
        formatted.erase(at, formatted.find('>', at) + 1 - at);
    }
    for (const Piece& piece : pieces(formatted)) {
        if (!piece.control) continue;
        vocabulary.exact.insert(piece.bytes);
        if (parameters) vocabulary.shapes.insert(shape(piece.bytes));
    }
}

// Every string capability of the entry; without an entry, the common ANSI set.
Vocabulary vocabulary_of(const std::string& type) {
    Vocabulary vocabulary;
    for (const char* sequence : keyboard_vocabulary) vocabulary.exact.insert(sequence);
    int error = 0;
    if (setupterm(type.c_str(), 1, &error) != 0 || error != 1) {
        for (const char* text : {"\033[%i%p1%d;%p2%dH", "\033[K", "\033[J", "\033[7m", "\033[27m", "\033[0m", "\n",
                                 "\r", "\b", "\a"}) {
            add_capability(vocabulary, text);
        }
        return vocabulary;
    }
    for (int i = 0; strnames[i] != nullptr; ++i) {
        const char* text = tigetstr(strnames[i]);
        if (text == nullptr || text == reinterpret_cast<char*>(-1)) continue;
        add_capability(vocabulary, text);
    }
    del_curterm(cur_term);
    return vocabulary;
}

// ---- The screen of a terminal that knows only its entry ---------------------------------------

struct Screen {
    std::vector<std::string> rows;       // text, trailing blanks left out
    std::vector<std::string> standout;   // '#' where the cell stands out
    e2e::Position cursor;
    bool operator==(const Screen&) const = default;
};

std::string describe(const Screen& screen) {
    std::ostringstream out;
    for (std::size_t row = 0; row < screen.rows.size(); ++row) {
        out << row << ": " << screen.rows[row] << " |" << screen.standout[row] << "|\n";
    }
    out << "cursor " << screen.cursor.row << ", " << screen.cursor.column << "\n";
    return out.str();
}

std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// libvterm fed what the program sent, with every sequence outside the vocabulary taken out.
struct EntryTerminal {
    VTerm* vt;
    VTermScreen* screen;
    std::size_t fed = 0;  // bytes of the session's output taken so far
    std::vector<std::string> refused;

    EntryTerminal(int rows, int columns) : vt(vterm_new(rows, columns)), screen(vterm_obtain_screen(vt)) {
        vterm_set_utf8(vt, 1);
        vterm_screen_reset(screen, 1);
    }
    ~EntryTerminal() { vterm_free(vt); }
    EntryTerminal(const EntryTerminal&) = delete;
    EntryTerminal& operator=(const EntryTerminal&) = delete;

    // Takes the output that came since the last time; what ends in the middle
    // of a sequence waits for the rest.
    void take(const std::string& output, const Vocabulary& vocabulary) {
        std::string_view fresh = std::string_view(output).substr(fed);
        std::size_t safe = fresh.size();
        const std::size_t escape = fresh.rfind('\033');
        if (escape != std::string_view::npos && fresh.size() - escape < 16) {
            const std::vector<Piece> tail = pieces(fresh.substr(escape));
            const unsigned char last = static_cast<unsigned char>(tail.front().bytes.back());
            if (tail.front().bytes.size() < 2 || (tail.front().bytes[1] == '[' && (last < 0x40 || last > 0x7e)))
                safe = escape;
        }
        for (const Piece& piece : pieces(fresh.substr(0, safe))) {
            if (piece.control && !vocabulary.allows(piece.bytes)) {
                refused.push_back(piece.bytes);
                continue;
            }
            vterm_input_write(vt, piece.bytes.data(), piece.bytes.size());
        }
        fed += safe;
    }

    void resize(int rows, int columns) { vterm_set_size(vt, rows, columns); }

    Screen shown() const {
        int rows = 0, columns = 0;
        vterm_get_size(vt, &rows, &columns);
        Screen out;
        for (int row = 0; row < rows; ++row) {
            std::string text, standout;
            for (int column = 0; column < columns; ++column) {
                VTermScreenCell cell{};
                vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
                text += cell.chars[0] == 0 ? ' ' : char(cell.chars[0]);
                standout += cell.attrs.reverse || cell.attrs.italic ? '#' : ' ';
            }
            out.rows.push_back(trimmed(text));
            out.standout.push_back(trimmed(standout));
        }
        VTermPos cursor{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
        out.cursor = {cursor.row, cursor.col};
        return out;
    }
};

// The harness's own emulator: what an xterm shows.
Screen xterm_shows(const Session& s) {
    Screen out;
    for (int row = 0; row < s.options.rows; ++row) {
        out.rows.push_back(s.row_text(row));
        out.standout.push_back(trimmed(s.reverse_mask(row)));
    }
    out.cursor = s.cursor();
    return out;
}

// ---- The session ---------------------------------------------------------------------------

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

long bytes_read(pid_t child) {
    std::istringstream io(read_file("/proc/" + std::to_string(child) + "/io"));
    std::string name;
    long value = 0;
    while (io >> name >> value) {
        if (name == "rchar:") return value;
    }
    return 0;
}

// The program sleeps in a wait for a key (read on fd 0, or poll without a time
// limit) and its terminal holds no byte it has not taken.
bool waiting_for_key(pid_t child, int input_fd) {
    const std::string call = read_file("/proc/" + std::to_string(child) + "/syscall");
    std::istringstream words(call);
    std::string number, fd, count, timeout;
    words >> number >> fd >> count >> timeout;
    const bool asleep = (number == "0" && fd == "0x0") ||
                        (number == "7" && (timeout == "0xffffffff" || timeout == "0xffffffffffffffff"));
    int pending = 0;
    return asleep && ioctl(input_fd, FIONREAD, &pending) == 0 && pending == 0;
}

// Until the program has taken every byte typed and sleeps waiting for a key,
// seen so several times over (a key may not have reached its terminal yet when
// it is first seen asleep).
bool wait_until_taken(Session& s, long read_at_least) {
    const std::string input = "/proc/" + std::to_string(s.pid()) + "/fd/0";
    const int input_fd = open(input.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    int stable = 0;
    const bool taken = s.wait_for([&] {
        s.pump(1);
        if (!s.running()) return true;
        if (bytes_read(s.pid()) < read_at_least) return false;
        stable = waiting_for_key(s.pid(), input_fd) ? stable + 1 : 0;
        return stable >= 4;
    }, 10000);
    if (input_fd >= 0) close(input_fd);
    s.pump(2);
    return taken;
}

struct Screens {
    std::vector<Screen> expected;  // xterm's screens, one per step; empty: this is xterm's run
    std::vector<Screen> seen;
};

constexpr std::string_view pause_prompt = "Press [SPACE] to continue";

// Types the step's bytes (or resizes), waits until the program waits again, and
// compares the screens.
class Script {
public:
    Script(Session& s, EntryTerminal& terminal, const Vocabulary& vocabulary, Screens& run)
        : s_(s), terminal_(terminal), vocabulary_(vocabulary), run_(run) {}

    void step(const std::string& what, const std::string& bytes) {
        const long before = bytes_read(s_.pid());
        s_.type(bytes);
        ASSERT_TRUE(wait_until_taken(s_, before + long(bytes.size()))) << what;
        look(what);
    }

    void resize(int rows, int columns) {
        s_.resize(rows, columns);
        terminal_.resize(rows, columns);
        ASSERT_TRUE(wait_until_taken(s_, 0));
        look("resize");
    }

    // Space at each pause until the prompt is back.
    void pages(const std::string& what) {
        for (int page = 0; page < 30 && s_.screen_dump().find(pause_prompt) != std::string::npos; ++page) {
            step(what + ", Space", " ");
        }
    }

    void look(const std::string& what) {
        terminal_.take(s_.output(), vocabulary_);
        const Screen seen = terminal_.shown();
        const std::size_t index = run_.seen.size();
        run_.seen.push_back(seen);
        if (run_.expected.empty()) {
            const Screen xterm = xterm_shows(s_);
            EXPECT_TRUE(seen == xterm) << what << "\nentry terminal:\n" << describe(seen) << "xterm:\n" << describe(xterm);
            return;
        }
        ASSERT_LT(index, run_.expected.size()) << what << ": more steps than xterm's run";
        EXPECT_TRUE(seen == run_.expected[index]) << what << "\nentry terminal:\n"
                                              << describe(seen) << "xterm:\n" << describe(run_.expected[index]);
    }

private:
    Session& s_;
    EntryTerminal& terminal_;
    const Vocabulary& vocabulary_;
    Screens& run_;
};

std::string key_file() {
    std::string text;
    for (int i = 0; i < 70; ++i) {
        const char first = char('a' + i / 26), second = char('a' + i % 26);
        text += std::string("[playback] = \"\\030") + first + second + "\" = \"Ctrl-X " + first + " " + second + "\"\n";
    }
    return text;
}

std::string printable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) out += c == 27 ? std::string("\\E") : c < 32 ? "^" + std::string(1, char(c + 64)) : std::string(1, char(c));
    return out;
}

// `terminfo`: a database of the test's own, searched before the system's.
void run_session(const std::string& type, int rows, int columns, Screens& run, const std::string& terminfo = "") {
    Options options;
    options.rows = rows;
    options.columns = columns;
    options.environment.push_back({"TERM", type});
    if (!terminfo.empty()) options.environment.push_back({"TERMINFO", terminfo});
    Session s(options);
    s.write_file("vux/vux.msg", read_file(std::string(VUX_SOURCE_DIR) + "/data/vux.msg"));
    s.write_file("vux/vux.key", key_file());
    if (!terminfo.empty()) setenv("TERMINFO", terminfo.c_str(), 1);
    const Vocabulary vocabulary = vocabulary_of(type);
    unsetenv("TERMINFO");
    EntryTerminal terminal(rows, columns);
    Script script(s, terminal, vocabulary, run);
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_text("[? for help]:")) << s.screen_dump();
    ASSERT_TRUE(wait_until_taken(s, 0));
    script.look("start");
    script.step("a binding", "widen\r");
    script.step("its keys", *e2e::key_sequence("F11") + "\r");
    script.step("a paged listing", "=playback\r");
    script.pages("the listing");
    script.step("help", "?\r");
    script.pages("help");
    script.step("a removal", "-first\r");
    script.step("an error", "nosuchoperation\r");
    script.resize(rows + 2, columns + 5);
    script.step("Ctrl-L", "\014");
    s.type("quit\r");  // the last screen names the run's own folder: not compared
    ASSERT_TRUE(s.wait_for_exit());
    terminal.take(s.output(), vocabulary);
    EXPECT_EQ(s.exit_code(), 0);
    std::string refused;
    for (const std::string& sequence : terminal.refused) refused += " " + printable(sequence);
    EXPECT_TRUE(terminal.refused.empty()) << "sent but not in the entry:" << refused;
}

struct Case {
    const char* type;
    int rows;
    int columns;
};

class TerminalTypes : public ::testing::TestWithParam<Case> {};

// Each against the same session under xterm, whose screens the harness's own
// emulator shows.
TEST_P(TerminalTypes, SendOnlyWhatTheEntryHasAndShowTheSameScreens) {
    const Case c = GetParam();
    Screens xterm;
    {
        SCOPED_TRACE("xterm");
        run_session("xterm", c.rows, c.columns, xterm);
    }
    ASSERT_FALSE(HasFailure());
    Screens run{xterm.seen, {}};
    run_session(c.type, c.rows, c.columns, run);
    EXPECT_EQ(run.seen.size(), xterm.seen.size());
}

// xterm-kitty may have no entry here (kitty's is in ncurses-term): it then runs
// on the ANSI set, as a name with no entry at all does.
std::vector<Case> cases() {
    std::vector<Case> all;
    for (const char* type : {"linux", "vt100", "vt220", "ansi", "screen", "tmux-256color", "putty", "xterm",
                             "xterm-kitty", "kitty", "rxvt-unicode-256color", "no-such-terminal"}) {
        all.push_back({type, 24, 80});
        all.push_back({type, 40, 110});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Entries, TerminalTypes, ::testing::ValuesIn(cases()), [](const auto& info) {
    std::string name = std::string(info.param.type) + "_" + std::to_string(info.param.columns) + "x" +
                       std::to_string(info.param.rows);
    for (char& c : name) {
        if (c == '-') c = '_';
    }
    return name;
});

// Entries that lack, each in turn, a way to scroll (ind, csr), to insert or
// delete lines, or to erase the rest of the screen: a way the entry lacks is
// never assumed, and the rows are sent again instead. ansi.sys lacks them all.
struct Lacking {
    const char* type;
    const char* source;  // compiled into the test's own database; nullptr: the system's entry
    int rows;
    int columns;
};

class EntriesThatCannotScroll : public ::testing::TestWithParam<Lacking> {};

// The entry compiled with tic into a database of its own; empty when it cannot be.
std::string compile_entry(const std::string& source) {
    std::string folder = (std::filesystem::temp_directory_path() / "vux-terminfo-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return "";
    const std::string file = folder + "/entry.src";
    std::ofstream(file) << source;
    const std::string command = "tic -x -o " + folder + " " + file + " 2>/dev/null";
    return std::system(command.c_str()) == 0 ? folder : "";
}

TEST_P(EntriesThatCannotScroll, ShowTheSameScreensAsXterm) {
    const Lacking c = GetParam();
    std::string terminfo;
    if (c.source != nullptr) {
        terminfo = compile_entry(c.source);
        ASSERT_FALSE(terminfo.empty()) << "tic could not compile " << c.type;
    }
    Screens xterm;
    {
        SCOPED_TRACE("xterm");
        run_session("xterm", c.rows, c.columns, xterm);
    }
    ASSERT_FALSE(HasFailure());
    Screens run{xterm.seen, {}};
    run_session(c.type, c.rows, c.columns, run, terminfo);
    EXPECT_EQ(run.seen.size(), xterm.seen.size());
    if (!terminfo.empty()) std::filesystem::remove_all(terminfo);
}

std::vector<Lacking> lacking_cases() {
    const Lacking entries[] = {
        {"ansi.sys", nullptr, 0, 0},
        {"vux-no-ind", "vux-no-ind|xterm without scrolling up,\n\tind@, indn@, use=xterm,\n", 0, 0},
        {"vux-no-csr", "vux-no-csr|xterm without a scrolling region,\n\tcsr@, use=xterm,\n", 0, 0},
        {"vux-no-il-dl", "vux-no-il-dl|xterm without inserting or deleting lines,\n\til@, il1@, dl@, dl1@, use=xterm,\n",
         0, 0},
        {"vux-no-ed", "vux-no-ed|xterm without erasing the rest of the screen,\n\ted@, use=xterm,\n", 0, 0},
        {"vux-bare", "vux-bare|cursor address and little more,\n\tam, cols#80, lines#24, cup=\\E[%i%p1%d;%p2%dH, "
                     "clear=\\E[H\\E[2J, cr=\\r, bel=^G, smso=\\E[7m, rmso=\\E[27m,\n", 0, 0},
    };
    std::vector<Lacking> all;
    for (Lacking entry : entries) {
        for (auto [rows, columns] : {std::pair{24, 80}, std::pair{43, 132}}) {
            entry.rows = rows;
            entry.columns = columns;
            all.push_back(entry);
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Entries, EntriesThatCannotScroll, ::testing::ValuesIn(lacking_cases()), [](const auto& info) {
    std::string name = std::string(info.param.type) + "_" + std::to_string(info.param.columns) + "x" +
                       std::to_string(info.param.rows);
    for (char& c : name) {
        if (c == '-' || c == '.') c = '_';
    }
    return name;
});

// A terminal that cannot move the cursor, or prints on paper, is refused before
// anything is sent to it; without TERM the program runs on the ANSI set to the end.
TEST(TerminalTypes, DumbAndHardCopyAreRefusedAndNoTermRunsTheWholeProgram) {
    struct Refused {
        const char* term;
        const char* said;
    };
    for (const Refused& c : {Refused{"dumb", "*** The terminal (TERM=dumb) cannot move the cursor\n"},
                             Refused{"paper-term", "*** The terminal (TERM=paper-term) is a hard-copy terminal: "
                                                   "it cannot show a screen\n"}}) {
        SCOPED_TRACE(c.term);
        Options options = e2e::screen_of(24, 80);
        options.environment.push_back({"TERM", c.term});
        Session s(options);
        s.write_file("paper.src", "paper-term|prints on paper,\n\thc, os, cols#72, cr=\\r, cud1=\\n, bel=^G,\n");
        const std::string database = (s.home() / "terminfo").string();
        const std::string tic = "tic -o " + database + " " + (s.home() / "paper.src").string();
        ASSERT_EQ(std::system(tic.c_str()), 0) << tic;
        s.options.environment.push_back({"TERMINFO", database});
        ASSERT_TRUE(s.start()) << s.failure();
        ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
        EXPECT_EQ(s.exit_status(), 1);
        EXPECT_EQ(s.stderr_text(), c.said);
        EXPECT_EQ(s.output(), "");
    }
    Options options = e2e::screen_of(24, 80);
    options.environment.push_back({"TERM", std::nullopt});
    Session s(options);
    ASSERT_TRUE(e2e::start_at_first_prompt(s)) << s.failure() << s.screen_dump();
    e2e::command(s, "-widen");
    e2e::command(s, "quit");
    e2e::continue_if_paused(s);
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_NE(s.read_file("vux/vux.key").value_or("").find("[ignore]"), std::string::npos);
}

// ---- Keys and attributes ------------------------------------------------------------------

// What key capture makes of bytes that only the entry settles.
TEST(TerminalTypes, TheEntrySettlesWhatKeyCaptureTakes) {
    struct Case {
        const char* type;
        const char* bytes;
        const char* saved;  // the representation saved; nullptr: refused as having no PC code
    };
    const Case cases[] = {
        {"linux", "\033\t", "BACKTAB"},
        {"xterm", "\033\t", "Alt-Tab"},
        {"linux", "\033[G", nullptr},
        {"mlterm", "\033O0;5k", "Ctrl-Pad+"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + printable(c.bytes));
        Options options = e2e::screen_of(24, 80);
        options.environment.push_back({"TERM", c.type});
        Session s(options);
        ASSERT_TRUE(e2e::start_at_first_prompt(s)) << s.failure();
        e2e::command(s, "widen");
        ASSERT_TRUE(s.wait_for_text("Press new key(s) for [widen]")) << s.screen_dump();
        const std::size_t before = s.output().size();
        s.type(c.bytes);
        e2e::settle(s, before);
        if (c.saved == nullptr) {
            EXPECT_TRUE(s.wait_for_text("*** That key combination has no PC key code")) << s.screen_dump();
            EXPECT_EQ(s.screen_dump().find("Esc [ G"), std::string::npos) << s.screen_dump();
        } else {
            EXPECT_TRUE(s.wait_for_text(c.saved)) << s.screen_dump();
        }
        e2e::press(s, "Return");
        e2e::continue_if_paused(s);
        e2e::command(s, "quit");
        e2e::continue_if_paused(s);
        ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
        const auto saved = s.read_file("vux/vux.key");
        ASSERT_TRUE(saved);
        if (c.saved != nullptr) {
            EXPECT_NE(saved->find(std::string("\" = \"") + c.saved + "\"\n"), std::string::npos) << *saved;
        }
        EXPECT_EQ(saved->find("Esc [ G"), std::string::npos) << *saved;
    }
}

// The colours a [term-init] string sets last through the redraw and the rest
// of the session: nothing resets every attribute until the end.
TEST(TerminalTypes, TheColoursOfTheInitStringLast) {
    Session s(e2e::screen_of(24, 80));
    s.write_file("vux/vux.key", key_file());
    ASSERT_TRUE(e2e::start_at_first_prompt(s)) << s.failure();
    e2e::command(s, "term-init");
    e2e::press(s, "Esc");
    const std::size_t keys = s.output().size();
    s.type("[44m");
    e2e::settle(s, keys);
    e2e::press(s, "Return");
    e2e::press(s, "Return");  // its representation as it is
    e2e::continue_if_paused(s);
    const std::size_t before_init = s.output().size();
    e2e::command(s, "init");
    e2e::continue_if_paused(s);
    e2e::command(s, "=playback");  // standout at the pauses
    for (int page = 0; page < 30 && s.screen_dump().find(pause_prompt) != std::string::npos; ++page) {
        e2e::press(s, "Space");
    }
    const std::string session = s.output().substr(before_init);
    const std::size_t string = session.find("\033[44m");
    ASSERT_NE(string, std::string::npos);
    for (const char* reset : {"\033[m", "\033[0m", "\033[0;"}) {
        EXPECT_EQ(session.find(reset, string), std::string::npos) << printable(session);
    }
    EXPECT_NE(session.find("\033[27m", string), std::string::npos);  // standout went off alone
    e2e::command(s, "quit");
    e2e::continue_if_paused(s);
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
}

}  // namespace
