// The options on a terminal: the key tester takes the terminal and gives it
// back on every way out; --check leaves it alone; --list shows what "=name"
// shows after a start with the same file.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "command_helpers.h"
#include "harness.h"

namespace vux::e2e {
namespace {

// Builds the options for one run of the program with a single command-line option after its path;
// every other option keeps its default.
Options with_option(const std::string& option) {
    Options o;
    o.argv = {program_path(), option};
    o.columns = 160;  // a refusal's line is wider than 80 columns
    return o;
}

// Every key-tester test waits for this text on the screen before it sends its first key.
constexpr std::string_view tester_ready = "Press keys to see their names and bytes";

// Each table entry pairs what is sent with the exact text of the row it must produce. Rows are
// checked from row 1 down, one per entry in table order. The last entry, Ctrl-C, is also what ends
// the tester, because wait_for_exit follows with no further key.
TEST(KeyTester, EachKeyGivesOneLineWithItsNameAndBytes) {
    Session s(with_option("--keys"));
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_text(tester_ready)) << s.screen_dump();
    // Named keys as xterm sends them; anything else typed as it stands.
    const struct {
        const char* key;
        std::string line;
    } keys[] = {
        {"F11", R"(F11           "\377\205" sent "\033[23~")"},
        {"Ctrl-Up", R"(Ctrl-Up       "\377\215" sent "\033[1;5A")"},
        {"Alt-a", R"(Alt-A         "\377\036" sent "\033a")"},
        {"a", R"(a             "a"        sent "a"            *** You are not allowed to start a definition )"
              "with 'a' since that would make that character unavailable."},
        {"\033[59;5u", R"(-             ""         sent "\033[59;5u"   *** That key combination has no PC key code)"},
        {"Ctrl-C", R"(Ctrl-C        "\003"     sent "\003"         *** You cannot include your interrupt character.)"},
    };
    // The first key's line is expected on row 1.
    int row = 1;
    for (const auto& [key, line] : keys) {
        // Names that key_sequence knows go through press. Anything else, such as "a" or the raw
        // bytes "\033[59;5u", is typed byte for byte.
        if (key_sequence(key)) s.press(key);
        else s.type(key);
        EXPECT_TRUE(s.wait_for_row(row, line)) << key << "\n" << s.screen_dump();
        // After the six entries, row is 7, the row that must stay empty below.
        ++row;
    }
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_EQ(s.row_text(row), "");  // one line for each key, nothing else
    EXPECT_EQ(s.stderr_text(), "");
    // The modes must equal those the terminal had before the start.
    EXPECT_TRUE(s.termios_restored()) << describe_termios(s.termios_now());
}

// Blanks of any length between words count as one.
std::string words_of(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // A blank is dropped at the start or right after another blank, so "  a   b " becomes "a b
        // " before the trailing blank goes. Only the space character counts; tabs are kept.
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// At 80 columns the lines break between words, and every key that no
// sequence can hold says why: the Null key can, the byte 255 cannot, a
// character shows itself and its bytes.
TEST(KeyTester, LinesBreakBetweenWords) {
    // This overrides the 160 columns that with_option sets, so long lines have to break.
    Options o = with_option("--keys");
    o.columns = 80;
    Session s(o);
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_text(tester_ready)) << s.screen_dump();
    // Ctrl-Space produces the Null line, the first of the four expected.
    s.press("Ctrl-Space");
    // A lone byte 255, which no key sequence may hold.
    s.type("\xff");
    // A two-byte character, which the expected text shows in octal as "\303\251".
    s.type("\xc3\xa9");
    // Ctrl-C both adds the last line and ends the tester.
    s.press("Ctrl-C");
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    std::string shown;
    // Rows 1 to 23 are joined with blanks, so a line broken at any word boundary compares equal
    // once words_of has squeezed the blanks; row 0 is left out.
    for (int row = 1; row < 24; ++row) shown += s.row_text(row) + " ";
    EXPECT_EQ(words_of(shown),
              words_of(R"(Null "\377\003" sent "\000" )"
                       R"(- "" sent "\377" *** The byte 255 cannot be part of a key sequence: the key file )"
                       R"(takes it for the extended-key prefix )"
                       "\xc3\xa9" R"( "\303\251" sent "\303\251" *** You are not allowed to start a definition )"
                       R"(with a character, since that would make that character unavailable. )"
                       R"(Ctrl-C "\003" sent "\003" *** You cannot include your interrupt character.)"))
        << s.screen_dump();
    // Each row stays within 79 characters, one less than the 80 columns.
    for (int row = 1; row < 24; ++row) EXPECT_LE(s.row_text(row).size(), 79u) << s.screen_dump();
}

TEST(KeyTester, EveryWayOutGivesTheTerminalBack) {
    // A signal_number of 0 means no signal is sent and the keys alone end the tester. The status
    // for a signal is 128 plus its number, as the shell reports it.
    const struct {
        const char* title;
        std::vector<std::string_view> keys;
        int signal_number;
        int status;
    } ways[] = {
        {"Ctrl-C", {"Ctrl-C"}, 0, 0},
        {"three Esc", {"Esc", "Esc", "Esc"}, 0, 0},
        {"SIGTERM", {}, SIGTERM, 128 + SIGTERM},
        {"SIGHUP", {}, SIGHUP, 128 + SIGHUP},
    };
    // Every way out gets a fresh session, so one case's terminal state cannot carry into the next.
    for (const auto& way : ways) {
        SCOPED_TRACE(way.title);
        Session s(with_option("--keys"));
        ASSERT_TRUE(s.start()) << s.failure();
        ASSERT_TRUE(s.wait_for_text(tester_ready)) << s.screen_dump();
        // The F1 row proves the tester is reading keys before the way out is taken.
        s.press("F1");
        ASSERT_TRUE(s.wait_for_row(1, R"(F1            "\377;"    sent "\033OP")")) << s.screen_dump();
        for (std::string_view key : way.keys) s.press(key);
        // Keys are sent first, then the signal; each table row uses only one of the two.
        if (way.signal_number != 0) s.send_signal(way.signal_number);
        ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
        EXPECT_EQ(s.exit_status(), way.status);
        EXPECT_TRUE(s.termios_restored()) << describe_termios(s.termios_now());
    }
}

// Two Esc, a pause longer than a second, and two more: the run starts again.
TEST(KeyTester, EscRunsLongerThanASecondDoNotEndIt) {
    Session s(with_option("--keys"));
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_text(tester_ready)) << s.screen_dump();
    s.press("Esc");
    s.press("Esc");
    // The second Esc's line lands on row 2.
    ASSERT_TRUE(s.wait_for_row(2, R"(Esc           "\033")")) << s.screen_dump();
    // The predicate never holds, so this only waits out its 1200 ms limit, longer than a second,
    // and the next Esc starts a new run.
    s.wait_for([] { return false; }, 1200);
    s.press("Esc");
    s.press("Esc");
    ASSERT_TRUE(s.wait_for_row(4, R"(Esc           "\033")")) << s.screen_dump();
    // Four Esc have gone by, but never three within one run.
    EXPECT_TRUE(s.running());
    // This is the third Esc of the second run, and the tester ends with status 0.
    s.press("Esc");
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_status(), 0);
}

TEST(CommandLine, CheckLeavesTheTerminalAlone) {
    Session s(with_option("--check"));
    // A line that is not a definition makes --check exit with status 1.
    s.write_file("vux/vux.key", "oops\n");
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_status(), 1);
    EXPECT_TRUE(s.termios_restored());
    // Not one escape byte was written, so the check sent no terminal control at all.
    EXPECT_EQ(s.output().find('\033'), std::string::npos) << s.output();
    EXPECT_NE(s.stderr_text().find("vux/vux.key (1): Not a definition"), std::string::npos) << s.stderr_text();
}

// Without FILE the search is start-up's: what it passes over is no key file.
TEST(CommandLine, CheckWithoutFilePassesOverWhatStartUpPassesOver) {
    // Each kind gets its own session, so the two odd entries never meet.
    for (const std::string kind : {"directory", "device"}) {
        Session s(with_option("--check"));
        const std::filesystem::path odd = s.home() / "vux.key";
        if (kind == "directory") std::filesystem::create_directory(odd);
        else std::filesystem::create_symlink("/dev/zero", odd);
        ASSERT_TRUE(s.start()) << s.failure();
        ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
        // Finding no key file is not an error, so the status is 0.
        EXPECT_EQ(s.exit_status(), 0) << kind << ": " << s.stderr_text();
        EXPECT_NE(s.output().find("No key definitions file vux.key found"), std::string::npos) << s.output();
    }
}

// Sequences that would take other keys away are skipped lines.
TEST(CommandLine, CheckSkipsSequencesThatMeanSomethingElse) {
    Session s(with_option("--check"));
    // The first definition's keys end in \377; the second's hold a zero byte after \033. Both
    // lines are skipped, and the check exits with status 1.
    s.write_file("vux/vux.key", "[widen] = \"\\377\" = \"x\"\n[exit] = \"\\033\\0d\" = \"x\"\n");
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_status(), 1);
    EXPECT_NE(s.output().find("vux.key: 2 lines skipped"), std::string::npos) << s.output();
    EXPECT_NE(s.stderr_text().find("(1): [widen]: the keys end in \\377"), std::string::npos) << s.stderr_text();
    EXPECT_NE(s.stderr_text().find("(2): [exit]: the keys hold a zero byte"), std::string::npos) << s.stderr_text();
}

// Runs command through the shell and returns everything it wrote to standard output. The result is
// empty if popen fails, and the command's exit status is discarded.
std::string program_output(const std::string& command) {
    std::string text;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[4096];
    // Reads in 4096-byte chunks until fread returns 0, at end of file or on an error.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    pclose(pipe);
    return text;
}

// Returns the pieces between separators. A trailing separator adds no empty piece, so "a\nb\n"
// gives {"a", "b"}, while "a\n\nb" gives {"a", "", "b"} and empty text gives none.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    if (start < text.size()) parts.push_back(text.substr(start));
    return parts;
}

// Binds a key sequence to an operation at the prompt.
void bind(Session& s, const std::string& word, std::initializer_list<std::string_view> keys) {
    // Starts from a clean prompt so that the wait for "Press new key(s)" cannot match older text.
    fresh_prompt(s);
    command(s, word);
    ASSERT_TRUE(s.wait_for_text("Press new key(s)")) << s.screen_dump();
    for (std::string_view key : keys) press(s, key);
    // Return ends the key capture.
    press(s, "Return");
}

// What "=word" shows, one entry per binding.
std::vector<std::string> shown_bindings(Session& s, const std::string& name) {
    fresh_prompt(s);
    // Strips the brackets, so "[widen]" becomes the command "=widen".
    command(s, "=" + name.substr(1, name.size() - 2));
    const std::vector<std::string> rows = s.rows();
    std::vector<std::string> shown;
    std::size_t row = 0;
    while (row < rows.size() && rows[row].rfind("Showing the bindings for " + name + " (", 0) != 0) ++row;
    // This is EXPECT, not ASSERT. When the heading is missing, row equals rows.size(), the loop
    // below does not run, and the result is empty.
    EXPECT_LT(row, rows.size()) << name << "\n" << s.screen_dump();
    // Entries are the rows after the heading, up to an empty row or a row that starts with the
    // prompt.
    for (++row; row < rows.size() && !rows[row].empty() && rows[row].rfind(prompt, 0) != 0; ++row)
        shown.push_back(rows[row]);
    return shown;
}

TEST(CommandLine, ListOfASavedFileIsWhatEachShowCommandShows) {
    Session first(screen_of(24, 132));
    ASSERT_TRUE(start_at_first_prompt(first)) << first.failure();
    command(first, "");
    // With the next line, widen gets two extra bindings beside its built-in F1; the listing below
    // shows "Esc w\tF11\tF1".
    bind(first, "widen", {"F11"});
    bind(first, "widen", {"Esc", "w"});
    bind(first, "ignore", {"F2"});
    fresh_prompt(first);
    // Removes undo's keys, so its listed line ends right after the description.
    command(first, "-undo");
    bind(first, "term-done", {"Ctrl-A"});
    // Binding term-done leads to the representation prompt, which "bye" answers; the listing shows
    // it as "upon exit\tbye".
    ASSERT_TRUE(first.wait_for_text("Enter an alpha-numeric representation")) << first.screen_dump();
    command(first, "bye");
    fresh_prompt(first);
    // quit saves vux/vux.key; continue_if_paused gets past a pause if one appears.
    command(first, "quit");
    continue_if_paused(first);
    ASSERT_TRUE(first.wait_for_exit()) << first.screen_dump();
    const std::optional<std::string> saved = first.read_file("vux/vux.key");
    ASSERT_TRUE(saved);

    Session second(screen_of(24, 132));  // the longest "Showing" line fits
    // The second session starts from the file the first one saved.
    second.write_file("vux/vux.key", *saved);
    const std::string listing =
        program_output("'" + program_path() + "' --list '" + (second.home() / "vux/vux.key").string() + "'");
    const std::vector<std::string> lines = split(listing, '\n');
    // The listing must have exactly 28 lines; split drops the final newline.
    ASSERT_EQ(lines.size(), 28u) << listing;
    ASSERT_TRUE(start_at_first_prompt(second)) << second.failure();
    command(second, "");
    // Each line is tab-separated: the bracketed name, a description, then one field per key, and
    // only the keys are compared with what "=name" shows.
    for (const std::string& line : lines) {
        const std::vector<std::string> fields = split(line, '\t');
        ASSERT_GE(fields.size(), 2u) << line;
        const std::vector<std::string> listed(fields.begin() + 2, fields.end());
        EXPECT_EQ(listed, shown_bindings(second, fields[0])) << line << "\n" << *saved;
    }
    // What the session changed is there.
    EXPECT_NE(listing.find("[widen]\tWiden focus\tEsc w\tF11\tF1\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("[undo]\tUndo effect of last key pressed\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("upon exit\tbye\n"), std::string::npos) << listing;
}

}  // namespace
}  // namespace vux::e2e
