// Key sequence capture: the keys to bind, exactly as the keyboard delivers
// them, with their representation built as they come.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dialogue/dialogue.h"
#include "keyfile/keyfile.h"
#include "screen/screen.h"
#include "terminal/terminal.h"

namespace vux {

namespace {

constexpr int return_key = 13;
constexpr int double_quote = 34;
constexpr int single_quote = 39;

bool opens_quoting(const Key& key) { return is_byte_key(key, double_quote) || is_byte_key(key, single_quote); }

// The name on the screen is followed by one blank, so the next name stands
// apart. A name that does not fit on the row starts the next one whole.
void echo_name(const char* name) {
    const std::size_t length = std::strlen(name);
    if (layout.message_column > 0 && std::size_t(layout.message_column) + length > std::size_t(layout.last_column))
        next_message_row();
    show_message(name, layout.message_column);
    if (layout.message_column < layout.last_column) show_message(" ", layout.message_column);
    else next_message_row();
}

// The closing quote is no part of the sequence: its byte goes, and so do its
// name and the blank before it.
void drop_closing_quote(CapturedSequence& captured, std::size_t name_length) {
    captured.keys.pop_back();
    captured.representation.resize(captured.representation.size() - name_length);
    if (!captured.representation.empty()) captured.representation.pop_back();
}

// What the capture has shown, so that it can be shown again after a resize.
struct CaptureScreen {
    std::string prompt;
    std::vector<std::string> echoed;  // names, in the order shown
};

void show_name(CaptureScreen& shown, const std::string& name) {
    echo_name(name.c_str());
    shown.echoed.push_back(name);
}

// A character of more than one byte is kept as its bytes, each named as a key
// of its own: representations in the key file are ASCII.
void store_key(CapturedSequence& captured, std::string_view bytes, std::string& last_name, CaptureScreen& shown) {
    for (const std::string_view key : WholeKeys{bytes}) {
        last_name = key_name(key);
        if (!captured.representation.empty()) captured.representation += ' ';
        captured.representation += last_name;
        show_name(shown, last_name);
        captured.keys += key;
    }
}

void show_prompt(const CaptureScreen& shown) {
    show_message(shown.prompt.c_str(), 0);
    next_message_row();  // the keys appear on the row below the prompt
}

void show_names(const CaptureScreen& shown) {
    for (const std::string& name : shown.echoed) echo_name(name.c_str());
}

void show_again(const CaptureScreen& shown) {
    redraw.drawing = true;
    show_prompt(shown);
    show_names(shown);
    redraw.drawing = false;
}

// A key the PC keyboard has no code for is no part of the sequence: binding it
// as some other key would take that key's binding away. Nor is the byte 255,
// which the key file reads as the extended-key prefix, nor a character as the
// first key. The keys so far are shown again below the message, and capture
// goes on.
void refuse_key(const CaptureScreen& shown, const char* refusal) {
    term_bell();
    show_message(refusal, 0);
    next_message_row();
    show_names(shown);
}

// Why the key cannot be part of the sequence; nullptr when it can.
const char* capture_refusal(const Key& key, bool first_key) {
    switch (key.kind) {
        case KeyKind::no_pc_code: return no_pc_code_refusal;
        case KeyKind::prefix_byte: return prefix_byte_refusal;
        case KeyKind::character: return first_key ? character_first_refusal : nullptr;
        case KeyKind::byte:
        case KeyKind::extended:
        case KeyKind::resized:
        case KeyKind::end_of_input: break;
    }
    return nullptr;
}

}  // namespace

// Return ends the sequence, unless the first key was a quote: then only that
// same quote followed by Return ends it. The end of input ends it as it stands.
// Ctrl-L is a key here like any other ([look] has it built in).
CapturedSequence capture_key_sequence(const Operation& operation) {
    format_message("Press new key(s) for %s (%s)", operation.name, operation.description);
    CaptureScreen shown;
    shown.prompt = message_buffer;
    begin_activity();
    show_prompt(shown);
    // Keys typed while the message line paused would be taken by the pause.
    redraw.typing = true;
    CapturedSequence captured;
    bool quoted = false;
    bool first_key = true;
    std::string quote_name;
    std::string last_name;
    for (;;) {
        const Key key = term_read_key();
        if (key.kind == KeyKind::end_of_input) break;
        if (key.kind == KeyKind::resized) {
            if (lay_out_again(true)) show_again(shown);
            continue;
        }
        if (const char* refusal = capture_refusal(key, first_key)) {
            refuse_key(shown, refusal);
            continue;
        }
        if (is_byte_key(key, return_key) && !quoted) break;
        if (is_byte_key(key, return_key) && last_name == quote_name) {
            drop_closing_quote(captured, quote_name.size());
            break;
        }
        if (first_key && opens_quoting(key)) {
            quoted = true;
            quote_name = key_name(sequence_form(key));
            show_name(shown, quote_name);
            last_name.clear();
        } else {
            store_key(captured, sequence_form(key), last_name, shown);
        }
        first_key = false;
    }
    redraw.typing = false;
    return captured;
}

namespace {

// A definition the key file could not hold would be lost at the next start:
// its keys and the names they are shown by must fit the file's limit.
bool too_long_to_save(const CapturedSequence& captured) {
    if (captured.keys.size() <= key_file_string_limit &&
        captured.representation.size() <= key_file_string_limit)
        return false;
    format_message("*** That key sequence is too long to be saved: at most %zu bytes, named in at "
                   "most %zu characters.",
                   key_file_string_limit, key_file_string_limit);
    show_message(message_buffer, 0);
    return true;
}

}  // namespace

// Terminal strings are taken as typed; key bindings are captured again until
// they pass the checks. Either is captured again when it is too long to be
// saved. At the end of input the capture comes back empty, which passes, so
// this never loops without reading.
std::optional<CapturedSequence> get_key_sequence(const Operation* operation) {
    if (operation == nullptr) return std::nullopt;
    for (;;) {
        CapturedSequence captured = capture_key_sequence(*operation);
        if (too_long_to_save(captured)) continue;
        if (operation->code < 0 || !check_key_sequence(captured.keys)) return captured;
    }
}

// Why a key sequence cannot be bound, or nullptr when it can: a first key that
// types a character would make that character unavailable, and the interrupt
// character belongs to [interrupt] alone. The text may be in the message buffer.
const char* key_sequence_refusal(const std::string& keys) {
    if (starts_with_character(keys)) {
        format_message(
            "*** You are not allowed to start a definition with '%c' since that would make "
            "that character unavailable.",
            keys[0]);
        return message_buffer;
    }
    if (holds_interrupt_key(keys)) return "*** You cannot include your interrupt character.";
    return nullptr;
}

bool check_key_sequence(const std::string& keys) {
    const char* refusal = key_sequence_refusal(keys);
    if (refusal == nullptr) return false;
    show_message(refusal, 0);
    return true;
}

}  // namespace vux
