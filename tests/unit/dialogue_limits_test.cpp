// The dialogue takes only what a key definitions file can hold: a key
// sequence of at most 256 bytes, named in at most 256 characters, and a typed
// representation of at most 256 characters. Anything longer would be saved by
// "quit" and then refused, and lost, by the reader at the next start.
#include <gtest/gtest.h>

#include <string>

#include "bindings/bindings.h"
#include "core/core.h"
#include "dialogue/dialogue.h"
#include "files/files.h"
#include "keyfile/keyfile.h"
#include "screen/screen.h"
#include "support/scratch.h"
#include "support/screen_session.h"

namespace vux {
namespace {

constexpr const char* keys_refusal =
    "*** That key sequence is too long to be saved: at most 256 bytes, named in at most 256 "
    "characters.";

// Keys in PC form: n times the Up key (0, 72), whose name "^" is one character.
std::string up_keys(int n) {
    std::string keys;
    for (int i = 0; i < n; ++i) keys += std::string("\0\x48", 2);
    return keys;
}

std::string names(int n, const std::string& name) {
    std::string text;
    for (int i = 0; i < n; ++i) text += (i ? " " : "") + name;
    return text;
}

class DialogueLimits : public ::testing::Test {
  protected:
    DialogueLimits() {
        reset_binding_tables();
        layout.window_height = 15;
        place_window(0);
    }
    ~DialogueLimits() override {
        reset_binding_tables();
    }

    std::string message_line() { return screen.rows_text(16, screen.rows - 1); }

    // A screen tall enough that no refusal makes the message line pause.
    test::ScreenSession screen{60, 80};
};

TEST_F(DialogueLimits, KeySequenceTooLongToSaveIsCapturedAgain) {
    struct Case {
        const char* what;
        std::string typed;  // a first capture that is refused, then F1
    };
    const Case cases[] = {
        {"257 bytes", up_keys(128) + "\x1b\r"},
        // 40 bytes, but their names take 479 characters.
        {"names of 479 characters", std::string(40, '\x7f') + "\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        screen.type(c.typed + std::string("\0\x3b\r", 3));
        const auto captured = get_key_sequence(find_operation("[widen]"));
        ASSERT_TRUE(captured.has_value());
        EXPECT_EQ(captured->keys, "\xff\x3b");
        EXPECT_NE(message_line().find(keys_refusal), std::string::npos) << message_line();
        clear_message_line();
    }
}

TEST_F(DialogueLimits, LongestKeySequenceIsTaken) {
    screen.type(up_keys(128) + "\r");
    const auto captured = get_key_sequence(find_operation("[widen]"));
    ASSERT_TRUE(captured.has_value());
    EXPECT_EQ(captured->keys.size(), 256u);
    EXPECT_EQ(captured->representation, names(128, "^"));
    EXPECT_EQ(message_line().find("***"), std::string::npos) << message_line();
}

TEST_F(DialogueLimits, TerminalStringTooLongToSaveIsCapturedAgain) {
    screen.type(std::string(257, 'x') + "\r\x1b[1m\r");
    const auto captured = get_key_sequence(find_operation("[term-init]"));
    ASSERT_TRUE(captured.has_value());
    EXPECT_EQ(captured->keys, "\x1b[1m");
    EXPECT_NE(message_line().find(keys_refusal), std::string::npos) << message_line();
}

// Typing stops at what the key file holds: the bell rings for each key past
// it, and Ctrl-U clears what was typed.
TEST_F(DialogueLimits, RepresentationStopsAtWhatTheFileHolds) {
    screen.type(std::string(300, 'r') + "\r");
    EXPECT_EQ(get_representation("Esc [ 1 m", "\x1b[1m", code_term_init), std::string(256, 'r'));
    EXPECT_GT(screen.bells(), 0);
    EXPECT_EQ(message_line().find("***"), std::string::npos) << message_line();
    screen.type("xyz\x15" "bold\r");
    EXPECT_EQ(get_representation("Esc [ 1 m", "\x1b[1m", code_term_init), "bold");
}

// What the dialogue takes at its limits is saved and read back as it was.
TEST_F(DialogueLimits, LongestDefinitionsAreSavedAndReadBack) {
    const std::string longest_name(256, 'r');
    // A terminal string of 128 letters is named in 255 characters.
    screen.type(up_keys(128) + "\r" + std::string(128, 'x') + "\r" + longest_name + "\r");
    const auto binding = get_key_sequence(find_operation("[widen]"));
    const auto string = get_key_sequence(find_operation("[term-init]"));
    ASSERT_TRUE(binding && string);
    define_binding(1, "[widen]", binding->keys, binding->representation);
    define_binding(code_term_init, "[term-init]", string->keys,
                   get_representation(string->representation, string->keys, code_term_init));
    find_terminal_strings();
    const std::string saved = key_definitions_text();

    test::ScratchDir dir;
    file_locations.key_file_path = dir.write("vux.key", saved);
    test::CapturedStderr errors;
    reset_binding_tables();  // as at the next start
    read_key_definitions();
    find_terminal_strings();
    EXPECT_EQ(errors.text(), "");
    EXPECT_EQ(key_file_error_count, 0);
    EXPECT_EQ(key_definitions_text(), saved);
    EXPECT_EQ(term_init_definition->representation, longest_name);
    file_locations = FileLocations{};
}

}  // namespace
}  // namespace vux
