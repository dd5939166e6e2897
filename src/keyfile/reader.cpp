// STUB: key definitions file reader, to be written.
#include "keyfile/keyfile.h"
namespace vux {
int16_t key_file_error_count = 0;
void read_key_definitions() { definition_count = builtin_count = count_builtin_definitions(); }
void mark_default_removals() {}
bool matches_default(const KeyDefinition&) { return false; }
}  // namespace vux
