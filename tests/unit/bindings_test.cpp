/*
 * Tests the shared global definitions table: the built-in entries, exact name lookup, the search
 * for the last entry with a code, the prefix rule that clears conflicting bindings, terminal
 * strings replaced in place, refusal when the table is full, and marking an operation as listed.
 * Every test changes that global state, so the fixture resets it before and after each one.
 */
#include <gtest/gtest.h>

#include <string>

#include "bindings/bindings.h"
#include "screen/screen.h"

namespace vux {
namespace {

class Bindings : public ::testing::Test {
protected:
    void SetUp() override { reset_binding_tables(); }
    void TearDown() override { reset_binding_tables(); }
};

// Shorthand for the indices used below: 1 is [widen] on F1, 24 is Esc Esc, 26 and 27 are the
// terminal init and done strings.
const KeyDefinition& def(int i) { return definitions[i]; }

TEST_F(Bindings, BuiltInTable) {
    EXPECT_EQ(definition_count, 28);
    EXPECT_EQ(builtin_count, 28);
    EXPECT_EQ(count_builtin_definitions(), 28);
    EXPECT_STREQ(def(1).name, "[widen]");
    EXPECT_EQ(*def(1).keys, "\xff\x3b");
    EXPECT_EQ(*def(1).representation, "F1");
    EXPECT_EQ(*def(24).keys, "\x1b\x1b");
    // Entry 0 is built in with no key sequence at all.
    EXPECT_FALSE(def(0).keys.has_value());
    EXPECT_EQ(def(26).code, code_term_init);
    EXPECT_EQ(def(27).code, code_term_done);
}

// Matching is exact: the brackets, letter case and any trailing space all count.
TEST_F(Bindings, FindOperationIsExact) {
    ASSERT_NE(find_operation("[widen]"), nullptr);
    EXPECT_EQ(find_operation("[widen]")->code, 1);
    EXPECT_STREQ(find_operation("[term-done]")->description,
                 "string to be sent to the screen upon exit");
    EXPECT_EQ(find_operation("widen"), nullptr);
    EXPECT_EQ(find_operation("[Widen]"), nullptr);
    EXPECT_EQ(find_operation("[widen] "), nullptr);
    ASSERT_NE(find_operation("[suspend]"), nullptr);
    EXPECT_EQ(find_operation("[suspend]")->listed, 0);
}

TEST_F(Bindings, LastDefinitionWithCode) {
    EXPECT_EQ(last_definition_with_code(17), nullptr);
    // Entry 26 has code -1, so it is the entry found. Once a second [widen] binding is appended at
    // index 28, code 1 finds that one rather than built-in entry 1.
    EXPECT_EQ(last_definition_with_code(-1), &definitions[26]);
    define_binding(1, "[widen]", "\xff\x41", std::string("F7"));
    EXPECT_EQ(last_definition_with_code(1), &definitions[28]);
}

struct ConflictCase {
    const char* existing;
    const char* added;
    bool conflicts;
};

// Two sequences conflict when either is a prefix of the other, and equal sequences count as
// prefixes of each other.
TEST_F(Bindings, PrefixConflictTable) {
    const ConflictCase cases[] = {
        {"\xff\x3b", "\xff\x3b\xff\x3c", true},  // existing is a prefix of the new one
        {"\x1b\x1b", "\x1b", true},              // the new one is a prefix of the existing one
        {"\xff\x3b", "\xff\x3b", true},          // equal
        {"\xff\x3b", "\xff\x3c", false},
        {"\x1b\x1b", "\x1b\x5b", false},
        {"", "\x01", true},                      // an empty sequence is a prefix of anything
        {"\x01\x02", "\x02\x01", false},
    };
    for (const ConflictCase& c : cases) {
        reset_binding_tables();
        // Slot 1 is overwritten directly so that each case starts from a single known binding.
        definitions[1] = {1, "[widen]", std::string(c.existing), std::string("F1")};
        remove_conflicting_definitions(5, c.added);
        // A conflict clears both the keys and the representation but keeps the entry itself.
        EXPECT_EQ(!definitions[1].keys.has_value(), c.conflicts)
            << "existing " << ::testing::PrintToString(std::string(c.existing));
        EXPECT_EQ(!definitions[1].representation.has_value(), c.conflicts);
    }
}

// The new binding is appended at 28. [widen] keeps its slot and name and only loses its sequence.
TEST_F(Bindings, BindingTakesSequenceAwayAndKeepsThePlace) {
    define_binding(5, "[previous]", "\xff\x3b\xff\x3c", std::string("F1 F2"));
    EXPECT_STREQ(def(1).name, "[widen]");
    EXPECT_FALSE(def(1).keys.has_value());
    EXPECT_FALSE(def(1).representation.has_value());
    EXPECT_EQ(definition_count, 29);
    EXPECT_EQ(def(28).code, 5);
    EXPECT_EQ(*def(28).keys, "\xff\x3b\xff\x3c");

    define_binding(27, "[exit]", "\x1b", std::string("Esc"));  // takes Esc Esc from [exit]
    EXPECT_FALSE(def(24).keys.has_value());

    // Repeating the same definition clears the copy appended at 29 and appends again at 30, so the
    // count goes 29, 30, 31.
    define_binding(27, "[exit]", "\x1b", std::string("Esc"));  // same again: a new entry
    EXPECT_EQ(definition_count, 31);
    EXPECT_FALSE(def(29).keys.has_value());
    EXPECT_EQ(*def(30).keys, "\x1b");
}

// Both definitions rewrite slot 26 and the count stays at 28. Terminal strings neither clear key
// bindings nor are cleared by them.
TEST_F(Bindings, TerminalStringsAreReplacedInPlaceAndNeverConflict) {
    define_binding(code_term_init, "[term-init]", "\x1b[44m", std::string("one"));
    define_binding(code_term_init, "[term-init]", "\xff\x3b", std::string("two"));
    EXPECT_EQ(definition_count, 28);
    EXPECT_EQ(*def(26).keys, "\xff\x3b");
    EXPECT_EQ(*def(26).representation, "two");
    EXPECT_EQ(*def(1).keys, "\xff\x3b") << "a terminal string takes no binding away";

    define_binding(1, "[widen]", "\xff", std::string("x"));
    EXPECT_EQ(*def(26).keys, "\xff\x3b") << "a binding never clears a terminal string";
    // [ignore] on F2 clears F2 from slot 2, just like any other binding would.
    define_binding(code_ignore, "[ignore]", "\xff\x3c", std::string("F2"));
    EXPECT_FALSE(def(2).keys.has_value()) << "[ignore] takes part in the conflict rule";
}

// Each filler gets a different second byte, so no filler clears an earlier one. Once the table is
// full, both further definitions are refused before any clearing happens.
TEST_F(Bindings, FullTableRefusesAndChangesNothing) {
    set_screen_size(24, 80);
    while (definition_count < definition_capacity) {
        std::string keys = {'\x01', char(definition_count)};
        define_binding(3, "[first]", keys, std::string("k"));
    }
    const auto before = definitions;
    define_binding(1, "[widen]", "\xff\x3b", std::string("F1"));  // would clear [widen]
    define_binding(1, "[widen]", "\x01", std::string("x"));       // would clear the rest
    EXPECT_EQ(definition_count, definition_capacity);
    for (int i = 0; i < definition_capacity; ++i) {
        EXPECT_EQ(definitions[i].keys, before[i].keys) << i;
        EXPECT_EQ(definitions[i].representation, before[i].representation) << i;
    }
}

// The entry keeps the very pointer it was given, so the comparison is by address, not by text.
TEST_F(Bindings, MarkListedAsTakesTheGivenName) {
    static const char name[] = "[widen]";
    mark_operation_listed_as(1, name);
    EXPECT_EQ(find_operation("[widen]")->listed, 1);
    EXPECT_EQ(find_operation("[widen]")->name, name);
    mark_operation_listed_as(0, "");  // an empty slot matches nothing
    EXPECT_EQ(find_operation("[suspend]")->listed, 0);
}

}  // namespace
}  // namespace vux
