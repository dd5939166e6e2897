// The key definitions file: its reader, the default snapshot, and its writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "bindings/bindings.h"

namespace vux {

// ---- Reader ------------------------------------------------------------------------
extern int16_t key_file_error_count;  // errors reported while reading

void read_key_definitions();
void mark_default_removals();
bool matches_default(const KeyDefinition& definition);

// ---- Writer --------------------------------------------------------------------------
extern std::string private_key_file_path;  // chosen at start-up

void choose_private_key_file();
void write_key_definitions();
void write_definition_line(std::FILE* stream, const char* name, const std::string& keys,
                           const std::string& representation);

}  // namespace vux
