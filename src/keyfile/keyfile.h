// The key definitions file: its reader, the default snapshot, and its writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bindings/bindings.h"
#include "files/files.h"

namespace vux {

// ---- Reader ------------------------------------------------------------------------
extern int key_file_error_count;  // errors reported while reading (bad lines)
// The key file as the start read it.
struct KeyFileReading {
    std::string path;   // the file read, or the one that could not be read; empty: none
    int error = 0;      // it exists but could not be read whole: why
    std::string bytes;  // what was read
    std::optional<FileIdentity> identity;  // the file as it was read whole
};
extern KeyFileReading key_file_reading;

// The longest key sequence (in bytes) and representation (in characters) that
// a key definitions file holds; the reader refuses anything longer.
constexpr std::size_t key_file_string_limit = 256;

void read_key_definitions();
// A definition that repeats a built-in binding as it was before the file was
// read: same key sequence and representation, and the same operation (any
// built-in one for [ignore] and its records).
bool matches_default(const KeyDefinition& definition);

// A built-in binding as it was before the file was read, with its index.
struct DefaultBinding {
    int index = 0;
    KeyDefinition definition;
};
std::span<const DefaultBinding> default_bindings();

// ---- Writer --------------------------------------------------------------------------
extern std::string private_key_file_path;  // chosen at start-up

// What became of the text "quit" saved.
struct SaveState {
    bool on_standard_output = false;  // the file did not take it
    bool on_screen = false;           // ... and standard output is the screen: the
                                      // cursor stands on a fresh row below the text
    int error = 0;                    // standard output did not take it either: why
};
extern SaveState save_state;

// True when the private directory could not be used: the notice naming the
// file "quit" will write instead went to standard error.
bool choose_private_key_file();
// The key file read at the start in full, when it is not ~/vux/vux.key.
std::optional<std::string> key_file_read_elsewhere();
// Writes the file at the private key file path through a temporary file that
// replaces it only when complete; the text goes to standard output when the
// file cannot be opened or written. When another program wrote the file since
// the start, the user is asked first (nobody, when the keys do not come from
// a terminal: the file then stays), and a session that may not replace it is
// kept in vux.key.save. A save that the next start from here would not read
// is named, with a pause. False when standard output failed too
// (save_state.error says why).
bool write_key_definitions();
// At the end of the run: standard output is closed, and a failure to write it
// counts against the text when the text went there. False when the text was
// not saved.
bool finish_saving();
// A key sequence as a key definitions file writes it between its quotes: quote
// and backslash escaped, other bytes outside printable ASCII in octal.
std::string escaped_key_sequence(std::string_view keys);
void write_definition_line(std::FILE* stream, const char* name, const std::string& keys,
                           const std::string& representation);
// The whole text of the file: the changed definitions, then both terminal strings.
// Ends the program as an exhausted memory does when the text cannot be made whole.
std::string key_definitions_text();
// The same, or nothing when any step of making it failed.
std::optional<std::string> whole_key_definitions_text();

// A hidden name in the directory of `path`: ".<name><suffix>", for files that
// are renamed over it, or kept beside it, within one file system.
std::string hidden_name_beside(const std::string& path, const std::string& suffix);

// ---- Kept on a hang-up ------------------------------------------------------------------
// Before the first command changes anything: a session that ends at its
// first prompt never makes the text.
void remember_definitions_at_start();
// After every change: what SIGHUP and SIGTERM write to vux.key.save beside the
// private key file, or nothing while the definitions are as read at the start.
void prepare_hangup_save();
void forget_hangup_save();  // the key file holds the session now
std::string hangup_save_path();  // vux.key.save beside the private key file
// The text differs from what the definitions were at the start.
bool session_changed(const std::string& text);
// Writes the text as a hang-up does: vux.key.save, or the next free of
// vux.key.save.2 to .9 (the oldest seen one once all are taken). 0 and the name
// in `path`, or the error, with every kept file as it was.
int keep_session_in_save_file(const std::string& text, std::string& path);
// At the start: names every kept file whose notice nobody has seen. True when
// it did (a start-up notice).
bool report_hangup_save();
// The notices reached someone: the same files are not named again.
void mark_kept_sessions_seen();

}  // namespace vux
