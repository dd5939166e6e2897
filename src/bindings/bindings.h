// The binding model: the fixed operations table, the definitions table with its
// prefix-conflict rule, key names and representations.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vux {

struct Key;  // a whole key as the keyboard gives it

// ---- Operation codes ----------------------------------------------------------
constexpr int16_t code_term_init = -1;
constexpr int16_t code_term_done = -2;
constexpr int16_t code_interrupt = 26;
constexpr int16_t code_suspend = 28;
constexpr int16_t code_cancelling_ignore = 29;  // records the removal of a binding
constexpr int16_t code_ignore = 255;

constexpr int operation_count = 29;
constexpr int definition_capacity = 200;

struct Operation {
    int16_t code;             // operation code
    const char* name;         // bracketed name, e.g. "[widen]"; nullptr ends the table
    int16_t listed;           // 1 once the bindings window gives it a line
    const char* description;  // one line, shown in prompts
};

// 29 operations and a terminating entry without a name.
extern std::array<Operation, operation_count + 1> operations;

// The first bytes of a key sequence, at most four, and a mask over as many as
// it has. Two sequences that differ on a byte both masks cover cannot clash,
// which tells most pairs apart without looking at their strings.
struct KeyHead {
    uint32_t bytes = 0;
    uint32_t mask = 0;
};

constexpr KeyHead key_head(std::string_view keys) {
    KeyHead head;
    for (std::size_t i = 0; i < keys.size() && i < 4; ++i) {
        head.bytes |= uint32_t(static_cast<unsigned char>(keys[i])) << (8 * i);
        head.mask |= uint32_t(0xFF) << (8 * i);
    }
    return head;
}

// The head of a definition that binds nothing (a terminal string, a sequence
// taken away): no byte to tell it apart, so the check of its code and keys,
// which comes next and costs little, refuses it. All zero, so that the tables
// of definitions need no memory until they are filled.
constexpr KeyHead unbound_head{0, 0};

constexpr KeyHead definition_head(int16_t code, const std::optional<std::string>& keys) {
    return code > 0 && keys ? key_head(*keys) : unbound_head;
}

constexpr bool heads_may_clash(KeyHead a, KeyHead b) {
    return ((a.bytes ^ b.bytes) & a.mask & b.mask) == 0;
}

// Absent and empty differ: an absent key sequence was taken away, an empty one
// is an empty terminal string.
struct KeyDefinition {
    int16_t code = 0;
    const char* name = nullptr;  // lives as long as the table
    std::optional<std::string> keys;
    std::optional<std::string> representation;
    // Made from code and keys with the record. A binding's keys change only
    // with a whole new record, append_definition or take_binding_away, which
    // keep it right.
    KeyHead head = definition_head(code, keys);
};

extern std::array<KeyDefinition, definition_capacity> definitions;
extern int definition_count;  // entries in use, from index 0
extern int builtin_count;     // entries below it are the built-in defaults

// Puts back the built-in table and clears every listed flag (start of a run, tests).
void reset_binding_tables();
// Number of leading entries that carry a name (28 with the built-in table).
int count_builtin_definitions();

Operation* find_operation(std::string_view name);
// Index of the first definition that carries the name, -1 for none.
int find_definition(std::string_view name);
// The operation with the code has a line in the bindings window, and goes by the
// name the line shows.
void mark_operation_listed_as(int16_t code, const char* name);
KeyDefinition* last_definition_with_code(int16_t code);
// The definitions whose strings the terminal is sent, as found after the key
// file was read (find_terminal_strings); nullptr for none.
extern KeyDefinition* term_init_definition;
extern KeyDefinition* term_done_definition;
void find_terminal_strings();
// What `=name` lists for the operation: the representations of its bound
// definitions, newest first.
std::vector<std::string> representations_newest_first(int16_t code);
bool has_keys(const KeyDefinition& d);            // present and not empty
bool has_representation(const KeyDefinition& d);  // present and not empty

// Takes a definition's key sequence and representation away. For a built-in
// definition it also notes when (see builtin_removal).
void take_binding_away(KeyDefinition& definition);

// When a built-in binding was taken away: the definition count at that moment,
// so the index the next definition took, and the order among all such removals.
// Position -1: still bound, or never noted.
struct BuiltinRemoval {
    int position = -1;
    int serial = 0;
};
const BuiltinRemoval& builtin_removal(int index);

// Two key sequences clash when one begins with the other, key for key (or they
// are equal): no two bound sequences may.
bool keys_clash(std::string_view a, std::string_view b);
void remove_conflicting_definitions(int16_t code, std::string_view keys);
// A long run of appends (a key file being read): between these two calls the
// table knows its bound sequences by their first key and tests each new one
// only against those that start with the same key. Nothing but
// append_definition and the conflict rule may change the table meanwhile.
void start_appending_run();
void end_appending_run();
// False, and nothing changed, when the table has no room left.
bool append_definition(int16_t code, const char* name, std::string_view keys,
                       std::optional<std::string_view> representation);
bool define_binding(int16_t code, const char* name, std::string_view keys,
                    const std::optional<std::string>& representation);
// Codes of the operations whose bindings changed since the window last drew
// them: the window takes them when it draws.
extern std::vector<int16_t> changed_operations;
void note_bindings_changed(int16_t code);

// ---- Whole keys ---------------------------------------------------------------------
// A key sequence holds keys of one byte and extended keys: the prefix 0xFF and
// a scan code. Every check looks at whole keys, so that a scan code is never
// taken for the byte of the same value (Null's 3 for Ctrl-C).
constexpr unsigned char extended_key_prefix = 0xFF;
extern const char interrupt_character[2];  // Ctrl-C

// Bytes of the key that starts at `at`: 2 for an extended key, else 1 (a
// prefix with nothing after it stands alone).
std::size_t whole_key_length(std::string_view keys, std::size_t at);

// The keys of a sequence one by one: for (std::string_view key : WholeKeys{keys}).
struct WholeKeys {
    std::string_view keys;
    struct Iterator {
        std::string_view keys;
        std::size_t at;
        std::string_view operator*() const { return keys.substr(at, whole_key_length(keys, at)); }
        Iterator& operator++() {
            at += whole_key_length(keys, at);
            return *this;
        }
        bool operator!=(const Iterator& other) const { return at != other.at; }
    };
    Iterator begin() const { return {keys, 0}; }
    Iterator end() const { return {keys, keys.size()}; }
};

bool is_extended_key(std::string_view key);
bool is_interrupt_key(std::string_view key);  // the interrupt character alone, no scan code
bool holds_interrupt_key(std::string_view keys);
// The first key types a printable character.
bool starts_with_character(std::string_view keys);

// ---- Key names and representations ------------------------------------------------
std::string key_name(std::string_view key);  // one whole key
std::string sequence_representation(std::string_view keys);
bool is_interrupt_character(int byte);
// The keys end in an extended-key prefix whose scan code is missing: as a
// binding it would be a prefix of every extended key.
bool ends_in_lone_prefix(std::string_view keys);

// A key as a key sequence holds it: its byte, the extended-key prefix and its
// scan code, or the bytes of a character of more than one byte; empty for what
// no sequence can hold (no PC code, the byte 255, a resize, the end of input).
std::string sequence_form(const Key& key);

}  // namespace vux
