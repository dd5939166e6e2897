// The definition dialogue: capturing the keys of a new binding, its checks,
// and the representation asked for the terminal strings.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>

#include "bindings/bindings.h"
#include "dialogue/dialogue.h"
#include "screen/screen.h"
#include "support/screen_session.h"

namespace vux {
namespace {

using namespace std::string_literals;

// Expected when check_key_sequence refuses a sequence whose first key is printable; the message
// quotes that first key, and every printable case below begins with 'a'.
constexpr const char* printable_refusal =
    "*** You are not allowed to start a definition with 'a' since that would make that "
    "character unavailable.";
// Expected when byte 3 stands as a key anywhere in the sequence; a 3 that follows the 0xff
// extended-key marker is a scan code instead and is not refused.
constexpr const char* interrupt_refusal = "*** You cannot include your interrupt character.";

// Dereferences find_operation's answer unchecked, so it is only called with bracketed names the
// tests expect to be defined.
const Operation& operation(const char* name) { return *find_operation(name); }

class Dialogue : public ::testing::Test {
protected:
    // Each test starts from the same binding tables and the same 15-row window at the top;
    // message_line and the prompt checks read rows 16 to 23 of the 24-row screen.
    Dialogue() {
        reset_binding_tables();
        layout.window_height = 15;
        place_window(0);
    }
    // Resets again so bindings a test changes, such as through remove_widen_bindings, do not reach
    // the next test run in the same process.
    ~Dialogue() override {
        reset_binding_tables();
    }

    // The message line as one text, wrapped rows joined again.
    std::string message_line() {
        std::string text = screen.rows_text(16, 23);
        // On a blank area find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text
        // is erased and the result is "", which the accepted Check cases expect.
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }

    // 24 rows of 80 columns; keystrokes given to type() are what the dialogue functions then read
    // as input.
    test::ScreenSession screen{24, 80};
};

// ---- Capture ----------------------------------------------------------------------------

struct CaptureCase {
    const char* name;
    // Bytes as typed, where an extended key arrives as 0x00 and its scan code.
    std::string typed;
    // Stored form, where the extended key becomes 0xff and its scan code: typed 0x00 0x3b is kept
    // as "\xff\x3b" and shown as F1.
    std::string keys;
    // Key names joined by single blanks, or "" when nothing was captured.
    std::string representation;
};

class Capture : public Dialogue, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(Capture, KeysAndRepresentation) {
    const CaptureCase& c = GetParam();
    screen.type(c.typed);
    const CapturedSequence captured = capture_key_sequence(operation("[widen]"));
    EXPECT_EQ(captured.keys, c.keys);
    EXPECT_EQ(captured.representation, c.representation);
    EXPECT_EQ(screen.row(16), "Press new key(s) for [widen] (Widen focus)");
}

// Return ends the capture unless quoting is open, and only a quote typed as the first key opens
// it; the same quote must close it. End of input ends a capture quoted or not, and a trailing 0x00
// with no scan code after it is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, Capture,
    ::testing::Values(
        CaptureCase{"ReturnAtOnce", "\r", "", ""},
        CaptureCase{"FunctionKey", "\x00\x3b\r"s, "\xff\x3b", "F1"},
        CaptureCase{"EscEsc", "\x1b\x1b\r", "\x1b\x1b", "Esc Esc"},
        CaptureCase{"QuotedReturn", "\"\r\"\r", "\r", "Return"},
        // A double quote does not close single quoting.
        CaptureCase{"OnlyTheSameQuoteCloses", "'\r\"\r'\r", "\r\"\r", "Return \" Return"},
        CaptureCase{"QuotesAroundNothing", "\"\"\r", "", ""},
        CaptureCase{"QuoteLaterIsAKey", "\x1b\"\r", "\x1b\"", "Esc \""},
        CaptureCase{"EndOfInputEndsUnquoted", "\x18\x00\x3b"s, "\x18\xff\x3b", "Ctrl-X F1"},
        CaptureCase{"EndOfInputEndsQuoted", "'\x1b\r", "\x1b\r", "Esc Return"},
        CaptureCase{"BarePrefixAtTheEnd", "\x1b\x00"s, "\x1b", "Esc"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dialogue, CaptureEchoesEachNameWithABlank) {
    screen.type("\"\r\x00\x3b\"\r"s);
    const CapturedSequence captured = capture_key_sequence(operation("[newline]"));
    EXPECT_EQ(captured.keys, "\r\xff\x3b");
    EXPECT_EQ(captured.representation, "Return F1");
    EXPECT_EQ(screen.row(16), "Press new key(s) for [newline] (New line, or decrease indent)");
    // The echo also shows the quote keys, and each name is followed by one blank: columns 0 to 13
    // hold "\" Return F1 \" ".
    EXPECT_EQ(screen.cells(17, 0, 14), "\" Return F1 \" ");
}

// A long capture wraps between names, never inside one.
TEST_F(Dialogue, CaptureBreaksRowsBetweenNames) {
    std::string typed;
    // 40 pairs give 80 names, about 300 characters, which takes several 80-column rows of echo.
    for (int i = 0; i < 40; ++i) typed += "\x00\x3f\x00\x47"s;  // F5 Home
    screen.type(typed + "\r");
    capture_key_sequence(operation("[widen]"));
    for (int row = 17; row <= 21; ++row) {
        std::istringstream names(screen.row(row));
        // Each word on the echo rows must be a whole name; a name cut at a row's end would show up
        // here as a fragment such as "Ho".
        for (std::string name; names >> name;) EXPECT_TRUE(name == "F5" || name == "Home") << screen.row(row);
    }
}

// ---- Checks and repetition -----------------------------------------------------------------

struct CheckCase {
    const char* name;
    std::string keys;
    const char* refusal;  // nullptr: accepted
};

class Check : public Dialogue, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(Check, RefusalAndItsReason) {
    const CheckCase& c = GetParam();
    // check_key_sequence returns true when it refuses, so the expected value is whether the case
    // names a refusal.
    EXPECT_EQ(check_key_sequence(c.keys), c.refusal != nullptr);
    EXPECT_EQ(message_line(), c.refusal ? c.refusal : "");
}

// ExtendedKey and NullKeyIsNoInterrupt pass because the byte after 0xff is read as a scan code; in
// InterruptAfterNull the second 3 stands alone and is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, Check,
    ::testing::Values(CheckCase{"Empty", "", nullptr}, CheckCase{"ControlFirst", "\x01" "a", nullptr},
                      CheckCase{"CtrlBackspFirst", "\x7f", nullptr},
                      CheckCase{"HighByteFirst", "\xe9", nullptr},
                      CheckCase{"ExtendedKey", "\xff\x3b", nullptr},
                      CheckCase{"PrintableFirst", "ab", printable_refusal},
                      CheckCase{"InterruptLater", "\x1b\x03", interrupt_refusal},
                      CheckCase{"NullKeyIsNoInterrupt", "\xff\x03", nullptr},
                      CheckCase{"InterruptAfterNull", "\xff\x03\x03", interrupt_refusal}),
    [](const auto& info) { return std::string(info.param.name); });

struct RepeatCase {
    const char* name;
    const char* operation;
    std::string typed;
    std::string keys;     // what get_key_sequence finally gives
    const char* refusal;  // the message shown before, if any
};

class Repeat : public Dialogue, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(Repeat, CapturedAgainUntilAccepted) {
    const RepeatCase& c = GetParam();
    screen.type(c.typed);
    // get_key_sequence captures and checks again until a sequence passes, so one typed stream can
    // hold a refused attempt followed by an accepted one.
    const std::optional<CapturedSequence> captured = get_key_sequence(&operation(c.operation));
    ASSERT_TRUE(captured.has_value());
    EXPECT_EQ(captured->keys, c.keys);
    const std::string shown = message_line();
    if (c.refusal) {
        EXPECT_NE(shown.find(c.refusal), std::string::npos) << shown;
        // The prompt must appear again after the refusal text, not only before it.
        EXPECT_NE(shown.find("Press new key(s)", shown.find(c.refusal)), std::string::npos)
            << "the prompt comes again after the refusal";
    } else {
        EXPECT_EQ(shown.find("***"), std::string::npos) << shown;
    }
}

// Quoting a printable key does not get it past the check, while the [term-init] and [term-done]
// captures accept Ctrl-C and printable text unchecked.
INSTANTIATE_TEST_SUITE_P(
    Cases, Repeat,
    ::testing::Values(
        RepeatCase{"PrintableThenF1", "[widen]", "a\r\x00\x3b\r"s, "\xff\x3b", printable_refusal},
        RepeatCase{"QuotedPrintable", "[widen]", "\"a\"\r\x00\x3b\r"s, "\xff\x3b",
                   printable_refusal},
        RepeatCase{"Interrupt", "[widen]", "\x1b\x03\r\x1b\r", "\x1b", interrupt_refusal},
        // Terminal strings are taken as typed.
        RepeatCase{"TerminalStringUnchecked", "[term-init]", "\x03\r", "\x03", nullptr},
        RepeatCase{"TerminalStringPrintable", "[term-done]", "abc\r", "abc", nullptr},
        // Input ends after a refusal: the next capture is empty, which is accepted.
        RepeatCase{"EndOfInputAfterRefusal", "[widen]", "a\r", "", printable_refusal}),
    [](const auto& info) { return std::string(info.param.name); });

// Without an operation there is nothing to capture for, and the answer is empty rather than an
// empty sequence.
TEST_F(Dialogue, NoOperationNoSequence) { EXPECT_FALSE(get_key_sequence(nullptr).has_value()); }

// ---- Representations ---------------------------------------------------------------------

// Takes the bindings of [widen] away, as the removal command does.
void remove_widen_bindings() {
    // Code 1 is taken here as the code of [widen]'s definition, whose key F1 the Answer cases find
    // in use.
    KeyDefinition* widen = last_definition_with_code(1);
    // Copies: the binding takes the sequence away from [widen] before it stores it.
    const std::string keys = *widen->keys;
    const std::optional<std::string> representation = widen->representation;
    // Moves [widen]'s keys and representation to an [ignore] binding with the cancelling code.
    define_binding(code_cancelling_ignore, "[ignore]", keys, representation);
    // Fetched again after define_binding has changed the table, so the resets apply to the
    // definition that now has code 1.
    widen = last_definition_with_code(1);
    // With both cleared, F1 is no longer counted as used by [widen].
    widen->keys.reset();
    widen->representation.reset();
}

struct AnswerCase {
    const char* name;
    void (*prepare)();  // changes to the table first, or nullptr
    std::string keys;   // the sequence being defined
    std::string typed;
    std::string result;
    const char* refusal;  // shown before the answer is taken, if any
};

class Answer : public Dialogue, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(Answer, RepresentationStored) {
    const AnswerCase& c = GetParam();
    if (c.prepare) c.prepare();
    screen.type(c.typed);
    // The default shown, the sequence being defined and the operation code; the answer typed, or
    // the default, is returned.
    EXPECT_EQ(get_representation("Esc [ 4 4 m", c.keys, code_term_init), c.result);
    const std::string shown = message_line();
    EXPECT_EQ(shown.find("Enter an alpha-numeric representation for this definition"), 0u) << shown;
    if (c.refusal)
        EXPECT_NE(shown.find(c.refusal), std::string::npos) << shown;
    else
        EXPECT_EQ(shown.find("***"), std::string::npos) << shown;
}

const std::string long_answer(256, 'r');  // the longest a key file holds

// An empty answer or end of input takes the default; F1 is refused while [widen] holds it and then
// "blue" is taken. SameKeySequence accepts F1 because the sequence being defined is F1 itself, and
// punctuation, blanks and a 256-character answer are kept as typed.
INSTANTIATE_TEST_SUITE_P(
    Cases, Answer,
    ::testing::Values(
        AnswerCase{"EmptyTakesTheDefault", nullptr, "\x1b[44m", "\r", "Esc [ 4 4 m", nullptr},
        AnswerCase{"EndOfInputTakesTheDefault", nullptr, "\x1b[44m", "", "Esc [ 4 4 m", nullptr},
        AnswerCase{"InUseAskedAgain", nullptr, "\x1b[44m", "F1\rblue\r", "blue",
                   "*** That representation is in use for [widen]."},
        AnswerCase{"FreeAfterRemoval", remove_widen_bindings, "\x1b[44m", "F1\r", "F1", nullptr},
        AnswerCase{"SameKeySequence", nullptr, "\xff\x3b", "F1\r", "F1", nullptr},
        AnswerCase{"SpacesAndPunctuation", nullptr, "\x1b[44m", "blue, on (dark)!\r",
                   "blue, on (dark)!", nullptr},
        AnswerCase{"LongestThatCanBeSaved", nullptr, "\x1b[44m", long_answer + "\r", long_answer, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dialogue, PromptShowsTheDefaultAndTheAnswerFollowsIt) {
    screen.type("blue\r");
    EXPECT_EQ(ask_representation("Esc [ 4 4 m"), "blue");
    EXPECT_EQ(screen.row(16), "Enter an alpha-numeric representation for this definition");
    // The default sits in brackets after a leading blank on the row below the prompt, and the
    // echoed answer follows it on the same row.
    EXPECT_EQ(screen.row(17), " [default Esc [ 4 4 m] blue");
}

// A default far longer than the message buffer is shown whole, wrapped.
TEST_F(Dialogue, VeryLongDefault) {
    std::string default_text;
    // 200 times "Esc " plus "m" makes 801 characters, more than ten 80-column rows; only the
    // text's end and the closing bracket are looked for.
    for (int i = 0; i < 200; ++i) default_text += "Esc ";
    default_text += "m";
    screen.type("\r");  // taken by the first pause; then input ends
    EXPECT_EQ(get_representation(default_text, "\x1b", code_term_init), default_text);
    EXPECT_NE(message_line().find("Esc Esc Esc m]"), std::string::npos);
}

}  // namespace
}  // namespace vux
