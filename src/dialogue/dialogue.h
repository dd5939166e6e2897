// The definition dialogue: capture of a new key sequence, and entry of a
// representation for the terminal strings.
#pragma once

#include <optional>
#include <string>

#include "bindings/bindings.h"

namespace vux {

struct CapturedSequence {
    std::string keys;            // key sequence bytes, extended keys as FF + scan code
    std::string representation;  // names of the keys, separated by single spaces
};

CapturedSequence capture_key_sequence(const Operation& operation);
std::optional<CapturedSequence> get_key_sequence(const Operation* operation);
bool check_key_sequence(const std::string& keys);  // true: refused, after saying why
const char* key_sequence_refusal(const std::string& keys);  // why it is refused; nullptr: it is not
constexpr const char* no_pc_code_refusal = "*** That key combination has no PC key code";
constexpr const char* prefix_byte_refusal =
    "*** The byte 255 cannot be part of a key sequence: the key file takes it for the extended-key prefix";
constexpr const char* character_first_refusal =
    "*** You are not allowed to start a definition with a character, since that would make that "
    "character unavailable.";

std::string ask_representation(const std::string& default_representation);
// The name for a terminal string `code` is given `keys`; a name is refused only
// when a binding of another key sequence, or another terminal string, holds it.
std::string get_representation(const std::string& default_representation, const std::string& keys,
                               int16_t code);
bool representation_in_use(const std::string& text, const std::string& keys, int16_t code);

}  // namespace vux
