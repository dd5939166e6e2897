// Saving the user's key definitions: where the private key file goes, which
// definitions differ from the built-in bindings, the line format, and a
// replacement of the file that never leaves the old one truncated or half
// written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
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

bool is_writable_directory(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           access(path.c_str(), W_OK | X_OK) == 0;
}

// The private directory is made when nothing of that name exists yet.
bool prepare_private_directory(const std::string& directory) {
    struct stat status {};
    if (stat(directory.c_str(), &status) != 0 && mkdir(directory.c_str(), 0777) != 0) return false;
    return is_writable_directory(directory);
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

[[gnu::format(printf, 1, 2)]] std::string formatted(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text(std::size_t(length > 0 ? length : 0) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.pop_back();
    return text;
}

// A message on a row of its own; formatted apart from the message buffer, so
// that a very long path is shown whole.
void show_on_new_row(const std::string& text) {
    next_message_row();
    show_message(text.c_str(), 0);
}

// ---- Replacing the file ------------------------------------------------------------------

struct TemporaryFile {
    int fd = -1;
    std::string path;
};

// Beside the target, so that the final rename stays within one file system.
std::string temporary_template(const std::string& target) { return hidden_name_beside(target, ".XXXXXX"); }

mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The replacement keeps the permissions of the file it replaces.
std::optional<TemporaryFile> create_temporary_file(const std::string& target) {
    mode_t mode = new_file_mode();
    struct stat status {};
    if (stat(target.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode) || access(target.c_str(), W_OK) != 0) return std::nullopt;
        mode = status.st_mode & 07777;
    }
    TemporaryFile file{-1, temporary_template(target)};
    file.fd = mkstemp(file.path.data());
    if (file.fd < 0) return std::nullopt;
    console_remove_file_on_signal(file.path.c_str());  // a signal now must not leave it behind
    if (fchmod(file.fd, mode) != 0) {
        close(file.fd);
        unlink(file.path.c_str());
        return std::nullopt;
    }
    return file;
}

std::optional<TemporaryFile> open_key_file_for_writing(const std::string& path,
                                                       const std::string& target) {
    std::optional<TemporaryFile> file = create_temporary_file(target);
    if (file)
        show_on_new_row(formatted("Producing key definitions file %s.", path.c_str()));
    else
        show_on_new_row(formatted("*** Can't open key definitions file %s for writing; "
                                  "writing to standard output instead.",
                                  path.c_str()));
    return file;
}

// 0 when every byte went out, otherwise the error.
int write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        done += std::size_t(n);
    }
    return 0;
}

// Writes, syncs and closes the temporary file and renames it over the target;
// on any failure the temporary file goes and the target stays as it was.
// Returns 0 or the error.
int close_key_file(TemporaryFile& file, const std::string& target, const std::string& text) {
    int error = write_all(file.fd, text);
    if (error == 0 && fsync(file.fd) != 0) error = errno;
    if (close(file.fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(file.path.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) unlink(file.path.c_str());
    console_remove_file_on_signal(nullptr);
    return error;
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
// link leads to is the one replaced.
std::string replacement_target(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string target = resolved;
    std::free(resolved);
    return target;
}

}  // namespace

void choose_private_key_file() {
    const std::string& directory = file_locations.private_directory;
    if (prepare_private_directory(directory)) {
        private_key_file_path = *join_path(directory, std::string(key_file_name));
        return;
    }
    put_formatted_str(stderr, "Cannot use directory \"%s\" for private keydefinitions file\n",
                      directory.c_str());
    put_formatted_str(stderr, "Cannot use directory \"%s\" for private keydefinitions file",
                      directory.c_str());
    private_key_file_path = key_file_name;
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
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", byte);
            text += octal;
        }
    }
    return text;
}

void write_definition_line(std::FILE* stream, const char* name, const std::string& keys,
                           const std::string& representation) {
    int written = 0;
    for (const char* c = name; *c != '\0'; ++c, ++written) put_char(stream, *c);
    for (; written < name_column_width; ++written) put_char(stream, ' ');
    put_text(stream, " = ");
    put_char(stream, '"');
    put_text(stream, escaped_key_sequence(keys));
    put_char(stream, '"');
    put_formatted_str(stream, " = \"%s\"\n", escaped_representation(representation).c_str());
}

std::string key_definitions_text() {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&data, &size);
    if (stream == nullptr) report_memory_exhausted();
    write_changed_definitions(stream);
    write_terminal_strings(stream);
    std::fclose(stream);
    std::string text(data, size);
    std::free(data);
    return text;
}

// The text is made first and then written in one piece, so that a failure
// anywhere can still hand the whole of it to standard output.
bool write_key_definitions() {
    save_state = {};
    const std::string& path = private_key_file_path;
    const std::string text = key_definitions_text();
    const std::string target = replacement_target(path);
    std::optional<TemporaryFile> file = open_key_file_for_writing(path, target);
    if (file) {
        const int error = close_key_file(*file, target, text);
        if (error == 0) {
            forget_hangup_save();
            return true;
        }
        show_on_new_row(formatted("*** Can't write key definitions file %s: %s; "
                                  "writing to standard output instead.",
                                  path.c_str(), std::strerror(error)));
    }
    save_state.error = write_to_standard_output(text);
    return save_state.error == 0;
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
