// The command loop's effect on the definitions table: what define, remove and
// init leave behind. Keys come in PC form from a file; input ends after them,
// which ends the loop.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "bindings/bindings.h"
#include "core/core.h"
#include "screen/screen.h"
#include "support/screen_session.h"

namespace vux {
namespace {

using namespace std::string_literals;

class CommandLoop : public ::testing::Test {
protected:
    CommandLoop() { fresh_tables(); }
    ~CommandLoop() override {
        reset_binding_tables();
        find_terminal_strings();
        term_init_sent = false;
    }

    // The built-in table, listed in the window as at start-up.
    void fresh_tables() {
        reset_binding_tables();
        find_terminal_strings();
        term_init_sent = false;
        layout.window_height = int16_t(set_up_window(layout.last_column));
    }

    // Runs the loop over these keys; it returns once they are used up.
    void run(std::string_view keys) {
        screen.type(keys);
        command_loop();
    }

    // The definitions appended after the built-in ones.
    std::vector<const KeyDefinition*> added() const {
        std::vector<const KeyDefinition*> list;
        for (int i = builtin_count; i < definition_count; ++i) list.push_back(&definitions[i]);
        return list;
    }

    test::ScreenSession screen{24, 80};
};

// The built-in definition of an operation: the first with its code.
const KeyDefinition& first_with_code(int16_t code) {
    int i = 0;
    while (i + 1 < definition_count && definitions[i].code != code) ++i;
    return definitions[i];
}

TEST_F(CommandLoop, DefiningTakesTheRepresentationFromTheKeysWithoutAsking) {
    run("\rwiden\r\x00\x41\r"s);  // F7
    ASSERT_EQ(added().size(), 1u);
    EXPECT_EQ(added()[0]->code, 1);
    EXPECT_EQ(added()[0]->keys, "\xff\x41");
    EXPECT_EQ(added()[0]->representation, "F7");
    EXPECT_FALSE(first_with_code(24).keys);  // [record] gave F7 up
    EXPECT_EQ(screen.rows_text(16, 23).find("representation"), std::string::npos);
}

TEST_F(CommandLoop, RemovingRecordsEachBindingTakenAway) {
    run("\rwiden\r\x00\x41\r-widen\r"s);
    const auto list = added();
    ASSERT_EQ(list.size(), 3u);  // F7 bound, then F1 and F7 cancelled in table order
    EXPECT_EQ(list[1]->code, code_cancelling_ignore);
    EXPECT_STREQ(list[1]->name, "[ignore]");
    EXPECT_EQ(list[1]->keys, "\xff\x3b");
    EXPECT_EQ(list[1]->representation, "F1");
    EXPECT_EQ(list[2]->keys, "\xff\x41");
    EXPECT_FALSE(first_with_code(1).keys);
    EXPECT_FALSE(first_with_code(1).representation);
    EXPECT_FALSE(list[0]->keys);
    EXPECT_EQ(screen.cells(0, 0, 40), "[widen]" + std::string(33, ' '));
}

TEST_F(CommandLoop, RemovingAnOperationWithoutBindingsChangesNothing) {
    struct Case {
        const char* keys;
        int added;
    };
    const Case cases[] = {
        {"\r-term-init\r", 0},    // no string defined
        {"\r-ignore\r", 0},       // the built-in [ignore] binds nothing
        {"\r-goto\r-goto\r", 1},  // the second finds nothing left
    };
    for (const Case& c : cases) {
        fresh_tables();
        run(c.keys);
        EXPECT_EQ(definition_count, builtin_count + c.added) << c.keys;
    }
}

// A terminal string is output, not a key: defining or removing one leaves
// every key binding alone, even one with the same bytes and representation.
TEST_F(CommandLoop, TerminalStringsNeverTouchAKeyBinding) {
    for (const char* name : {"term-init", "term-done"}) {
        fresh_tables();
        run("\r"s + name + "\r\x00;\r\r-"s + name + "\r");  // F1, the default name F1
        const KeyDefinition* string = last_definition_with_code(
            std::string(name) == "term-init" ? code_term_init : code_term_done);
        ASSERT_TRUE(string);
        EXPECT_FALSE(string->keys) << name;
        EXPECT_EQ(definition_count, builtin_count) << name;  // nothing recorded
        EXPECT_EQ(first_with_code(1).keys, "\xff;") << name;
        EXPECT_EQ(first_with_code(1).representation, "F1") << name;
    }
}

TEST_F(CommandLoop, RemovingWithAFullTableStillTakesTheBindingAwayWithoutComplaint) {
    for (int i = definition_count; i < definition_capacity; ++i)
        definitions[i] = {code_ignore, "[ignore]", "\x1c"s + char('A' + i % 26) + char('A' + i / 26),
                          "x"};
    definition_count = definition_capacity;
    run("\r-widen\r");
    EXPECT_EQ(definition_count, definition_capacity);
    EXPECT_FALSE(first_with_code(1).keys);
    EXPECT_EQ(builtin_removal(1).position, definition_capacity);  // the file records it
    // Nothing is lost, so nothing is said.
    for (int row = 0; row < 25; ++row) EXPECT_EQ(screen.row(row).find("can't remember"), std::string::npos) << row;
}

// Standard output, caught in a file while the loop runs.
class StandardOutput {
public:
    StandardOutput() {
        std::fflush(stdout);
        saved_ = dup(1);
        file_ = memfd_create("stdout", 0);
        dup2(file_, 1);
    }
    ~StandardOutput() {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        close(file_);
    }
    std::string text() const {
        std::fflush(stdout);
        std::string out(std::size_t(lseek(file_, 0, SEEK_END)), '\0');
        if (pread(file_, out.data(), out.size(), 0) != ssize_t(out.size())) out.clear();
        return out;
    }

private:
    int saved_ = -1;
    int file_ = -1;
};

TEST_F(CommandLoop, InitAfterEitherPrefixSendsTheStringAsItIs) {
    for (const char* line : {"init\r", "=init\r", "-init\r"}) {
        fresh_tables();
        StandardOutput out;
        run("\rterm-init\r\\\x1b\n\r\r"s + line);
        EXPECT_TRUE(term_init_sent) << line;
        EXPECT_EQ(out.text(), "\\\x1b\n\n") << line;  // the string, then a line end
    }
}

TEST_F(CommandLoop, InitWithoutAStringSendsNothing) {
    StandardOutput out;
    run("\rinit\r");
    EXPECT_FALSE(term_init_sent);
    EXPECT_EQ(out.text(), "");
}

}  // namespace
}  // namespace vux
