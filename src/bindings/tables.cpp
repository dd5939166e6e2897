// The operations table and the definitions table.
#include <algorithm>

#include "bindings/bindings.h"

namespace vux {

namespace {

constexpr std::array<Operation, operation_count + 1> builtin_operations{{
    {1, "[widen]", 0, "Widen focus"},
    {2, "[extend]", 0, "Extend focus"},
    {3, "[first]", 0, "Focus to first contained item"},
    {4, "[last]", 0, "Focus to last contained item"},
    {5, "[previous]", 0, "Focus to previous item"},
    {6, "[next]", 0, "Focus to next item"},
    {8, "[upline]", 0, "Focus to whole line above"},
    {9, "[downline]", 0, "Focus to whole line below"},
    {11, "[up]", 0, "Make hole, move up"},
    {12, "[down]", 0, "Make hole, move down"},
    {13, "[left]", 0, "Make hole, move left"},
    {14, "[right]", 0, "Make hole, move right"},
    {7, "[goto]", 0, "New focus at cursor position"},
    {21, "[accept]", 0, "Accept suggestion, goto hole"},
    {22, "[newline]", 0, "New line, or decrease indent"},
    {15, "[undo]", 0, "Undo effect of last key pressed"},
    {16, "[redo]", 0, "Redo last UNDOne key"},
    {18, "[copy]", 0, "Copy focus to/from buffer"},
    {20, "[delete]", 0, "Delete focus (to buffer if empty)"},
    {24, "[record]", 0, "Start/stop recording keystrokes"},
    {25, "[playback]", 0, "Play back recorded keystrokes"},
    {10, "[look]", 0, "Redisplay the screen"},
    {23, "[help]", 0, "Display summary of keys"},
    {27, "[exit]", 0, "Finish unit or execute command"},
    {26, "[interrupt]", 0, "Interrupt a computation"},
    {28, "[suspend]", 0, "Suspend the process"},
    {255, "[ignore]", 0, "Unbind this key sequence"},
    {-1, "[term-init]", 0, "string to be sent to the screen at startup"},
    {-2, "[term-done]", 0, "string to be sent to the screen upon exit"},
    {0, nullptr, 0, nullptr},
}};

struct BuiltinDefinition {
    int16_t code;
    const char* name;
    const char* keys;  // nullptr: absent
    const char* representation;
};

constexpr int builtin_definition_count = 28;

constexpr std::array<BuiltinDefinition, builtin_definition_count> builtin_definitions{{
    {255, "[ignore]", nullptr, nullptr},
    {1, "[widen]", "\xff\x3b", "F1"},
    {2, "[extend]", "\xff\x3c", "F2"},
    {3, "[first]", "\xff\x3d", "F3"},
    {4, "[last]", "\xff\x3e", "F4"},
    {5, "[previous]", "\xff\x3f", "F5"},
    {6, "[next]", "\xff\x40", "F6"},
    {8, "[upline]", "\xff\x49", "PgUp"},
    {9, "[downline]", "\xff\x51", "PgDn"},
    {11, "[up]", "\xff\x48", "^"},
    {12, "[down]", "\xff\x50", "v"},
    {13, "[left]", "\xff\x4b", "<-"},
    {14, "[right]", "\xff\x4d", "->"},
    {21, "[accept]", "\x09", "Tab"},
    {22, "[newline]", "\x0d", "Return"},
    {15, "[undo]", "\x08", "Backspace"},
    {16, "[redo]", "\x7f", "Ctrl-Backsp"},
    {18, "[copy]", "\xff\x43", "F9"},
    {20, "[delete]", "\xff\x53", "Del"},
    {24, "[record]", "\xff\x41", "F7"},
    {25, "[playback]", "\xff\x42", "F8"},
    {10, "[look]", "\x0c", "Ctrl-L"},
    {23, "[help]", "\xff\x44", "F10"},
    {7, "[goto]", "\x07", "Ctrl-G"},
    {27, "[exit]", "\x1b\x1b", "Esc Esc"},
    {26, "[interrupt]", "\x03", "Ctrl-C"},
    {-1, "[term-init]", nullptr, nullptr},
    {-2, "[term-done]", nullptr, nullptr},
}};

std::optional<std::string> optional_text(const char* text) {
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

// Removals of built-in bindings, so that the key definitions file can record
// them even when no [ignore] entry does (the table was full, or a binding that
// took a built-in one away by the prefix rule was removed in its turn).
std::array<BuiltinRemoval, definition_capacity> builtin_removals;
int removal_serial = 0;

}  // namespace

std::array<Operation, operation_count + 1> operations = builtin_operations;
std::array<KeyDefinition, definition_capacity> definitions;
int definition_count = 0;
int builtin_count = 0;
std::vector<int16_t> changed_operations;

void reset_binding_tables() {
    operations = builtin_operations;
    // Entries are only ever added at the end, so those from the count on hold
    // nothing: only the ones before it are emptied, and a fresh table (before
    // main) is not touched past the built-in ones.
    for (int i = builtin_definition_count; i < definition_count; ++i) definitions[i] = {};
    for (int i = 0; i < builtin_definition_count; ++i) {
        const BuiltinDefinition& b = builtin_definitions[i];
        definitions[i] = {b.code, b.name, optional_text(b.keys), optional_text(b.representation)};
    }
    definition_count = builtin_count = count_builtin_definitions();
    builtin_removals = {};
    removal_serial = 0;
    changed_operations.clear();
}

int count_builtin_definitions() {
    int n = 0;
    while (n < definition_capacity && definitions[n].name != nullptr) ++n;
    return n;
}

// The table starts out built in, before main runs.
static const bool tables_ready = (reset_binding_tables(), true);

Operation* find_operation(std::string_view name) {
    for (Operation& op : operations) {
        if (op.name == nullptr) break;
        if (name == op.name) return &op;
    }
    return nullptr;
}

void mark_operation_listed_as(int16_t code, const char* name) {
    for (Operation& op : operations) {
        if (op.name == nullptr) break;
        if (op.code == code) {
            op.listed = 1;
            op.name = name;
        }
    }
}

KeyDefinition* term_init_definition = nullptr;
KeyDefinition* term_done_definition = nullptr;

void find_terminal_strings() {
    term_init_definition = last_definition_with_code(code_term_init);
    term_done_definition = last_definition_with_code(code_term_done);
}

KeyDefinition* last_definition_with_code(int16_t code) {
    for (int i = definition_count - 1; i >= 0; --i)
        if (definitions[i].code == code) return &definitions[i];
    return nullptr;
}

bool has_keys(const KeyDefinition& d) { return d.keys && !d.keys->empty(); }

bool has_representation(const KeyDefinition& d) {
    return d.representation && !d.representation->empty();
}

std::vector<std::string> representations_newest_first(int16_t code) {
    std::vector<std::string> shown;
    for (int i = definition_count - 1; i >= 0; --i) {
        const KeyDefinition& d = definitions[i];
        if (d.code == code && has_keys(d) && has_representation(d)) shown.push_back(*d.representation);
    }
    return shown;
}

void note_bindings_changed(int16_t code) {
    if (std::find(changed_operations.begin(), changed_operations.end(), code) == changed_operations.end())
        changed_operations.push_back(code);
}

void take_binding_away(KeyDefinition& definition) {
    const long index = &definition - definitions.data();
    if (index >= 0 && index < builtin_count && definition.keys)
        builtin_removals[std::size_t(index)] = {definition_count, ++removal_serial};
    definition.keys.reset();
    definition.representation.reset();
    note_bindings_changed(definition.code);
}

const BuiltinRemoval& builtin_removal(int index) {
    static const BuiltinRemoval none;
    if (index < 0 || index >= definition_capacity) return none;
    return builtin_removals[std::size_t(index)];
}

bool keys_clash(std::string_view a, std::string_view b) {
    // Keys split the same way over equal bytes, so a byte that differs within
    // both lies in two keys that differ: no clash. Most pairs end here, cheaply.
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i)
        if (a[i] != b[i]) return false;
    WholeKeys::Iterator x = WholeKeys{a}.begin(), y = WholeKeys{b}.begin();
    for (; x != WholeKeys{a}.end() && y != WholeKeys{b}.end(); ++x, ++y)
        if (*x != *y) return false;
    return true;
}

// No bound key sequence may be a prefix of another: whatever clashes with the
// new sequence loses its binding.
void remove_conflicting_definitions(int16_t code, std::string_view keys) {
    if (code < 0) return;
    const int count = definition_count;
    for (int i = 0; i < count; ++i) {
        KeyDefinition& d = definitions[i];
        if (d.code <= 0 || !d.keys) continue;
        if (!keys_clash(*d.keys, keys)) continue;
        take_binding_away(d);
    }
}

bool append_definition(int16_t code, const char* name, std::string_view keys,
                       const std::optional<std::string>& representation) {
    if (definition_count >= definition_capacity) return false;
    remove_conflicting_definitions(code, keys);
    definitions[definition_count++] = {code, name, std::string(keys), representation};
    return true;
}

bool define_binding(int16_t code, const char* name, std::string_view keys,
                    const std::optional<std::string>& representation) {
    if (code > 0) {
        if (!append_definition(code, name, keys, representation)) return false;
    } else {
        for (int i = 0; i < definition_count; ++i) {
            if (definitions[i].code != code) continue;
            definitions[i].keys = std::string(keys);
            definitions[i].representation = representation;
            break;
        }
    }
    note_bindings_changed(code);
    return true;
}

}  // namespace vux
