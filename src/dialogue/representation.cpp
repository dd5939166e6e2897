// Representation entry for the terminal strings: the user may name the string,
// but not with a name that another key sequence already has.
#include <string>

#include "dialogue/dialogue.h"
#include "keyfile/keyfile.h"
#include "screen/screen.h"

namespace vux {

std::string ask_representation(const std::string& default_representation) {
    begin_activity();
    show_message("Enter an alpha-numeric representation for this definition", 0);
    // The default can be as long as the string it names: its hint is built to
    // its own size, not in the message buffer.
    const std::string hint = " [default " + default_representation + "] ";
    show_message(hint.c_str(), 0);
    return read_line(key_file_string_limit);
}

namespace {

// An answer longer than the key file holds would be lost at the next start.
bool answer_too_long(const std::string& answer) {
    if (answer.size() <= key_file_string_limit) return false;
    format_message("*** That representation is too long to be saved: at most %zu characters.",
                   key_file_string_limit);
    show_message(message_buffer, 0);
    return true;
}

}  // namespace

// An empty answer takes the default, so the end of input ends this too.
std::string get_representation(const std::string& default_representation, const std::string& keys,
                               int16_t code) {
    for (;;) {
        const std::string answer = ask_representation(default_representation);
        if (answer.empty()) return default_representation;
        if (!answer_too_long(answer) && !representation_in_use(answer, keys, code)) return answer;
    }
}

// Taken-away key sequences and cancelling [ignore] entries hold no name, and
// the string being replaced gives its name up.
bool representation_in_use(const std::string& text, const std::string& keys, int16_t code) {
    for (int i = 0; i < definition_count; ++i) {
        const KeyDefinition& d = definitions[i];
        if (!has_representation(d) || *d.representation != text) continue;
        if (!has_keys(d) || *d.keys == keys || d.code == code_cancelling_ignore || d.code == code)
            continue;
        format_message("*** That representation is in use for %s.", d.name);
        show_message(message_buffer, 0);
        return true;
    }
    return false;
}

}  // namespace vux
