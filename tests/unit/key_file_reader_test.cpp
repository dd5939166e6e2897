// The key definitions file reader: file text in, definitions table and
// standard error out.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bindings/bindings.h"
#include "files/files.h"
#include "keyfile/keyfile.h"
#include "messages/messages.h"
#include "messages/testing.h"
#include "support/scratch.h"

namespace vux {
namespace {

using test::CapturedStderr;
using test::ScratchDir;

// Short texts that show which message was used and with what arguments.
constexpr const char* test_messages =
    "6500\tERRORS\\n\n"
    "6501\t6501 %s %c\n"
    "6502\t6502 %s\n"
    "6503\t6503 %s \\%03o\n"
    "6504\t6504\n6505\t6505\n6506\t6506\n6507\t6507\n6508\t6508\n6509\t6509\n"
    "6510\t6510\n6511\t6511\n6512\t6512\n6513\t6513\n6514\t6514\n"
    "6515\t6515 %s\n"
    "6516\t6516 %s\n"
    "6517\t6517 %s\n"
    "6518\t6518 %s\n"
    "6519\t6519 %s\n"
    "6520\t6520 %s\n";

// Holds one entry appended after the built-ins in plain values that can be compared. The
// representation becomes "(none)" when the entry has none, so operator== and PrintTo never have to
// handle a missing representation.
struct Added {
    int16_t code;
    std::string name;
    std::optional<std::string> keys;  // absent: a later line took the binding away
    std::string representation;
};

// Each test gets its own scratch directory and a messages file of short texts. A wrong message
// number or argument then shows up in the expected standard error text. TearDown puts every global
// the reader touches back in its empty state, so no test inherits bindings or counts from the one
// before.
class KeyFileReader : public ::testing::Test {
  protected:
    // dir must be declared before path: members are built in declaration order, and path's
    // initializer calls dir.at.
    ScratchDir dir;
    std::string path = dir.at("vux.key");

    void SetUp() override {
        // The test messages file is written and its path set before reset_messages_file runs, so
        // the reset sees the test file's location.
        file_locations.messages_path = dir.write("vux.msg", test_messages);
        reset_messages_file();
        reset_binding_tables();
    }
    // key_file_error_count is cleared here because read_path does not clear it itself.
    void TearDown() override {
        reset_messages_file();
        reset_binding_tables();
        file_locations = FileLocations{};
        key_file_error_count = 0;
    }

    // Reads `text` as the key definitions file; gives what went to standard error.
    std::string read(const std::string& text) {
        // Every call writes over the same vux.key file, so path stays fixed and errors() can build
        // the expected prefix from it.
        dir.write("vux.key", text);
        return read_path(path);
    }
    // The binding tables are reset before each read, so every case starts from the built-ins
    // alone, even inside a loop over many cases. CapturedStderr lives only for this call, so only
    // what read_key_definitions writes is returned.
    std::string read_path(const std::string& file) {
        reset_binding_tables();
        file_locations.key_file_path = file;
        CapturedStderr err;
        read_key_definitions();
        return err.text();
    }
    // "ERRORS", then one line for each "LINE: TEXT".
    std::string errors(const std::vector<std::string>& lines) const {
        // An empty list gives an empty string and not a bare header: a file without errors must
        // print nothing, not even "ERRORS". For example, {"3: 6505", "5: 6505"} gives "ERRORS\n",
        // then path + " (3): 6505\n", then path + " (5): 6505\n".
        if (lines.empty()) return "";
        std::string text = "ERRORS\n";
        for (const std::string& line : lines) {
            // Each entry must contain ": ". The part before it is the line number that goes inside
            // the parentheses, and the part after it is the expected message text.
            std::size_t colon = line.find(": ");
            text += path + " (" + line.substr(0, colon) + "): " + line.substr(colon + 2) + "\n";
        }
        return text;
    }
};

// Walks the entries from builtin_count up to definition_count, which are the ones the reader
// appended. keys stays optional, so an entry whose binding a later line took away shows as
// nullopt.
std::vector<Added> added_definitions() {
    std::vector<Added> added;
    for (int i = builtin_count; i < definition_count; ++i) {
        const KeyDefinition& d = definitions[i];
        added.push_back({d.code, d.name, d.keys, d.representation.value_or("(none)")});
    }
    return added;
}

// Built-in indexes whose binding was taken away.
std::vector<int> cleared_builtins() {
    // Skips entries whose code is not above zero and [ignore] entries. Only built-in operation
    // bindings left without keys are counted.
    std::vector<int> cleared;
    for (int i = 0; i < builtin_count; ++i)
        if (definitions[i].code > 0 && definitions[i].code != code_ignore && !definitions[i].keys)
            cleared.push_back(i);
    return cleared;
}

// EXPECT_EQ on vectors of Added needs this. All four fields must match, and a nullopt key matches
// only another nullopt.
bool operator==(const Added& a, const Added& b) {
    return a.code == b.code && a.name == b.name && a.keys == b.keys &&
           a.representation == b.representation;
}

// Lets gtest print an Added value in a failure message. PrintToString shows the optional keys,
// including nullopt.
void PrintTo(const Added& a, std::ostream* out) {
    *out << "{" << a.code << ", " << a.name << ", "
         << ::testing::PrintToString(a.keys) << ", " << a.representation << "}";
}

// One row of the table. added and cleared default to empty, so rows that expect only errors can
// leave them out.
struct ReaderCase {
    const char* title;
    std::string file;
    std::vector<std::string> errors;  // "LINE: TEXT"
    std::vector<Added> added = {};
    std::vector<int> cleared = {};
};

// A literal with its zero bytes.
template <std::size_t N>
std::string bytes(const char (&text)[N]) {
    // N - 1 drops only the final terminator. Building the string from a plain pointer would stop
    // at the first embedded zero, so bytes("a\0b") keeps all three bytes where that would give
    // "a". Rows with raw zero bytes need this.
    return std::string(text, N - 1);
}

// esc is the single Escape byte. f1 is the 0xff byte followed by ';', the two-byte sequence the
// tests call F1.
const std::string esc = "\x1b";
const std::string f1 = "\xff;";

// Index of [exit] (Esc Esc), [widen] (F1) and [accept] (Tab) among the built-ins.
constexpr int exit_index = 24;
constexpr int widen_index = 1;
constexpr int accept_index = 13;

// Each row gives the file text, the expected errors as "LINE: TEXT", the appended entries in table
// order, and the built-in indexes left without binding. The octal rows trace as follows: "\\1011"
// reads three digits, 101 octal = 65 = 'A', then a literal '1'. "\\777" is 511, and 511 mod 256 =
// 255 = 0xff. "\\400" is 256, which wraps to the zero byte and is refused. The name row keeps 18
// letters, a through r.
const std::vector<ReaderCase> reader_cases = {
    // Lines that add nothing.
    {"empty file", "", {}},
    {"comments and blank lines", "\n  \t\n# comment\n  # [widen] = \"a\"\n\t#\n", {}},
    {"text before #", "x # text\n", {"1: 6505"}},
    {"error lines numbered from 1", "\n# c\nx\n\ny\n", {"3: 6505", "5: 6505"}},

    // Definitions.
    {"definition with trailing text", "[widen] = \"\\033w\" = \"Esc w\" anything \"here\"\n", {},
     {{1, "[widen]", esc + "w", "Esc w"}}},
    {"blanks around every piece", "\t [widen]\t=\t\"\\033w\"  =  \"Esc w\"\t\n", {},
     {{1, "[widen]", esc + "w", "Esc w"}}},
    {"no blanks", "[widen]=\"\\033w\"=\"Esc w\"", {}, {{1, "[widen]", esc + "w", "Esc w"}}},
    {"last line without line end", "[widen] = \"\\033w\" = \"W\"", {}, {{1, "[widen]", esc + "w", "W"}}},
    {"[ignore] line", "[ignore] = \"\\033i\" = \"Esc i\"\n", {}, {{255, "[ignore]", esc + "i", "Esc i"}}},
    {"representation escapes", "[widen] = \"\\033w\" = \"a\\\"b\\\\c\\d\"\n", {},
     {{1, "[widen]", esc + "w", "a\"b\\cd"}}},
    {"empty representation", "[widen] = \"\\033w\" = \"\"\n", {}, {{1, "[widen]", esc + "w", ""}}},

    // Names.
    {"name letter case matters", "[Widen] = \"\\033w\" = \"W\"\n", {"1: 6516 [Widen]"}},
    {"[suspend] has no definition", "[suspend] = \"\\033s\" = \"S\"\n", {"1: 6516 [suspend]"}},
    {"[interrupt] cannot change", "[interrupt] = \"\\033c\" = \"C\"\n", {"1: 6517 [interrupt]"}},
    {"name cut to 18 characters", "[abcdefghijklmnopqrstuvwxyz] = \"\\001\" = \"x\"\n",
     {"1: 6516 [abcdefghijklmnopqr]"}},
    {"underscore read as dash", "[not_an_op-9] = \"\\001\" = \"x\"\n", {"1: 6516 [not-an-op-9]"}},
    {"name starting with a digit", "[1widen] = \"\\001\" = \"x\"\n", {"1: 6506"}},
    {"empty name", "[] = \"\\001\" = \"x\"\n", {"1: 6506"}},
    {"name starting with a high byte", "[\xe9widen] = \"\\001\" = \"x\"\n", {"1: 6506"}},
    {"name not closed", "[widen = \"\\001\" = \"x\"\n", {"1: 6507"}},
    {"blank inside the name", "[wid en] = \"\\001\" = \"x\"\n", {"1: 6507"}},
    {"name at the end of the file", "[widen", {"1: 6507"}},
    {"no = after the name", "[widen] \"\\033w\" = \"W\"\n", {"1: 6515 [widen]"}},
    {"nothing after the name", "[widen]\n", {"1: 6515 [widen]"}},

    // Key sequences.
    {"key sequence without quote", "[widen] = \\033w = \"W\"\n", {"1: 6508"}},
    {"key sequence not closed", "[widen] = \"\\033w\n[widen] = \"\\033v\" = \"V\"\n", {"1: 6509"},
     {{1, "[widen]", esc + "v", "V"}}},
    {"key sequence at the end of the file", "[widen] = \"\\033w", {"1: 6509"}},
    {"backslash at the very end of the file", "[widen] = \"\\001\\", {"1: 6509"}},
    {"no = after the key sequence", "[widen] = \"\\033w\" \"W\"\n", {"1: 6518 [widen]"}},
    {"printable first byte", "[widen] = \"a\\033\" = \"a\"\n", {"1: 6501 [widen] a"}},
    {"blank first byte", "[widen] = \" \\033\" = \"x\"\n", {"1: 6501 [widen]  "}},
    {"interrupt character", "[widen] = \"\\033\\003\" = \"x\"\n", {"1: 6503 [widen] \\033"}},
    {"interrupt character first", "[ignore] = \"\\003\" = \"x\"\n", {"1: 6503 [ignore] \\003"}},
    {"empty key sequence", "[widen] = \"\" = \"x\"\n", {"1: 6502 [widen]"}},

    // Sequences that would mean something else than they say.
    {"zero byte first", "[widen] = \"\\0\\033\" = \"x\"\n", {"1: 6520 [widen]"}},
    {"raw zero byte first", bytes("[widen] = \"\0\x1b\" = \"x\"\n"), {"1: 6520 [widen]"}},
    {"zero byte inside", "[exit] = \"\\033\\0d\" = \"x\"\n", {"1: 6520 [exit]"}},
    {"\\400 is a zero byte", "[ignore] = \"\\033\\400\" = \"x\"\n", {"1: 6520 [ignore]"}},
    {"raw zero byte inside", bytes("[ignore] = \"\x01\0\x02\" = \"x\"\n"), {"1: 6520 [ignore]"}},
    {"zero byte in a terminal string", "[term-init] = \"\\033[0\\0m\" = \"x\"\n", {"1: 6520 [term-init]"}},
    {"lone extended-key prefix", "[widen] = \"\\377\" = \"x\"\n", {"1: 6519 [widen]"}},
    {"prefix without its code after a key", "[widen] = \"\\377;\\377\" = \"x\"\n",
     {"1: 6519 [widen]"}},
    {"prefix whose code is 255", "[widen] = \"\\377\\377\" = \"x\"\n", {},
     {{1, "[widen]", "\xff\xff", "x"}}},
    {"terminal string ending in 255", "[term-done] = \"\\033c\\377\" = \"x\"\n", {}},

    // Escapes of the key sequence.
    {"octal escape of three digits, then a digit", "[ignore] = \"\\001\\1011\" = \"x\"\n", {},
     {{255, "[ignore]", std::string("\x01") + "A1", "x"}}},
    {"octal escape of two digits", "[ignore] = \"\\001\\12x\" = \"x\"\n", {},
     {{255, "[ignore]", std::string("\x01\n") + "x", "x"}}},
    {"octal escape of one digit", "[ignore] = \"\\001\\7x\" = \"x\"\n", {},
     {{255, "[ignore]", std::string("\x01\x07") + "x", "x"}}},
    {"octal escape modulo 256", "[ignore] = \"\\777\\001\" = \"x\"\n", {},
     {{255, "[ignore]", "\xff\x01", "x"}}},
    {"backslash and 8", "[ignore] = \"\\001\\8\" = \"x\"\n", {}, {{255, "[ignore]", "\x01" "8", "x"}}},
    {"letter escapes", "[ignore] = \"\\E\\e\\b\\f\\n\\r\\t\\\"\\\\\\q\" = \"x\"\n", {},
     {{255, "[ignore]", "\x1b\x1b\b\f\n\r\t\"\\q", "x"}}, {exit_index}},
    {"raw high bytes", "[ignore] = \"\xff\x02\x80\" = \"x\"\n", {}, {{255, "[ignore]", "\xff\x02\x80", "x"}}},
    {"backslash before the line end continues the sequence",
     "[widen] = \"\\001\\\n\\002\" = \"x\"\nbad\n", {"3: 6505"},
     {{1, "[widen]", "\x01\n\x02", "x"}}},

    // Representations.
    {"representation without quote", "[widen] = \"\\033w\" = W\n", {"1: 6511"}},
    {"representation not closed", "[widen] = \"\\033w\" = \"W\n", {"1: 6512"}},
    {"backslash before the line end of a representation", "[widen] = \"\\033w\" = \"W\\\n\"\n",
     {"1: 6512", "2: 6505"}},
    {"tab in a representation", "[widen] = \"\\033w\" = \"a\tb\"\n", {"1: 6513"}},
    {"escaped tab in a representation", "[widen] = \"\\033w\" = \"a\\\tb\"\n", {"1: 6513"}},
    {"high byte in a representation", "[widen] = \"\\033w\" = \"caf\xe9\"\n", {"1: 6513"}},

    // Later lines take bindings away from earlier ones.
    {"later sequence longer", "[widen] = \"\\001a\" = \"A\"\n[extend] = \"\\001ab\" = \"AB\"\n", {},
     {{1, "[widen]", std::nullopt, "(none)"}, {2, "[extend]", "\x01" "ab", "AB"}}},
    {"later sequence shorter", "[widen] = \"\\001ab\" = \"AB\"\n[extend] = \"\\001a\" = \"A\"\n", {},
     {{1, "[widen]", std::nullopt, "(none)"}, {2, "[extend]", "\x01" "a", "A"}}},
    {"same sequence again", "[widen] = \"\\001a\" = \"A\"\n[widen] = \"\\001a\" = \"A\"\n", {},
     {{1, "[widen]", std::nullopt, "(none)"}, {1, "[widen]", "\x01" "a", "A"}}},
    {"different sequences stay", "[widen] = \"\\001a\" = \"A\"\n[extend] = \"\\001b\" = \"B\"\n", {},
     {{1, "[widen]", "\x01" "a", "A"}, {2, "[extend]", "\x01" "b", "B"}}},
    {"built-in taken by a longer sequence", "[extend] = \"\\377;\\001\" = \"F1 x\"\n", {},
     {{2, "[extend]", f1 + "\x01", "F1 x"}}, {widen_index}},
    {"built-in taken by a shorter sequence", "[look] = \"\\033\" = \"Esc\"\n", {},
     {{10, "[look]", esc, "Esc"}}, {exit_index}},
    {"one-byte built-in taken by a longer sequence", "[look] = \"\\t\\001\" = \"Tab x\"\n", {},
     {{10, "[look]", "\t\x01", "Tab x"}}, {accept_index}},
    {"extended key of code 255 taken by a longer sequence",
     "[widen] = \"\\377\\377\" = \"x\"\n[extend] = \"\\377\\377\\001\" = \"y\"\n", {},
     {{1, "[widen]", std::nullopt, "(none)"}, {2, "[extend]", "\xff\xff\x01", "y"}}},
    {"refused line takes nothing", "[widen] = \"\\001a\" = \"A\"\n[extend] = \"\\001a\" = \"\t\"\n",
     {"2: 6513"}, {{1, "[widen]", "\x01" "a", "A"}}},
    {"definitions before a bad line stay",
     "[widen] = \"\\001a\" = \"A\"\n\x01\x02garbage\n[extend] = \"\\001b\" = \"B\"\n", {"2: 6505"},
     {{1, "[widen]", "\x01" "a", "A"}, {2, "[extend]", "\x01" "b", "B"}}},
};

// EXPECT rather than ASSERT lets every row run even after one fails, and the title names the
// failing row. builtin_count must stay at 28 whatever the file holds.
TEST_F(KeyFileReader, Lines) {
    for (const ReaderCase& c : reader_cases) {
        std::string err = read(c.file);
        EXPECT_EQ(err, errors(c.errors)) << c.title;
        EXPECT_EQ(key_file_error_count, int(c.errors.size())) << c.title;
        EXPECT_EQ(builtin_count, 28) << c.title;
        EXPECT_EQ(added_definitions(), c.added) << c.title;
        EXPECT_EQ(cleared_builtins(), c.cleared) << c.title;
    }
}

// Files made on DOS read exactly as the same files with LF line ends.
TEST_F(KeyFileReader, CrLfFilesReadAsLfFiles) {
    // Each row is read again with LF replaced by CR LF, and must give the same errors, line
    // numbers and entries. The error count is not checked again here.
    for (const ReaderCase& c : reader_cases) {
        std::string dos;
        // The replacement also reaches inside quoted text. In the row where a backslash continues
        // the sequence, the expected keys are still "\x01\n\x02", so a CR LF there must be read as
        // a single LF.
        for (char ch : c.file) dos += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        std::string err = read(dos);
        EXPECT_EQ(err, errors(c.errors)) << c.title;
        EXPECT_EQ(added_definitions(), c.added) << c.title;
        EXPECT_EQ(cleared_builtins(), c.cleared) << c.title;
    }
    // A CR that is not followed by a LF is an ordinary byte of the sequence.
    EXPECT_EQ(read("[ignore] = \"\x01\r\" = \"x\"\r\n[ignore] = \"\x02\r\r\" = \"y\"\r\r\n"), "");
    EXPECT_EQ(added_definitions(), (std::vector<Added>{{255, "[ignore]", "\x01\r", "x"},
                                                       {255, "[ignore]", "\x02\r\r", "y"}}));
}

// A line that clashes with several bindings takes them away in table order,
// the built-in one first; a binding that starts with another key stays.
TEST_F(KeyFileReader, OneLineTakesBindingsAwayInTableOrder) {
    // Escape alone is a prefix of Esc a ([widen]), of Esc b ([first]) and of the built-in Esc Esc
    // ([exit], code 27). The fourth line therefore takes all three away: the built-in first, then
    // the appended ones in table order, which gives 27, 1, 3. [record] keeps \001a because it
    // starts with another key.
    EXPECT_EQ(read("[widen] = \"\\033a\" = \"A\"\n[record] = \"\\001a\" = \"B\"\n"
                   "[first] = \"\\033b\" = \"C\"\n[extend] = \"\\033\" = \"Esc\"\n"),
              "");
    EXPECT_EQ(changed_operations, (std::vector<int16_t>{27, 1, 3}));
    EXPECT_EQ(added_definitions(), (std::vector<Added>{{1, "[widen]", std::nullopt, "(none)"},
                                                       {24, "[record]", "\x01" "a", "B"},
                                                       {3, "[first]", std::nullopt, "(none)"},
                                                       {2, "[extend]", esc, "Esc"}}));
    EXPECT_EQ(cleared_builtins(), std::vector<int>{exit_index});
    // The four appended entries sit at indexes 28 to 31, and [extend], the line that removed
    // [exit], is at 31.
    EXPECT_EQ(builtin_removal(exit_index).position, 31);
}

TEST_F(KeyFileReader, LengthLimitsOfKeySequenceAndRepresentation) {
    // "\\001" is one byte after the escape, so keys_256 reads as 256 bytes, which is accepted. One
    // more byte, whether a literal 'k' or the escape \033, is refused. A representation of 256
    // bytes is accepted and one of 257 is refused.
    const std::string keys_256 = "\\001" + std::string(255, 'k');
    const std::string repr_256(256, 'r');
    EXPECT_EQ(read("[widen] = \"" + keys_256 + "\" = \"x\"\n"), "");
    ASSERT_EQ(added_definitions().size(), 1u);
    EXPECT_EQ(added_definitions()[0].keys->size(), 256u);

    EXPECT_EQ(read("[widen] = \"" + keys_256 + "k\" = \"x\"\n"), errors({"1: 6510"}));
    EXPECT_EQ(read("[widen] = \"" + keys_256 + "\\033\" = \"x\"\n"), errors({"1: 6510"}));

    EXPECT_EQ(read("[widen] = \"\\001\" = \"" + repr_256 + "\"\n"), "");
    EXPECT_EQ(added_definitions()[0].representation, repr_256);
    EXPECT_EQ(read("[widen] = \"\\001\" = \"" + repr_256 + "r\"\n"), errors({"1: 6514"}));
}

TEST_F(KeyFileReader, TerminalStringsAreReplacedInPlace) {
    // [term_init] is read as [term-init], and the next line replaces it. The entries stay at
    // indexes 26 and 27, and definition_count stays at 28, so no entry is appended. An empty key
    // sequence is accepted here, where the "empty key sequence" row for [widen] is refused.
    std::string err = read(
        "[term_init] = \"\\033[0m\" = \"reset\"\n"
        "[term-init] = \"abc\" = \"letters\"\n"
        "[term-done] = \"\" = \"\"\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(definition_count, 28);
    const KeyDefinition& init = definitions[26];
    EXPECT_EQ(init.code, code_term_init);
    EXPECT_STREQ(init.name, "[term-init]");
    EXPECT_EQ(init.keys, "abc");
    EXPECT_EQ(init.representation, "letters");
    EXPECT_EQ(definitions[27].keys, "");
    EXPECT_EQ(definitions[27].representation, "");
}

// A refused line changes nothing: the binding it would have taken away stays.
TEST_F(KeyFileReader, FullTableRefusesDefinitionsButNotTerminalStrings) {
    std::string file;
    // room is the number of free entries after the 28 built-ins. The loop writes room + 2 lines
    // whose suffixes come from i / 26 and i % 26, so i = 0 gives "aa" and i = 27 gives "bb". The
    // first room lines fill the table; the next two are refused.
    const int room = definition_capacity - 28;
    for (int i = 0; i < room + 2; ++i) {
        const char pair[] = {char('a' + i / 26), char('a' + i % 26), 0};
        file += "[ignore] = \"\\001" + std::string(pair) + "\" = \"x\"\n";
    }
    file += "[widen] = \"\\001aa\" = \"again\"\n";  // refused: line 1's binding stays
    file += "[term-done] = \"\\033c\" = \"bye\"\n";
    std::string err = read(file);
    const int first_refused = room + 1;
    EXPECT_EQ(err, errors({std::to_string(first_refused) + ": 6504",
                           std::to_string(first_refused + 1) + ": 6504",
                           std::to_string(first_refused + 2) + ": 6504"}));
    EXPECT_EQ(definition_count, definition_capacity);
    EXPECT_EQ(definitions[28].keys, "\001aa");
    EXPECT_EQ(definitions[27].keys, "\x1b" "c");
}

// Nothing there, or nothing a file: passed over. A file that cannot be read
// is named with the reason, and no binding changes.
TEST_F(KeyFileReader, FileThatCannotBeReadAddsNothing) {
    // chmod to 0 takes away every permission. The access check leaves out the unreadable case when
    // the process can still read the file anyway. The empty path, the absent file and the
    // directory must all print nothing.
    std::string unreadable = dir.write("unreadable.key", "[widen] = \"\\001\" = \"x\"\n");
    chmod(unreadable.c_str(), 0);
    std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {dir.at("absent.key"), ""}, {dir.make_dir("directory.key"), ""}};
    if (access(unreadable.c_str(), R_OK) != 0)  // not for root
        cases.push_back({unreadable, "*** Cannot read " + unreadable + ": Permission denied\n"});
    for (const auto& [file, said] : cases) {
        EXPECT_EQ(read_path(file), said) << file;
        // key_file_reading.error is expected to be nonzero exactly when a message was printed.
        EXPECT_EQ(key_file_reading.error != 0, !said.empty()) << file;
        EXPECT_EQ(key_file_error_count, 0) << file;
        EXPECT_EQ(definition_count, 28) << file;
        EXPECT_EQ(cleared_builtins(), std::vector<int>{}) << file;
    }
}

TEST_F(KeyFileReader, HugeLinesAreSkippedOrReportedOnce) {
    const std::string huge(10 * 1024 * 1024, 'z');
    std::string err = read("#" + huge + "\n" + "[widen] = \"\\001" + huge + "\" = \"x\"\n" +
                           "[widen] = \"\\033w\" = \"" + huge + "\"\n" + "[extend] = \"\\001\" = \"ok\"");
    EXPECT_EQ(err, errors({"2: 6510", "3: 6514"}));
    EXPECT_EQ(added_definitions(), (std::vector<Added>{{2, "[extend]", "\x01", "ok"}}));
}

// Without a messages file every text is its number, with the notice once.
TEST_F(KeyFileReader, ErrorLinesWithoutMessagesFile) {
    // The messages path points at a file that does not exist, and reset_messages_file makes the
    // reader look again. Each text then prints as " (message N) ", and the notice appears once,
    // before the header.
    file_locations.messages_path = dir.at("no-such.msg");
    reset_messages_file();
    std::string err = read("x\n[widen] = \"a\" = \"a\"\n");
    EXPECT_EQ(err, "*** Cannot find or read messages file; using numbers\n (message 6500) \n" + path +
                       " (1):  (message 6505) \n" + path + " (2):  (message 6501) \n");
}

// A removal record takes its built-in binding away and no entry; once that
// binding is gone, the same line binds the keys to [ignore] like any other.
TEST_F(KeyFileReader, ReadIgnoreOfBuiltinBindingStillInForceRecordsItsRemoval) {
    std::string err = read(
        "[ignore] = \"\\377;\" = \"F1\"\n"        // the built-in [widen] binding: a record
        "[ignore] = \"\\377<\" = \"f2\"\n"        // F2 with another representation
        "[ignore] = \"\\033i\" = \"Esc i\"\n"     // no built-in binding
        "[widen] = \"\\377=\" = \"F3\"\n"         // F3 for another operation
        "[ignore] = \"\\377;\" = \"F1\"\n");      // F1 again, now gone: a binding
    EXPECT_EQ(err, "");
    EXPECT_EQ(added_definitions(), (std::vector<Added>{{255, "[ignore]", "\xff<", "f2"},
                                                        {255, "[ignore]", "\033i", "Esc i"},
                                                        {1, "[widen]", "\xff=", "F3"},
                                                        {255, "[ignore]", "\xff;", "F1"}}));
    EXPECT_EQ(cleared_builtins(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(builtin_removal(1).position, 28);
    EXPECT_EQ(builtin_removal(3).position, 30);
}

TEST_F(KeyFileReader, MatchesDefaultComparesWithTheBindingsBeforeReading) {
    // After this read, F1 belongs to [extend], yet {1, [widen], F1} still matches. A match needs
    // the same keys and exactly the same representation: "f1" fails, and so does a missing
    // representation. Empty or missing keys never match, and neither does code -1.
    read("[extend] = \"\\377;\" = \"F1\"\n");  // takes F1 away from [widen]
    struct Case {
        KeyDefinition definition;
        bool matches;
    };
    const Case cases[] = {
        {{1, "[widen]", f1, "F1"}, true},
        {{2, "[extend]", f1, "F1"}, false},
        {{255, "[ignore]", f1, "F1"}, true},
        {{29, "[ignore]", f1, "F1"}, true},
        {{1, "[widen]", f1, "f1"}, false},
        {{1, "[widen]", f1, std::nullopt}, false},
        {{27, "[exit]", esc + esc, "Esc Esc"}, true},
        {{1, "[widen]", "", "F1"}, false},
        {{1, "[widen]", std::nullopt, "F1"}, false},
        {{-1, "[term-init]", f1, "F1"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matches_default(c.definition), c.matches)
            << c.definition.code << " " << ::testing::PrintToString(c.definition.keys) << " "
            << c.definition.representation.value_or("(none)");
}

// Random files, biased towards the characters of the grammar: the reader
// never faults, keeps its limits, and reports each error as one line.
TEST_F(KeyFileReader, RandomFilesNeverFault) {
    // A fixed seed makes any failing round repeat exactly, and the round number is printed with
    // the failure.
    std::mt19937 random(20240611);
    const std::string pieces[] = {"[widen]", "[ignore]", "[term-init]", "[exit]", "=", "\"", "\\",
                                  "\\0", "\\377", "\n", "\r\n", "\r", " ", "\t", "#", "[", "]",
                                  "_", "a", "\x03", "\x1b", std::string(1, '\0'), "\xff"};
    for (int round = 0; round < 3000; ++round) {
        std::string file;
        // A file has up to 399 picks. About a third of them are random bytes; the rest come from
        // pieces.
        const int length = int(random() % 400);
        for (int i = 0; i < length; ++i) {
            if (random() % 3 == 0) file += char(random() % 256);
            else file += pieces[random() % std::size(pieces)];
        }
        std::string err = read(file);
        ASSERT_GE(definition_count, 28);
        ASSERT_LE(definition_count, definition_capacity);
        int reported = 0;
        // Counts occurrences of path + " (" in the captured text. Each reported error line starts
        // with it, so the count must equal key_file_error_count if every error is reported as
        // exactly one line.
        for (std::size_t at = err.find(path + " ("); at != std::string::npos;
             at = err.find(path + " (", at + 1))
            ++reported;
        ASSERT_EQ(reported, key_file_error_count) << round;
        // Every appended entry that still has keys must obey the rules the table rows test one by
        // one: it is not empty, contains no zero byte and no 0x03 byte, and does not start with a
        // printable byte from 0x20 to 0x7e.
        for (const Added& a : added_definitions()) {
            if (!a.keys) continue;
            ASSERT_FALSE(a.keys->empty());
            ASSERT_EQ(a.keys->find('\0'), std::string::npos);
            ASSERT_EQ(a.keys->find('\x03'), std::string::npos);
            ASSERT_FALSE(a.keys->front() >= 0x20 && a.keys->front() <= 0x7e);
        }
    }
}

}  // namespace
}  // namespace vux
