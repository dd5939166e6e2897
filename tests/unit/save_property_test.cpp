// What "quit" saves is what the next start shows. Random sessions, each from a
// random key file or from a full table, run the commands' own functions with
// typed keys: definitions that take keys from others by the prefix rule (both
// ways), removals, terminal strings defined and removed. After "quit", a fresh
// start from the saved file shows what the session showed: every window line,
// every "=name" listing, every binding in its order, both terminal strings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bindings/bindings.h"
#include "core/core.h"
#include "files/files.h"
#include "keyfile/keyfile.h"
#include "screen/screen.h"
#include "support/scratch.h"
#include "support/screen_session.h"

namespace vux {
namespace {

constexpr unsigned seed = 20261214;
constexpr int session_count = 300;

using Binding = std::pair<std::string, std::string>;  // keys, representation

// Everything the user can see of the tables.
struct View {
    std::vector<std::string> window_lines;
    std::map<int, std::vector<std::string>> listings;  // "=name" of each listed operation
    std::map<int, std::vector<Binding>> bindings;      // newest first, shown or not
    std::optional<Binding> term_init;
    std::optional<Binding> term_done;
    bool operator==(const View&) const = default;
};

std::optional<Binding> terminal_string(const KeyDefinition* definition) {
    if (definition == nullptr || !has_keys(*definition)) return std::nullopt;
    return Binding{*definition->keys, definition->representation.value_or("")};
}

View view_of_tables() {
    View view;
    for (int slot = 0; slot < window_line_count; ++slot) {
        rebuild_window_line(slot);
        view.window_lines.push_back(window.lines[std::size_t(slot)].text);
    }
    for (int i = definition_count - 1; i >= 0; --i) {
        const KeyDefinition& d = definitions[i];
        if (d.code <= 0 || d.code == code_cancelling_ignore || !has_keys(d)) continue;
        view.bindings[d.code].emplace_back(*d.keys, d.representation.value_or(""));
        if (has_representation(d)) view.listings[d.code].push_back(*d.representation);
    }
    view.term_init = terminal_string(last_definition_with_code(code_term_init));
    view.term_done = terminal_string(last_definition_with_code(code_term_done));
    return view;
}

std::string printable(const std::string& bytes) {
    std::string text;
    char octal[8];
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            text += char(c);
        } else {
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            text += octal;
        }
    }
    return text;
}

std::string describe(const View& view) {
    std::string text;
    for (const std::string& line : view.window_lines) text += "  |" + line + "\n";
    for (const auto& [code, list] : view.bindings) {
        text += "  " + std::to_string(code) + ":";
        for (const Binding& b : list) text += " " + printable(b.first) + "=" + b.second;
        text += "\n";
    }
    for (const auto* s : {&view.term_init, &view.term_done})
        text += "  term " + (*s ? printable((*s)->first) + "=" + (*s)->second : "(none)") + "\n";
    return text;
}

// ---- Random keys, files and commands ---------------------------------------------------------

const std::vector<std::string> builtin_keys = {
    "\xff;", "\xff<", "\xff=", "\xff>", "\xff?", "\xff@", "\xffI", "\xffQ", "\xffH", "\xffP",
    "\xffK", "\xffM", "\t", "\r", "\b", "\x7f", "\xff" "C", "\xffS", "\xff" "A", "\xff" "B",
    "\x0c", "\xff" "D", "\x07", "\x1b\x1b"};

// Window operations the user may change, and the two terminal strings.
const std::vector<int16_t> changeable_codes = {1,  2,  3,  4,  5,  6,  8,  9,  11, 12, 13, 14, 7,  21,
                                               22, 15, 16, 18, 20, 24, 25, 10, 23, 27, 255};

const Operation& operation_with_code(int16_t code) {
    for (const Operation& op : operations)
        if (op.code == code) return op;
    return operations[0];
}

struct Generator {
    std::mt19937 random{seed};
    int answers = 0;

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }
    bool one_in(int n) { return below(n) == 0; }

    // Keys of a binding in force now, so that new keys clash with user bindings too.
    std::optional<std::string> keys_in_force() {
        std::vector<std::string> found;
        for (int i = 0; i < definition_count; ++i)
            if (definitions[i].code > 0 && has_keys(definitions[i])) found.push_back(*definitions[i].keys);
        if (found.empty()) return std::nullopt;
        return found[std::size_t(below(int(found.size())))];
    }

    // A piece of a key sequence; the first piece never starts with a printable byte.
    std::string piece(bool first) {
        switch (below(first ? 6 : 7)) {
            case 0: return builtin_keys[std::size_t(below(int(builtin_keys.size())))];
            case 1: return "\x1b";
            case 2: {  // an extended key; its scan code is a byte of the sequence too
                const char scan = char(1 + below(254));
                return std::string("\xff") + (scan == 3 ? '\x04' : scan);
            }
            case 3: {
                const char byte = char(1 + below(31));
                return byte == 3 ? "\x1c" : std::string(1, byte);
            }
            case 4: return std::string(1, char(0x80 + below(0x7f)));
            case 5: {
                std::optional<std::string> keys = keys_in_force();
                if (!keys || keys->find('\x03') != std::string::npos) return "\x1b";
                // The keys themselves, a prefix of them, or more after them.
                if (one_in(3) && keys->size() > 1) return keys->substr(0, 1 + std::size_t(below(int(keys->size()) - 1)));
                return *keys;
            }
            default: return std::string(1, char(0x21 + below(0x5e)));
        }
    }

    // Keys the capture takes for a binding; a lone prefix byte at the end, now
    // and then, is refused.
    std::string binding_keys() {
        std::string keys = piece(true);
        for (int n = below(3); n > 0 && keys.size() < 12; --n) keys += piece(false);
        if (one_in(25)) keys += "\xff";
        return keys;
    }

    // Any bytes (but 0) for a terminal string, now and then empty.
    std::string terminal_keys() {
        if (one_in(8)) return "";
        if (one_in(4)) return binding_keys();
        std::string keys;
        for (int n = 1 + below(6); n > 0; --n) keys += char(1 + below(255));
        return keys;
    }

    // What the user answers to the representation prompt: the default, or a
    // name nothing else has.
    std::string answer() {
        if (one_in(2)) return "";
        return "named " + std::to_string(++answers);
    }

    int16_t changeable_code() { return changeable_codes[std::size_t(below(int(changeable_codes.size())))]; }
};

// Keys as the keyboard delivers them, Return and a closing quote included.
// Quoting lets Return be part of the sequence; an unquoted capture ends at
// the first Return, which also ends a sequence after a lone prefix byte.
std::optional<std::string> typed_capture(const std::string& keys) {
    std::string typed;
    for (char c : keys) typed += c == '\xff' ? '\0' : c;
    const bool opens_quote = !keys.empty() && (keys[0] == '"' || keys[0] == '\'');
    if (keys.find('\r') == std::string::npos && !opens_quote) return typed + "\r";
    if (keys.back() == '\xff' || keys.find("\"\r") != std::string::npos) return std::nullopt;
    return "\"" + typed + "\"\r";
}

std::string file_line(const char* name, const std::string& keys, const std::string& representation) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&data, &size);
    write_definition_line(stream, name, keys, representation);
    std::fclose(stream);
    std::string line(data, size);
    std::free(data);
    return line;
}

// A key file as a user may have one: bindings, [ignore] lines that record the
// removal of a built-in binding, and terminal strings.
std::string random_key_file(Generator& g) {
    std::string text;
    for (int n = g.below(30); n > 0; --n) {
        const int kind = g.below(10);
        if (kind == 0) {
            const std::string& keys = builtin_keys[std::size_t(g.below(int(builtin_keys.size())))];
            text += file_line("[ignore]", keys, sequence_representation(keys));
        } else if (kind == 2) {
            text += file_line(g.one_in(2) ? "[term-init]" : "[term-done]", g.terminal_keys(),
                              g.one_in(3) ? "" : "string " + std::to_string(g.below(100)));
        } else {
            const Operation& op = operation_with_code(g.changeable_code());
            std::string keys = g.binding_keys();
            while (ends_in_lone_prefix(keys)) keys = g.binding_keys();
            text += file_line(op.name, keys, g.one_in(4) ? "file " + std::to_string(g.below(9)) : sequence_representation(keys));
        }
    }
    return text;
}

// Bindings that clash with nothing, enough to fill the table up to `count`
// definitions, after a few records of built-in removals.
std::string crowded_key_file(Generator& g, int count) {
    std::string text;
    for (int i = g.below(4); i > 0; --i) {  // records take no entry
        const std::string& keys = builtin_keys[std::size_t(g.below(8) * 3 + i - 1)];
        text += file_line("[ignore]", keys, sequence_representation(keys));
    }
    for (int i = 28; i < count; ++i) {
        const Operation& op = operation_with_code(g.changeable_code());
        const std::string keys = std::string("\x1c") + char('A' + i % 26) + char('A' + i / 26);
        text += file_line(op.name, keys, sequence_representation(keys));
    }
    return text;
}

// ---- The property ------------------------------------------------------------------------------

class SaveProperty : public ::testing::Test {
  protected:
    test::ScratchDir dir;
    test::ScreenSession screen{60, 80};  // tall: no command fills the message line

    ~SaveProperty() override {
        reset_binding_tables();
        find_terminal_strings();
    }

    // Start-up as the program does it, up to a drawn window.
    void start_with(const std::string& key_file) {
        reset_binding_tables();
        file_locations.key_file_path = key_file;
        read_key_definitions();
        find_terminal_strings();
        layout.window_height = int16_t(set_up_window(layout.last_column));
        place_window(0);
        draw_window(0);
    }

    void define(Generator& g, int16_t code) {
        const Operation& op = operation_with_code(code);
        std::optional<std::string> typed;
        while (!typed) typed = typed_capture(code < 0 ? g.terminal_keys() : g.binding_keys());
        if (code < 0 && typed->size() > 1) *typed += g.answer() + "\r";
        screen.type(*typed);
        define_command(op);
    }
};

TEST_F(SaveProperty, NextStartShowsWhatTheSessionShowedAtQuit) {
    Generator g;
    const std::string saved = dir.at("saved.key");
    for (int session = 0; session < session_count; ++session) {
        const int start = g.below(6);
        const std::string file = start == 0   ? crowded_key_file(g, definition_capacity)
                                 : start == 1 ? crowded_key_file(g, definition_capacity - 10)
                                              : random_key_file(g);
        start_with(dir.write("start.key", file));
        ASSERT_EQ(key_file_error_count, 0) << file;
        std::string commands;
        for (int n = 1 + g.below(25); n > 0; --n) {
            clear_message_line();
            const int kind = g.below(10);
            const int16_t code = kind == 9 ? int16_t(g.one_in(2) ? code_term_init : code_term_done)
                                           : g.changeable_code();
            if (kind < 6 || (kind == 9 && g.one_in(2))) {
                commands += std::string(operation_with_code(code).name) + " ";
                define(g, code);
            } else {
                commands += std::string("-") + operation_with_code(code).name + " ";
                remove_command(operation_with_code(code));
            }
            screen.sent();  // keeps the emulator's pipe from filling
        }
        private_key_file_path = saved;
        ASSERT_TRUE(write_key_definitions());
        const View at_quit = view_of_tables();
        const std::string text = key_definitions_text();

        start_with(saved);
        const std::string context = "session " + std::to_string(session) + ": " + commands +
                                    "\nstarted from:\n" + file + "saved:\n" + test::read_file(saved);
        ASSERT_EQ(key_file_error_count, 0) << context;
        const View next_start = view_of_tables();
        ASSERT_EQ(next_start, at_quit) << context << "\nat quit:\n"
                                       << describe(at_quit) << "next start:\n"
                                       << describe(next_start);
        ASSERT_EQ(key_definitions_text(), text) << context;  // nothing drifts from run to run
    }
}

}  // namespace
}  // namespace vux
