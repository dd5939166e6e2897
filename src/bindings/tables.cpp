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

// A text whose data is nullptr is absent.
struct BuiltinDefinition {
    int16_t code;
    std::string_view name;
    std::string_view keys;
    std::string_view representation;
};

constexpr int builtin_definition_count = 28;

constexpr std::array<BuiltinDefinition, builtin_definition_count> builtin_definitions{{
    {255, "[ignore]", {}, {}},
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
    {-1, "[term-init]", {}, {}},
    {-2, "[term-done]", {}, {}},
}};

void set_text(std::optional<std::string>& text, std::string_view builtin) {
    if (builtin.data() == nullptr) text.reset();
    else text.emplace(builtin);
}

// The built-in definitions by the first letter of their names (after the
// bracket), so that a name is compared with the two or three that share it.
constexpr int letter_count = 26;

constexpr int letter_of(std::string_view name) {
    return name.size() > 1 && name[1] >= 'a' && name[1] <= 'z' ? name[1] - 'a' : -1;
}

struct NamesByLetter {
    std::array<int8_t, letter_count + 1> start{};                // where each letter's run begins
    std::array<int8_t, builtin_definition_count> definition{};  // built-in indexes, by letter
};

constexpr NamesByLetter names_by_letter = [] {
    NamesByLetter table;
    int n = 0;
    for (int letter = 0; letter < letter_count; ++letter) {
        table.start[letter] = int8_t(n);
        for (int i = 0; i < builtin_definition_count; ++i)
            if (letter_of(builtin_definitions[i].name) == letter) table.definition[n++] = int8_t(i);
    }
    table.start[letter_count] = int8_t(n);
    return table;
}();

int builtin_definition_index(std::string_view name) {
    const int letter = letter_of(name);
    if (letter < 0) return -1;
    for (int n = names_by_letter.start[letter]; n < names_by_letter.start[letter + 1]; ++n) {
        const int i = names_by_letter.definition[n];
        if (builtin_definitions[i].name == name) return i;
    }
    return -1;
}

// Where each operation code sits in the operations table, -1 for none; codes
// run from code_term_done to code_ignore.
constexpr std::array<int8_t, code_ignore - code_term_done + 1> operation_index_by_code = [] {
    std::array<int8_t, code_ignore - code_term_done + 1> index{};
    index.fill(-1);
    for (int i = 0; i < operation_count; ++i)
        index[builtin_operations[i].code - code_term_done] = int8_t(i);
    return index;
}();

// Removals of built-in bindings, so that the key definitions file can record
// them even when no [ignore] entry does (the table was full, or a binding that
// took a built-in one away by the prefix rule was removed in its turn).
std::array<BuiltinRemoval, definition_capacity> builtin_removals;
int removal_serial = 0;

// The bound definitions by the first key of their sequence, oldest first,
// during a run of appends. Two sequences clash only when their first keys are
// equal, or one of them is empty.
constexpr int first_key_count = 512;  // keys of one byte, then extended keys by scan code

struct FirstKeyIndex {
    bool in_use = false;
    bool empty_bound = false;  // an empty sequence clashes with all: the index cannot help
    std::array<int16_t, first_key_count> first, last;   // -1: none
    std::array<int16_t, definition_capacity> next;      // the next of the same first key, or -1
};

FirstKeyIndex first_key_index;

// The first whole key of a sequence that is not empty.
int first_key(std::string_view keys) {
    const unsigned char byte = static_cast<unsigned char>(keys[0]);
    if (byte != extended_key_prefix || keys.size() == 1) return byte;
    return 256 + static_cast<unsigned char>(keys[1]);
}

void index_definition(int index) {
    const KeyDefinition& d = definitions[index];
    if (d.code <= 0 || !d.keys) return;
    FirstKeyIndex& x = first_key_index;
    if (d.keys->empty()) {
        x.empty_bound = true;
        return;
    }
    const int key = first_key(*d.keys);
    x.next[index] = -1;
    if (x.first[key] < 0) x.first[key] = int16_t(index);
    else x.next[x.last[key]] = int16_t(index);
    x.last[key] = int16_t(index);
}

}  // namespace

std::array<Operation, operation_count + 1> operations = builtin_operations;
std::array<KeyDefinition, definition_capacity> definitions;
int definition_count = 0;
int builtin_count = 0;
std::vector<int16_t> changed_operations;

namespace {

void put_builtin_definitions() {
    for (int i = 0; i < builtin_definition_count; ++i) {
        const BuiltinDefinition& b = builtin_definitions[i];
        KeyDefinition& d = definitions[i];
        d.code = b.code;
        d.name = b.name.data();
        set_text(d.keys, b.keys);
        set_text(d.representation, b.representation);
        d.head = definition_head(d.code, d.keys);
    }
    definition_count = builtin_count = builtin_definition_count;
}

}  // namespace

void reset_binding_tables() {
    operations = builtin_operations;
    // Entries are only ever added at the end, so those from the count on hold
    // nothing: only the ones before it are emptied.
    for (int i = builtin_definition_count; i < definition_count; ++i) definitions[i] = {};
    put_builtin_definitions();
    builtin_removals = {};
    removal_serial = 0;
    changed_operations.clear();
}

int count_builtin_definitions() {
    int n = 0;
    while (n < definition_capacity && definitions[n].name != nullptr) ++n;
    return n;
}

// The table starts out built in, before main runs; everything else starts
// out as a reset leaves it.
static const bool tables_ready = (put_builtin_definitions(), true);

Operation* find_operation(std::string_view name) {
    for (Operation& op : operations) {
        if (op.name == nullptr) break;
        if (name == op.name) return &op;
    }
    return nullptr;
}

// The built-in entries come first and keep their places and names: the
// fixed table finds the entry without comparing names along the table.
int find_definition(std::string_view name) {
    const int builtin = builtin_definition_index(name);
    if (builtin >= 0 && builtin < definition_count &&
        definitions[builtin].name == builtin_definitions[builtin].name.data())
        return builtin;
    for (int i = 0; i < definition_count; ++i)
        if (definitions[i].name != nullptr && name == definitions[i].name) return i;
    return -1;
}

void mark_operation_listed_as(int16_t code, const char* name) {
    if (code < code_term_done || code > code_ignore) return;
    const int index = operation_index_by_code[code - code_term_done];
    if (index < 0) return;
    operations[index].listed = 1;
    operations[index].name = name;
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
    definition.head = unbound_head;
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
    const KeyHead head = key_head(keys);
    const auto take_away_if_clashing = [&](KeyDefinition& d) {
        if (!heads_may_clash(d.head, head)) return;
        if (d.code <= 0 || !d.keys || !keys_clash(*d.keys, keys)) return;
        take_binding_away(d);
    };
    const FirstKeyIndex& x = first_key_index;
    if (x.in_use && !x.empty_bound && !keys.empty()) {
        // The index lists them in table order, so that removals happen in the same order.
        for (int i = x.first[first_key(keys)]; i >= 0; i = x.next[i]) take_away_if_clashing(definitions[i]);
        return;
    }
    const int count = definition_count;
    for (int i = 0; i < count; ++i) take_away_if_clashing(definitions[i]);
}

bool append_definition(int16_t code, const char* name, std::string_view keys,
                       std::optional<std::string_view> representation) {
    if (definition_count >= definition_capacity) return false;
    remove_conflicting_definitions(code, keys);
    // Built in place: the texts are made once, straight into the entry.
    KeyDefinition& d = definitions[definition_count++];
    d.code = code;
    d.name = name;
    d.keys.emplace(keys);
    if (representation) d.representation.emplace(*representation);
    else d.representation.reset();
    d.head = definition_head(code, d.keys);
    if (first_key_index.in_use) index_definition(definition_count - 1);
    return true;
}

void start_appending_run() {
    FirstKeyIndex& x = first_key_index;
    x.empty_bound = false;
    x.first.fill(-1);
    x.last.fill(-1);
    for (int i = 0; i < definition_count; ++i) index_definition(i);
    x.in_use = true;
}

void end_appending_run() { first_key_index.in_use = false; }

bool define_binding(int16_t code, const char* name, std::string_view keys,
                    const std::optional<std::string>& representation) {
    if (code > 0) {
        if (!append_definition(code, name, keys, representation)) return false;
    } else {
        // A terminal string takes no part in the conflict rule: its head stays unbound.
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
