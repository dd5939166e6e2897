// Reading back what the writer wrote gives the same bindings, terminal strings
// and records of removed built-in bindings, over thousands of random tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bindings/bindings.h"
#include "core/core.h"
#include "files/files.h"
#include "keyfile/keyfile.h"

namespace vux {
namespace {

namespace fs = std::filesystem;

constexpr unsigned seed = 20240611;
constexpr int table_count = 3000;
constexpr int longest_text = 256;  // what the reader holds of a key sequence or representation

using Binding = std::pair<std::string, std::string>;  // keys, representation

struct TableState {
    std::map<int, std::vector<Binding>> bindings;  // of each operation, oldest first
    std::string term_init;                         // keys, then representation
    std::string term_done;
    bool operator==(const TableState&) const = default;
};

// The built-in bindings, as the table holds them before anything is read.
std::vector<std::pair<std::string, std::string>> builtin_pairs() {
    reset_binding_tables();
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < builtin_count; ++i)
        if (definitions[i].code > 0 && has_keys(definitions[i]))
            pairs.emplace_back(*definitions[i].keys, definitions[i].representation.value_or(""));
    return pairs;
}

const std::vector<std::pair<std::string, std::string>> defaults = builtin_pairs();

bool is_proper_prefix_of_default(const std::string& keys) {
    for (const auto& pair : defaults)
        if (keys.size() < pair.first.size() && pair.first.compare(0, keys.size(), keys) == 0)
            return true;
    return false;
}

std::string terminal_string(const KeyDefinition* definition) {
    if (definition == nullptr || !has_keys(*definition)) return std::string(1, '\0');
    return *definition->keys + '\0' + definition->representation.value_or("");
}

// What the editor and the window see: every binding of each operation, in
// order; the records of removals bind nothing.
TableState state_of_table() {
    TableState state;
    for (int i = 0; i < definition_count; ++i) {
        const KeyDefinition& d = definitions[i];
        if (d.code <= 0 || d.code == code_cancelling_ignore || !has_keys(d)) continue;
        state.bindings[d.code].emplace_back(*d.keys, d.representation.value_or(""));
    }
    state.term_init = terminal_string(term_init_definition);
    state.term_done = terminal_string(term_done_definition);
    return state;
}

// ---- Random tables ---------------------------------------------------------------------------

struct Generator {
    std::mt19937 random{seed};

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }
    bool one_in(int n) { return below(n) == 0; }

    int length() { return one_in(40) ? longest_text : 1 + below(one_in(4) ? 12 : 4); }

    // Any byte but 0 (it would end the sequence) and Ctrl-C.
    char key_byte() {
        for (;;) {
            const char byte = char(1 + below(255));
            if (!is_interrupt_character(byte)) return byte;
        }
    }

    // A binding's sequence starts with a byte that cannot be typed text. It is
    // a built-in sequence, one with more bytes after a built-in sequence, or
    // one that clashes with no built-in sequence at all, ending in whole keys.
    std::string binding_keys() {
        for (;;) {
            std::string keys = any_binding_keys();
            if (!ends_in_lone_prefix(keys)) return keys;
        }
    }

    std::string any_binding_keys() {
        if (one_in(4)) {
            const std::string& builtin = defaults[std::size_t(below(int(defaults.size())))].first;
            if (builtin.find(interrupt_character[0]) != std::string::npos) return any_binding_keys();
            return one_in(3) ? builtin + key_byte() : builtin;
        }
        for (;;) {
            std::string keys(1, key_byte());
            if ((unsigned char)keys[0] >= 0x20 && (unsigned char)keys[0] <= 0x7E) continue;
            const int n = length();
            while (int(keys.size()) < n) keys += key_byte();
            if (!is_proper_prefix_of_default(keys)) return keys;
        }
    }

    std::string terminal_keys() {
        std::string keys;
        const int n = one_in(5) ? 0 : length();
        while (int(keys.size()) < n) {
            const int byte = 1 + below(255);  // Ctrl-C is only a key binding's concern
            keys += char(byte);
        }
        return keys;
    }

    // Printable text, rich in the two characters that need a backslash.
    std::string representation() {
        static constexpr std::string_view specials = "\"\\ ";
        std::string text;
        const int n = one_in(10) ? 0 : one_in(40) ? longest_text : below(14);
        while (int(text.size()) < n)
            text += one_in(4) ? specials[std::size_t(below(int(specials.size())))]
                              : char(0x20 + below(0x5F));
        return text;
    }

    // The representation of a built-in binding now and then, so that repeats happen.
    std::string representation_for(const std::string& keys) {
        for (const auto& pair : defaults)
            if (pair.first == keys && one_in(2)) return pair.second;
        return representation();
    }

    const Operation& changeable_operation() {
        for (;;) {
            const Operation& op = operations[std::size_t(below(operation_count))];
            if (op.code > 0 && op.code != code_interrupt && op.code != code_suspend) return op;
        }
    }
};

// What "-name" does to the table.
void remove_bindings_of(const Operation& op) {
    for (int i = 0; i < definition_count; ++i) {
        KeyDefinition& d = definitions[i];
        if (d.code != op.code || !has_keys(d)) continue;
        const std::string keys = *d.keys;
        const std::optional<std::string> representation = d.representation;
        define_binding(code_cancelling_ignore, "[ignore]", keys, representation);
        take_binding_away(d);
    }
}

void make_random_changes(Generator& g) {
    const int changes = g.below(40);
    for (int n = 0; n < changes && definition_count < definition_capacity - 40; ++n) {
        const int kind = g.below(10);
        if (kind < 5) {
            const Operation& op = g.changeable_operation();
            const std::string keys = g.binding_keys();
            define_binding(op.code, op.name, keys, g.representation_for(keys));
        } else if (kind < 7) {
            const std::string keys = g.binding_keys();
            define_binding(code_ignore, "[ignore]", keys, g.representation_for(keys));
        } else if (kind < 9) {
            const Operation& op = g.changeable_operation();
            remove_bindings_of(op);
        } else {
            const bool init = g.one_in(2);
            std::optional<std::string> representation;
            if (!g.one_in(5)) representation = g.representation();
            define_binding(init ? code_term_init : code_term_done, init ? "[term-init]" : "[term-done]",
                           g.terminal_keys(), representation);
        }
    }
}

// ---- The property --------------------------------------------------------------------------------

class KeyFileRoundTripTest : public ::testing::Test {
protected:
    fs::path directory;
    fs::path file;

    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "vuxkeys-round-trip-XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        directory = name;
        file = directory / "vux.key";
    }
    void TearDown() override {
        fs::remove_all(directory);
        reset_binding_tables();
        find_terminal_strings();
    }

    // Start-up as the program does it, with the given file (or none).
    void start_with(const fs::path& key_file) {
        reset_binding_tables();
        file_locations.key_file_path = key_file.string();
        read_key_definitions();
        find_terminal_strings();
    }
};

TEST_F(KeyFileRoundTripTest, ReadingWhatWasWrittenGivesBackTheSameTable) {
    Generator g;
    for (int table = 0; table < table_count; ++table) {
        start_with(directory / "none.key");
        make_random_changes(g);
        const TableState before = state_of_table();
        const std::string text = key_definitions_text();
        std::ofstream(file, std::ios::binary) << text;

        start_with(file);
        ASSERT_EQ(key_file_error_count, 0) << "table " << table << ":\n" << text;
        ASSERT_EQ(state_of_table(), before) << "table " << table << ":\n" << text;
        // What was read writes the same text again: nothing drifts from run to run.
        ASSERT_EQ(key_definitions_text(), text) << "table " << table;
    }
}

}  // namespace
}  // namespace vux
