// STUB: key sequence capture and representation entry, to be written.
#include "dialogue/dialogue.h"
namespace vux {
CapturedSequence capture_key_sequence(const Operation&) { return {}; }
std::optional<CapturedSequence> get_key_sequence(const Operation*) { return std::nullopt; }
bool check_key_sequence(const std::string&) { return false; }
std::string ask_representation(const std::string&) { return {}; }
std::string get_representation(const std::string& d, const std::string&) { return d; }
bool representation_in_use(const std::string&, const std::string&) { return false; }
}  // namespace vux
