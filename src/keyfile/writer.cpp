// STUB: key definitions file writer, to be written.
#include "keyfile/keyfile.h"
namespace vux {
std::string private_key_file_path;
void choose_private_key_file() {}
void write_key_definitions() {}
void write_definition_line(std::FILE*, const char*, const std::string&, const std::string&) {}
}  // namespace vux
