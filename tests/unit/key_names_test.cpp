/*
 * Unit tests for key naming and whole-key checks. key_name turns a single byte, or the 0xFF prefix
 * plus a scan code, into a display name. sequence_representation joins those names with spaces.
 * holds_interrupt_key, starts_with_character and keys_clash must split a sequence into whole keys
 * first, so a scan code that follows the prefix is never read as a plain byte. sequence_form shows
 * which kinds of Key read can enter a sequence at all.
 */
#include <gtest/gtest.h>

#include <string>

#include "bindings/bindings.h"
#include "terminal/terminal.h"

namespace vux {
namespace {

// One table row: a byte or scan code value and the exact name key_name must give it; the
// PlainBytes and ScanCodesAfterThePrefix tests both use this type.
struct NameCase {
    int byte;
    const char* name;
};

TEST(KeyName, PlainBytes) {
    const NameCase cases[] = {
        {1, "Ctrl-A"},   {3, "Ctrl-C"},       {7, "Ctrl-G"},     {8, "Backspace"},
        {9, "Tab"},      {10, "Linefeed"},    {13, "Return"},    {27, "Esc"},
        {0x1C, "Ctrl-\\"}, {0x1F, "Ctrl-_"},  {32, "Space"},     {33, "!"},
        {59, ";"},       {126, "~"},          {127, "Ctrl-Backsp"}, {128, "\\200"},
        {0xE9, "\\351"}, {254, "\\376"},      {255, "\\377"},  // a prefix with no scan code
    };
    // Each byte is tested as a one-character string; streaming c.byte into the failure message
    // shows which row failed.
    for (const NameCase& c : cases) EXPECT_EQ(key_name(std::string(1, char(c.byte))), c.name) << c.byte;
}

// Builds the two-byte form of an extended key, the 0xFF prefix then the scan code; for example
// extended(59) is "\xff\x3b", which must be named F1.
std::string extended(int code) { return std::string{char(0xFF), char(code)}; }

TEST(KeyName, ScanCodesAfterThePrefix) {
    const NameCase cases[] = {
        {1, "Alt-Esc"},     {2, "Ext-\\002"},  {3, "Null"},       {14, "Alt-Backsp"},
        {15, "BACKTAB"},    {16, "Alt-Q"},     {25, "Alt-P"},     {26, "Alt-["},
        {27, "Alt-]"},      {28, "Alt-Return"}, {29, "Ext-\\035"}, {30, "Alt-A"},
        {38, "Alt-L"},      {39, "Alt-;"},     {40, "Alt-'"},     {41, "Alt-`"},
        {42, "Ext-\\052"}, {43, "Alt-\\"},    {44, "Alt-Z"},     {50, "Alt-M"},
        {51, "Alt-,"},      {52, "Alt-."},     {53, "Alt-/"},     {54, "Ext-\\066"},
        {55, "Alt-Pad*"},   {59, "F1"},        {68, "F10"},       {71, "Home"},
        {72, "^"},          {73, "PgUp"},      {74, "Alt-Pad-"},  {75, "<-"},
        {76, "Ext-\\114"}, {77, "->"},        {78, "Alt-Pad+"},  {79, "End"},
        {80, "v"},          {81, "PgDn"},      {82, "Ins"},       {83, "Del"},
        {84, "Shift-F1"},   {93, "Shift-F10"}, {94, "Ctrl-F1"},   {103, "Ctrl-F10"},
        {104, "Alt-F1"},    {113, "Alt-F10"},  {114, "Ctrl-PrtSc"}, {115, "Ctrl-<-"},
        {116, "Ctrl-->"},   {117, "Ctrl-End"}, {118, "Ctrl-PgDn"}, {119, "Ctrl-Home"},
        {120, "Alt-1"},     {129, "Alt-0"},    {130, "Alt--"},    {131, "Alt-="},
        {132, "Ctrl-PgUp"}, {133, "F11"},      {134, "F12"},      {135, "Shift-F11"},
        {136, "Shift-F12"}, {137, "Ctrl-F11"}, {138, "Ctrl-F12"}, {139, "Alt-F11"},
        {140, "Alt-F12"},   {141, "Ctrl-Up"},  {142, "Ctrl-Pad-"}, {143, "Ctrl-Pad5"},
        {144, "Ctrl-Pad+"}, {145, "Ctrl-Down"}, {146, "Ctrl-Ins"}, {147, "Ctrl-Del"},
        {148, "Ctrl-Tab"},  {149, "Ctrl-Pad/"}, {150, "Ctrl-Pad*"}, {151, "Alt-Home"},
        {152, "Alt-Up"},    {153, "Alt-PgUp"}, {154, "Ext-\\232"}, {155, "Alt-Left"},
        {156, "Ext-\\234"}, {157, "Alt-Right"}, {158, "Ext-\\236"}, {159, "Alt-End"},
        {160, "Alt-Down"},  {161, "Alt-PgDn"}, {162, "Alt-Ins"},  {163, "Alt-Del"},
        {164, "Alt-Pad/"},  {165, "Alt-Tab"},  {166, "Alt-PadEnter"}, {167, "Ext-\\247"},
        {255, "Ext-\\377"}, {0, "Ext-\\000"},
    };
    // Scan codes that have no name must come out as "Ext-" plus the code in three-digit octal, for
    // example 154 gives Ext-\232 and 0 gives Ext-\000.
    for (const NameCase& c : cases) EXPECT_EQ(key_name(extended(c.byte)), c.name) << c.byte;
}

// Counts every scan code from 0 to 255 whose name is a real name rather than the Ext- fallback, so
// adding or dropping a name anywhere makes this fail.
TEST(KeyName, ExactlyOneHundredFortyThreeExtendedNames) {
    int named = 0;
    for (int code = 0; code < 256; ++code)
        if (std::string(key_name(extended(code))).rfind("Ext-", 0) != 0) ++named;
    EXPECT_EQ(named, 143);
}

struct RepresentationCase {
    std::string keys;
    std::string representation;
};

TEST(SequenceRepresentation, NamesJoinedBySpaces) {
    const RepresentationCase cases[] = {
        {"\xff\x3b", "F1"},
        {"\x1b\x1b", "Esc Esc"},
        {"\x1b\xff\x3b", "Esc F1"},
        {"\x18", "Ctrl-X"},
        {"ab", "a b"},
        {"a ", "a Space"},
        {interrupt_character, "Ctrl-C"},
        {"\xff\x03\x03", "Null Ctrl-C"},  // the scan code 3 is no Ctrl-C
        {"\xff\xff\xff", "Ext-\\377 \\377"},  // a prefix with nothing after it stands alone
        {"a\xff", "a \\377"},
        {"\xc3\xa9", "\\303 \\251"},  // a UTF-8 character: its bytes, in ASCII
        {"", ""},
    };
    // The empty sequence must give the empty string, not a lone separator.
    for (const RepresentationCase& c : cases) EXPECT_EQ(sequence_representation(c.keys), c.representation);
}

// Every check goes key by key: a scan code is never taken for a byte.
TEST(WholeKeys, ChecksTakeScanCodesWithTheirPrefix) {
    struct Case {
        std::string keys;
        bool interrupt, character_first;
    };
    // The literal "\xff" "a" is split in two because "\xffa" would make the a part of the hex
    // escape; "\xff\xff\x03" is an extended key with scan code 255 followed by a plain Ctrl-C, so
    // it holds an interrupt.
    const Case cases[] = {
        {"\x03", true, false},         {"\xff\x03", false, false},   {"\x1b\xff\x03", false, false},
        {"\xff\x03\x03", true, false}, {"a", false, true},         {"\xff" "a", false, false},
        {"\xff\xff\x03", true, false}, {"\xff", false, false},   {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(holds_interrupt_key(c.keys), c.interrupt) << sequence_representation(c.keys);
        EXPECT_EQ(starts_with_character(c.keys), c.character_first) << sequence_representation(c.keys);
    }
}

TEST(WholeKeys, PrefixRuleComparesWholeKeys) {
    struct Case {
        std::string a, b;
        bool clash;
    };
    // A clash means one sequence equals, or is a whole-key prefix of, the other; "\x1b\xff" ends
    // in a lone prefix, which does not match the F1 key in "\x1b\xff\x3b".
    const Case cases[] = {
        {"\x1b", "\x1b\x1b", true},      {"\xff\x3b", "\xff\x3b\x1b", true},
        {"\xff\x3b", "\xff\x3c", false}, {"\x1b\xff", "\x1b\xff\x3b", false},  // a lone prefix is no F1
        {"\xff\x03", "\x03", false},     {"abc", "abc", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keys_clash(c.a, c.b), c.clash) << sequence_representation(c.a);
        // Each case is checked in both argument orders, so keys_clash must not depend on which
        // sequence comes first.
        EXPECT_EQ(keys_clash(c.b, c.a), c.clash);
    }
}

// Where a key read becomes part of a sequence: an extended key as the prefix
// and its scan code, and nothing for what no sequence can hold.
TEST(RawKeys, SequenceFormAndInterruptCharacter) {
    // Each Key is built from its kind, its code and the bytes that were read; for an extended key
    // the sequence form is rebuilt from the code, so the read byte '\0' becomes the 0xFF prefix.
    const std::pair<Key, std::string> cases[] = {
        {{KeyKind::byte, 13, "\r"}, "\r"},
        {{KeyKind::extended, 3, std::string(1, '\0')}, "\xff\x03"},
        {{KeyKind::character, 0, "\xc3\xa9"}, "\xc3\xa9"},
        {{KeyKind::no_pc_code, 0, "\033[59;5u"}, ""},
        {{KeyKind::prefix_byte, 0, "\xff"}, ""},
        {{KeyKind::resized, 0, ""}, ""},
    };
    for (const auto& [key, form] : cases) EXPECT_EQ(sequence_form(key), form) << key.bytes;
    EXPECT_TRUE(is_interrupt_character(3));
    // A code of 0x103 must also count as the interrupt character, while 4 must not.
    EXPECT_TRUE(is_interrupt_character(0x103));
    EXPECT_FALSE(is_interrupt_character(4));
}

}  // namespace
}  // namespace vux
