// The key definitions file: its reader, the default snapshot, and its writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "bindings/bindings.h"

namespace vux {

// ---- Reader ------------------------------------------------------------------------
extern int16_t key_file_error_count;  // errors reported while reading

// The longest key sequence (in bytes) and representation (in characters) that
// a key definitions file holds; the reader refuses anything longer.
constexpr std::size_t key_file_string_limit = 256;

void read_key_definitions();
void mark_default_removals();
bool matches_default(const KeyDefinition& definition);

// ---- Writer --------------------------------------------------------------------------
extern std::string private_key_file_path;  // chosen at start-up

void choose_private_key_file();
// Writes the file at the private key file path through a temporary file that
// replaces it only when complete; the text goes to standard output when the
// file cannot be opened or written.
void write_key_definitions();
void write_definition_line(std::FILE* stream, const char* name, const std::string& keys,
                           const std::string& representation);
// The whole text of the file: the changed definitions, then both terminal strings.
std::string key_definitions_text();

}  // namespace vux
