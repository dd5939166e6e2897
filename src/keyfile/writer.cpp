// Saving the user's key definitions: where the private key file goes, which
// definitions differ from the built-in bindings, the line format, and a
// replacement of the file that never leaves the old one truncated or half
// written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "files/files.h"
#include "keyfile/keyfile.h"
#include "messages/messages.h"
#include "screen/screen.h"
#include "terminal/terminal.h"

namespace vux {

std::string private_key_file_path;
SaveState save_state;

namespace {

constexpr const char* key_file_name = "vux.key";
constexpr int name_column_width = 15;  // names are padded to here before " = "

// ---- Where the file goes ---------------------------------------------------------------

bool is_writable_directory(const std::string& path, const struct stat& status) {
    return S_ISDIR(status.st_mode) && access(path.c_str(), W_OK | X_OK) == 0;
}

// The private directory is made when nothing of that name exists yet.
bool prepare_private_directory(const std::string& directory, mode_t mode = 0777) {
    struct stat status {};
    if (stat(directory.c_str(), &status) == 0) return is_writable_directory(directory, status);
    if (mkdir(directory.c_str(), mode) != 0) return false;
    return stat(directory.c_str(), &status) == 0 && is_writable_directory(directory, status);
}

// ---- The lines ---------------------------------------------------------------------------

// The reader takes a backslash in a representation as making the next
// character literal, so quotes and backslashes get one in front.
std::string escaped_representation(const std::string& representation) {
    std::string text;
    for (char c : representation) {
        if (c == '"' || c == '\\') text += '\\';
        text += c;
    }
    return text;
}

bool same_binding(const KeyDefinition& a, const KeyDefinition& b) {
    return a.keys == b.keys && a.representation == b.representation;
}

// Whether a definition made after the built-in ones gets a line: an [ignore]
// binding always; the record of a removal never (removals of built-in
// bindings are written from the built-in table, below); any other binding
// unless it is a built-in binding made again, which the next start brings
// back by itself. Such a repeat is written all the same when an older binding
// of the same operation is still in force: coming back in the built-in's
// place, it would be listed after that one instead of before it.
std::vector<bool> definitions_written() {
    std::vector<bool> written(std::size_t(definition_count), false);
    std::array<bool, code_ignore + 1> code_in_force{};  // by a binding made after the built-in ones
    for (int i = builtin_count; i < definition_count; ++i) {
        const KeyDefinition& d = definitions[i];
        if (!has_keys(d) || d.code <= 0 || d.code > code_ignore || d.code == code_cancelling_ignore)
            continue;
        bool& older_of_same_code = code_in_force[std::size_t(d.code)];
        written[std::size_t(i)] = d.code == code_ignore || older_of_same_code || !matches_default(d);
        older_of_same_code = true;
    }
    return written;
}

// An [ignore] line that keeps a built-in binding away at the next start.
struct RemovalRecord {
    int position;  // written before the definition at this index
    int serial;    // order among records at the same position
    const KeyDefinition* binding;  // the built-in binding as it was
};

// Every built-in binding that is gone and that nothing else written keeps
// away: nothing of the file would clash with it, or only an [ignore] line
// that repeats it, which the next start would read as the record itself
// unless the record comes first. A record of the session that is still in
// force keeps its place in the table; other removals are placed where they
// happened.
std::vector<RemovalRecord> removal_records(const std::vector<bool>& written) {
    std::vector<RemovalRecord> records;
    for (const DefaultBinding& builtin : default_bindings()) {
        const KeyDefinition& b = builtin.definition;
        if (has_keys(definitions[std::size_t(builtin.index)]) || !has_keys(b)) continue;
        int position = builtin_removal(builtin.index).position;
        bool no_record = false;
        for (int i = builtin_count; i < definition_count && !no_record; ++i) {
            const KeyDefinition& d = definitions[i];
            if (!has_keys(d) || d.code <= 0) continue;
            if (d.code == code_cancelling_ignore) {
                if (same_binding(d, b)) position = i;
                continue;
            }
            if (!keys_clash(*d.keys, *b.keys)) continue;
            // A clashing line keeps it away, unless it is the [ignore] line
            // that repeats it; a clashing definition without a line is the
            // built-in binding made again, which comes back by itself.
            no_record = !written[std::size_t(i)] || d.code != code_ignore || !same_binding(d, b);
        }
        if (no_record) continue;
        if (position < builtin_count) position = builtin_count;
        records.push_back({position, builtin_removal(builtin.index).serial, &b});
    }
    std::stable_sort(records.begin(), records.end(), [](const RemovalRecord& x, const RemovalRecord& y) {
        return x.position != y.position ? x.position < y.position : x.serial < y.serial;
    });
    return records;
}

void write_record(std::FILE* stream, const RemovalRecord& record) {
    write_definition_line(stream, "[ignore]", *record.binding->keys,
                          record.binding->representation.value_or(""));
}

// The definitions in table order, each removal record before the definition
// at its position.
void write_changed_definitions(std::FILE* stream) {
    const std::vector<bool> written = definitions_written();
    const std::vector<RemovalRecord> records = removal_records(written);
    std::size_t next = 0;
    for (int i = builtin_count; i < definition_count; ++i) {
        for (; next < records.size() && records[next].position <= i; ++next)
            write_record(stream, records[next]);
        if (!written[std::size_t(i)]) continue;
        const KeyDefinition& definition = definitions[i];
        write_definition_line(stream, definition.name, *definition.keys,
                              definition.representation.value_or(""));
    }
    for (; next < records.size(); ++next) write_record(stream, records[next]);
}

// Both lines are always written, empty when there is no string to send.
void write_terminal_string(std::FILE* stream, const char* name, const KeyDefinition* definition) {
    if (definition != nullptr && has_keys(*definition))
        write_definition_line(stream, name, *definition->keys,
                              definition->representation.value_or(""));
    else
        write_definition_line(stream, name, "", "");
}

void write_terminal_strings(std::FILE* stream) {
    write_terminal_string(stream, "[term-init]", term_init_definition);
    write_terminal_string(stream, "[term-done]", term_done_definition);
}

// ---- Messages --------------------------------------------------------------------------

// A message on a row of its own; formatted apart from the message buffer, so
// that a very long path is shown whole.
void show_on_new_row(const std::string& text) {
    next_message_row();
    show_message(text.c_str(), 0);
}

// ---- Replacing the file ------------------------------------------------------------------

// The file "quit" replaces, as it was when the program started.
struct KeyFileAtStart {
    std::string target;                    // chosen at start-up; empty: nothing to compare with
    std::optional<FileIdentity> identity;  // absent: there was no file
    std::string bytes;                     // what it held
    int unreadable = 0;                    // it was there but could not be read: why
    bool read_in_part = false;             // it is the file the reader could not read whole
};
KeyFileAtStart key_file_at_start;

// Another program (another copy of this one) wrote the file since the start.
// A file that has gone loses nothing when it is written again.
const char* why_not_read(const WholeFile& file) {
    if (file.state == WholeFile::not_regular && file.error != EISDIR) return "not a regular file";
    return std::strerror(file.error);
}

// A file touched but holding the bytes it held is not changed.
bool changed_since_start(const std::string& target) {
    if (target != key_file_at_start.target) return false;
    const std::optional<FileIdentity> now = identity_of(target);
    if (!now) return false;
    if (!key_file_at_start.identity) return true;
    if (same_identity(*now, *key_file_at_start.identity)) return false;
    if (key_file_at_start.unreadable != 0 || key_file_at_start.read_in_part) return true;
    const WholeFile file = read_whole_file(target);
    return file.state != WholeFile::read || file.bytes != key_file_at_start.bytes;
}

bool same_file(const std::string& a, const std::string& b) {
    const std::optional<FileIdentity> x = identity_of(a);
    const std::optional<FileIdentity> y = identity_of(b);
    return x && y && same_file(*x, *y);
}

// The replacement keeps the permissions of the file it replaces, and its owner
// can always read and write it, so that the next start reads what was saved.
// An existing target that may not be written counts as a file that cannot be
// opened.
std::optional<mode_t> replacement_mode(const std::string& target) {
    struct stat status {};
    if (stat(target.c_str(), &status) != 0) return mode_t(0600);
    if (S_ISDIR(status.st_mode) || access(target.c_str(), W_OK) != 0) return std::nullopt;
    return (status.st_mode & 07777) | S_IRUSR | S_IWUSR;
}

enum class Replaced {
    done,
    not_opened,         // no temporary file could be made: nothing was written
    not_written,        // writing, syncing or renaming failed
    changed_meanwhile,  // another program wrote the file while the text was being written
};

struct Replacement {
    Replaced result = Replaced::done;
    int error = 0;
};

// Writes, syncs and closes the text in a temporary file beside the target
// (the rename stays within one file system), then renames it over the
// target; nothing asks the user anything in between, so the temporary file
// lives only as long as the writing. On any failure it goes, and the target
// stays as it was.
Replacement replace_key_file(const std::string& target, const std::string& text) {
    const std::optional<mode_t> mode = replacement_mode(target);
    if (!mode) return {Replaced::not_opened, EACCES};
    SafeFile file = prepare_safe_file(target, text);
    file.mode = *mode;
    if (const int error = write_safe_file_begin(file)) {
        write_safe_file_end(file, false);
        const bool not_made = error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM ||
                              error == EROFS || error == EEXIST || error == ELOOP || error == ENAMETOOLONG;
        return {not_made ? Replaced::not_opened : Replaced::not_written, error};
    }
    if (changed_since_start(target)) {  // the last moment it can be seen
        write_safe_file_end(file, false);
        return {Replaced::changed_meanwhile, 0};
    }
    if (const int error = write_safe_file_end(file, true)) return {Replaced::not_written, error};
    return {};
}

// Standard output is flushed, never closed here: the shut-down that follows
// may still send the [term-done] string through it. On the screen the text
// starts on a row of its own, and leaves the cursor on a fresh row below it,
// where the shut-down leaves it. Returns 0 or the error.
int write_to_standard_output(const std::string& text) {
    save_state.on_standard_output = true;
    if (standard_output_is_screen()) {
        save_state.on_screen = true;
        if (layout.message_column > 0) put_line_end(stdout);
    }
    std::clearerr(stdout);
    put_text(stdout, text);
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return errno != 0 ? errno : EIO;
    return 0;
}

// A key file kept elsewhere and linked into place stays linked: the file the
// link leads to is the one replaced. One look at the name gives the file's
// identity too, unless it is a link.
struct ReplacementTarget {
    std::string path;
    std::optional<FileIdentity> identity;  // absent: there is no file
};

ReplacementTarget look_at_replacement_target(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return {path, std::nullopt};
    if (!S_ISLNK(status.st_mode)) return {path, identity_from(status)};
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {path, identity_of(path)};
    std::string target = resolved;
    std::free(resolved);
    return {target, identity_of(target)};
}

std::string replacement_target(const std::string& path) {
    return look_at_replacement_target(path).path;
}

// The file the start read is the one "quit" replaces: told by the identity the
// reading took, when it read the file whole.
bool read_at_start(const std::optional<FileIdentity>& target) {
    if (key_file_reading.path.empty() || !target) return false;
    if (key_file_reading.identity) return same_identity(*key_file_reading.identity, *target);
    const std::optional<FileIdentity> read = identity_of(key_file_reading.path);
    return read && same_file(*read, *target);
}

// The start directory's vux.key in full, for notices. The file itself is
// opened by its bare name, which works whatever the length of the path; a
// path too long for the system to take is no help to the reader either.
std::string fallback_file_in_full() {
    if (const std::optional<std::string>& start = file_locations.start_directory) {
        const std::string path = *join_path(start, std::string(key_file_name));
        if (path.size() < PATH_MAX) return path;
    }
    return std::string(key_file_name) + " in the start directory";
}

bool saved_in_start_directory() { return private_key_file_path.find('/') == std::string::npos; }

// ---- Telling the user at "quit" ---------------------------------------------------------

// A notice that must be read before the screen goes: the pause follows (it
// waits only when someone at a terminal can end it).
struct QuitNotices {
    bool shown = false;
};
QuitNotices quit_notices;

void show_quit_notice(const std::string& text) {
    show_on_new_row(text);
    quit_notices.shown = true;
}

// True when someone at the terminal went past the notices.
bool pause_for_quit_notices() {
    bool seen = false;
    if (quit_notices.shown && term_started()) {
        wait_for_space();
        seen = pauses_wait && standard_output_is_screen();
    }
    quit_notices = {};
    return seen;
}

// What a start from here reads next time is what was just saved, or the user
// learns which file stands in the way, and how to move it.
void tell_what_the_next_start_reads(const std::string& target) {
    if (saved_in_start_directory()) {
        const std::string saved = fallback_file_in_full();
        show_quit_notice(format_text("*** %s could not be used: the definitions were saved in %s, "
                                   "which only a start from that directory reads.",
                                   file_locations.private_directory.c_str(), saved.c_str()));
        return;
    }
    const std::string next = find_file(key_file_name);
    if (same_file(next, target)) return;
    const std::string& where = file_locations.start_directory.value_or(std::string("here"));
    show_quit_notice(format_text("*** A start from %s reads %s, not %s that was just saved; "
                               "remove or rename %s (or copy %s over it) to use the saved "
                               "definitions.",
                               where.c_str(), next.c_str(), private_key_file_path.c_str(),
                               next.c_str(), private_key_file_path.c_str()));
}

// ---- Another program wrote the file -------------------------------------------------------

constexpr const char* changed_question =
    "*** vux.key was changed by another program since it was read. Overwrite it? (y/n) ";

// Whether the user lets this session replace the file: one another program
// wrote, or one the start could not read. Nobody can answer when the keys come
// from a file or a pipe: the file stays.
bool overwrite_confirmed(const std::string& question) {
    if (!term_started() || !pauses_wait) return false;
    for (bool again = false;; again = true) {
        if (again) {  // asked afresh at the top, so that no pause comes between
            term_bell();
            clear_message_line();
        }
        std::string answer = ask(question.c_str());
        for (char& c : answer) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (answer == "y" || answer == "yes") return true;
        if (answer == "n" || answer == "no" || term_input_ended()) return false;
    }
}

// As a hang-up would: the session goes beside the key file, which stays as
// the other program left it.
bool keep_beside_the_key_file(const std::string& text, const char* why) {
    std::string path;
    const int error = keep_session_in_save_file(text, path);
    if (error == 0) {
        forget_hangup_save();
        show_quit_notice(format_text("*** %s is left as %s; this session's definitions are in %s. "
                                   "Merge it into vux.key, or rename it to vux.key, to use them.",
                                   private_key_file_path.c_str(), why, path.c_str()));
        if (pause_for_quit_notices()) mark_kept_sessions_seen();
        return true;
    }
    path = hangup_save_path();
    show_on_new_row(format_text("*** Can't write %s: %s; writing to standard output instead.",
                              path.c_str(), std::strerror(error)));
    save_state.error = write_to_standard_output(text);
    return save_state.error == 0;
}

}  // namespace

bool choose_private_key_file() {
    const std::string& directory = file_locations.private_directory;
    ReplacementTarget target;
    bool notice = false;
    if (prepare_private_directory(directory)) {
        private_key_file_path = *join_path(directory, std::string(key_file_name));
        target = look_at_replacement_target(private_key_file_path);
    } else {
        private_key_file_path = key_file_name;
        target = {private_key_file_path, identity_of(private_key_file_path)};
        put_text(stderr, format_text("Cannot use directory \"%s\" for private keydefinitions file; "
                                   "\"quit\" will write %s\n",
                                   directory.c_str(), fallback_file_in_full().c_str()));
        notice = true;
    }
    key_file_at_start = {target.path, target.identity, {}, 0, false};
    if (read_at_start(target.identity)) {
        key_file_at_start.bytes = key_file_reading.bytes;
        key_file_at_start.read_in_part = key_file_reading.error != 0;  // the reader named it
    } else if (key_file_at_start.identity) {
        // Not the file read: still never replaced unseen when it cannot be read.
        WholeFile file = read_whole_file(target.path);
        if (file.state == WholeFile::read) {
            key_file_at_start.bytes = std::move(file.bytes);
        } else {
            key_file_at_start.unreadable = file.error != 0 ? file.error : EINVAL;
            put_text(stderr, format_text("*** Cannot read %s: %s\n", target.path.c_str(),
                                         why_not_read(file)));
            notice = true;
        }
    }
    return notice;
}

// The two files as the start saw them: the one read, from the descriptor it was
// read with, and ~/vux/vux.key, from the look that chose it for "quit". Either is
// looked at afresh when the start did not.
std::optional<std::string> key_file_read_elsewhere() {
    const std::string& read = file_locations.key_file_path;
    if (read.empty()) return std::nullopt;
    std::optional<FileIdentity> read_file =
        key_file_reading.path == read ? key_file_reading.identity : std::nullopt;
    if (!read_file) {
        struct stat status {};
        if (stat(read.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
        read_file = identity_from(status);
    }
    const std::optional<std::string> usual =
        join_path(file_locations.private_directory, std::string(key_file_name));
    const bool usual_chosen =
        usual && *usual == private_key_file_path && !key_file_at_start.target.empty();
    const std::optional<FileIdentity> usual_file =
        usual_chosen ? key_file_at_start.identity : usual ? identity_of(*usual) : std::nullopt;
    if (usual_file && same_file(*read_file, *usual_file)) return std::nullopt;
    if (read.find('/') == std::string::npos) return fallback_file_in_full();
    return read;
}

std::string hidden_name_beside(const std::string& path, const std::string& suffix) {
    const std::size_t slash = path.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, base) + "." + path.substr(base) + suffix;
}

std::string escaped_key_sequence(std::string_view keys) {
    std::string text;
    for (const char c : keys) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            text += '\\';
            text += c;
        } else if (byte >= 0x20 && byte <= 0x7E) {
            text += c;
        } else {
            const char octal[4] = {'\\', char('0' + (byte >> 6)), char('0' + ((byte >> 3) & 7)), char('0' + (byte & 7))};
            text.append(octal, sizeof octal);
        }
    }
    return text;
}

void write_definition_line(std::FILE* stream, const char* name, const std::string& keys,
                           const std::string& representation) {
    // The line goes out in one piece: a file holds up to 172 of them, and the
    // text is made at the start as well as at the end.
    std::string line;
    line.reserve(64 + 4 * (keys.size() + representation.size()));
    line = name;
    if (line.size() < std::size_t(name_column_width)) line.append(std::size_t(name_column_width) - line.size(), ' ');
    line += " = \"";
    line += escaped_key_sequence(keys);
    line += "\" = \"";
    const std::string shown = escaped_representation(representation);
    line.append(shown.c_str());  // up to a NUL, as formatted text would end
    line += "\"\n";
    put_text(stream, line);
}

std::string key_definitions_text() {
    std::optional<std::string> text = whole_key_definitions_text();
    if (!text) report_memory_exhausted();
    return std::move(*text);
}

std::optional<std::string> whole_key_definitions_text() {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&data, &size);
    if (stream == nullptr) return std::nullopt;
    write_changed_definitions(stream);
    write_terminal_strings(stream);
    // A stream that could not grow has lost text: nothing of it is used.
    const bool whole = std::ferror(stream) == 0;
    if (std::fclose(stream) != 0 || !whole) {
        std::free(data);
        return std::nullopt;
    }
    std::string text(data, size);
    std::free(data);
    return text;
}

// The text is made first and then written in one piece, so that a failure
// anywhere can still hand the whole of it to standard output. Whatever is
// said about it comes after the file is in place.
bool write_key_definitions() {
    save_state = {};
    const std::string& path = private_key_file_path;
    const std::optional<std::string> made = whole_key_definitions_text();
    if (!made) {
        show_on_new_row(format_text("*** Could not make the text of the key definitions: %s; %s is left "
                                  "as it was.",
                                  std::strerror(ENOMEM), path.c_str()));
        pause_for_quit_notices();
        save_state.error = ENOMEM;
        return false;
    }
    const std::string& text = *made;
    // The private directory, gone since the start, is made again.
    if (directory_of(path) == file_locations.private_directory)
        prepare_private_directory(file_locations.private_directory, 0700);
    const std::string target = replacement_target(path);
    bool saved = true;
    Replacement replaced{Replaced::changed_meanwhile, 0};
    const char* kept_why = "the other program wrote it";
    if (target == key_file_at_start.target && key_file_at_start.read_in_part) {
        kept_why = "it was, since it could not be read whole at the start";
    } else if (target == key_file_at_start.target && key_file_at_start.unreadable != 0 &&
               identity_of(target)) {
        kept_why = "it was, since it could not be read";
        if (overwrite_confirmed(format_text("*** %s could not be read at the start. Overwrite it? (y/n) ",
                                          path.c_str()))) {
            key_file_at_start.identity = identity_of(target);
            key_file_at_start.unreadable = 0;
            replaced = replace_key_file(target, text);
        }
    } else if (!changed_since_start(target)) {
        replaced = replace_key_file(target, text);
    } else if (!session_changed(text)) {
        // Nothing of this session's would be lost: the other program's file stays, unasked.
        show_quit_notice("*** vux.key was changed by another program since it was read; this session "
                         "changed nothing, so it is left as it is.");
        pause_for_quit_notices();
        return true;
    } else if (overwrite_confirmed(changed_question)) {
        // The file as the user agreed to replace it; any later change is asked about again.
        key_file_at_start.identity = identity_of(target);
        replaced = replace_key_file(target, text);
    } else if (!term_started() || !pauses_wait) {
        kept_why = "the other program wrote it, since nobody can be asked";
    }
    switch (replaced.result) {
        case Replaced::done:
            show_on_new_row(format_text("Producing key definitions file %s.", path.c_str()));
            forget_hangup_save();
            tell_what_the_next_start_reads(target);
            break;
        case Replaced::changed_meanwhile:
            saved = keep_beside_the_key_file(text, kept_why);
            break;
        case Replaced::not_opened:
            show_on_new_row(format_text("*** Can't open key definitions file %s for writing; "
                                      "writing to standard output instead.",
                                      path.c_str()));
            break;
        case Replaced::not_written:
            show_on_new_row(format_text("Producing key definitions file %s.", path.c_str()));
            show_on_new_row(format_text("*** Can't write key definitions file %s: %s; "
                                      "writing to standard output instead.",
                                      path.c_str(), std::strerror(replaced.error)));
            break;
    }
    if (replaced.result == Replaced::not_opened || replaced.result == Replaced::not_written) {
        save_state.error = write_to_standard_output(text);
        saved = save_state.error == 0;
    }
    pause_for_quit_notices();
    return saved;
}

// What is still buffered goes out, and closing the descriptor reports what a
// file system kept back until then. The stream itself stays, empty, for
// whatever the exit still flushes.
bool finish_saving() {
    errno = 0;
    int error = std::fflush(stdout) != 0 ? (errno != 0 ? errno : EIO) : 0;
    if (close(STDOUT_FILENO) != 0 && error == 0 && errno != EBADF) error = errno;
    if (error != 0 && save_state.on_standard_output && save_state.error == 0)
        save_state.error = error;
    return save_state.error == 0;
}

}  // namespace vux
