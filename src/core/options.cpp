// The command line: its options, and the modes that answer without the
// full-screen program. --check and --list read a key definitions file with the
// reader of start-up and report as start-up does; --keys shows what the
// program makes of each key pressed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/core.h"
#include "dialogue/dialogue.h"
#include "files/files.h"
#include "keyfile/keyfile.h"
#include "messages/messages.h"
#include "screen/screen.h"
#include "terminal/terminal.h"

namespace vux {

namespace {

// ---- Parsing ------------------------------------------------------------------------

struct OptionName {
    std::string_view long_name;
    std::string_view short_name;  // empty: none
    ProgramMode mode;
};

constexpr OptionName option_names[] = {
    {"--help", "-h", ProgramMode::help},   {"--version", "-V", ProgramMode::version},
    {"--check", "", ProgramMode::check},   {"--list", "", ProgramMode::list},
    {"--keys", "", ProgramMode::keys},
};

bool takes_file(ProgramMode mode) { return mode == ProgramMode::check || mode == ProgramMode::list; }

// The option an argument names, and the FILE given after '=' when there is one.
struct ParsedOption {
    const OptionName* option = nullptr;
    std::optional<std::string> file;
};

ParsedOption parse_option(std::string_view argument) {
    for (const OptionName& option : option_names) {
        if (argument == option.long_name || (!option.short_name.empty() && argument == option.short_name))
            return {&option, std::nullopt};
        const std::size_t length = option.long_name.size();
        if (takes_file(option.mode) && argument.starts_with(option.long_name) &&
            argument.size() > length && argument[length] == '=')
            return {&option, std::string(argument.substr(length + 1))};
    }
    return {};
}

// ---- Standard output ------------------------------------------------------------------

// What a mode prints goes out in one piece, and a failure to write it (a closed
// or full standard output) is said on standard error: a script must not take
// a cut listing for a whole one.
bool write_standard_output(std::string_view text) {
    const int error = write_all(1, isatty(1) == 1 ? shown_on_terminal(text) : std::string(text));
    if (error == 0) return true;
    put_text(stderr, format_text("*** Can't write to standard output: %s\n", std::strerror(error)));
    return false;
}

// ---- --help and --version ---------------------------------------------------------------

constexpr const char* usage_options = "[--help | --version | --check [FILE] | --list [FILE] | --keys]";

// In the form help2man reads, no line wider than 79 columns.
std::string help_text() {
    return std::string("Usage: ") + base_name + " " + usage_options +
           "\n"
           "Change the keys that invoke the operations of the VUX editor.\n"
           "\n"
           "Without an option, a full-screen program shows every operation with its keys,\n"
           "binds new keys and takes keys away, and on quit saves the key definitions\n"
           "file that the editor reads.\n"
           "\n"
           "  -h, --help          show this help and exit\n"
           "  -V, --version       show the version and the licence and exit\n"
           "      --check [FILE]  read FILE, or the key definitions file the program would\n"
           "                        read, and report its bad lines on standard error\n"
           "      --list [FILE]   read as --check does, then list every operation with its\n"
           "                        bindings, newest first, and the terminal strings\n"
           "      --keys          show the name and the bytes of each key pressed;\n"
           "                        Ctrl-C, or Esc three times, ends\n"
           "\n"
           "FILE may also be given as --check=FILE or --list=FILE; after -- it may begin\n"
           "with a dash.\n"
           "\n"
           "Exit status of --check and --list: 0 when every line was taken, 1 when a\n"
           "line was skipped (or standard output failed), 2 when FILE cannot be read.\n"
           "\n"
           "The key definitions file vux.key is looked for in the current directory, in\n"
           "~/vux, along PATH and in ~; quit writes ~/vux/vux.key. The messages file\n"
           "vux.msg is found the same way, or beside the program.\n"
           "\n"
           "See vuxkeys(1) and vux.key(5) for the full documentation.\n";
}

std::string version_text() {
    return std::string("vuxkeys ") + version_string +
           "\n"
           "Copyright (c) 2026 the vuxkeys developers\n"
           "License MIT: <https://opensource.org/licenses/MIT>\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

// ---- --check and --list ------------------------------------------------------------------

// Exit statuses of --check and --list.
constexpr int status_all_taken = 0;
constexpr int status_lines_skipped = 1;
constexpr int status_unreadable = 2;

enum class FileState { readable, empty_device, missing, unreadable };

struct KeyFileAccess {
    FileState state = FileState::readable;
    std::string reason;  // why it cannot be read
};

struct FileTypeName {
    mode_t type;
    const char* name;
};
constexpr FileTypeName file_type_names[] = {
    {S_IFDIR, "a directory"}, {S_IFIFO, "a FIFO"},   {S_IFSOCK, "a socket"},
    {S_IFCHR, "a device"},    {S_IFBLK, "a device"},
};

std::string not_regular(mode_t mode) {
    for (const FileTypeName& type : file_type_names)
        if ((mode & S_IFMT) == type.type) return std::string(type.name) + ", not a regular file";
    return "not a regular file";
}

// /dev/null holds no lines: reading it leaves the built-in table, so
// `--list /dev/null` lists that.
bool is_null_device(const struct stat& status) {
    struct stat null_device {};
    return S_ISCHR(status.st_mode) && stat("/dev/null", &null_device) == 0 &&
           S_ISCHR(null_device.st_mode) && status.st_rdev == null_device.st_rdev;
}

// Nothing but a regular file is opened, so that a FIFO cannot hold the check
// and a terminal's input is not taken; the open tells whether it can be read.
KeyFileAccess key_file_access(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        const int error = errno;
        return {error == ENOENT ? FileState::missing : FileState::unreadable, std::strerror(error)};
    }
    if (is_null_device(status)) return {FileState::empty_device, ""};
    if (!S_ISREG(status.st_mode)) return {FileState::unreadable, not_regular(status.st_mode)};
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {FileState::unreadable, std::strerror(errno)};
    close(fd);
    return {FileState::readable, ""};
}

struct CheckResult {
    int status = status_all_taken;
    std::string summary;  // for standard output: what was read, and how it went
};

// Start-up's first steps, without the private directory: the same messages
// file, the same search, the same reader and error lines. Nothing is written.
CheckResult read_key_file(const std::optional<std::string>& file) {
    // A file of bad lines gives an error line for each: they go out in blocks,
    // and a failed write comes back as an error, not as an end.
    VUX_SELDOM_USED static char error_buffer[1 << 16];
    std::setvbuf(stderr, error_buffer, _IOFBF, sizeof error_buffer);
    for (const int signal_number : {SIGPIPE, SIGXFSZ}) std::signal(signal_number, SIG_IGN);
    locate_files();
    if (file) file_locations.key_file_path = *file;
    const std::string path = file_locations.key_file_path;
    KeyFileAccess access = key_file_access(path);
    // The search found nothing: what lies at the last place looked at is passed
    // over as start-up passes it over, whatever it is.
    if (!file && access.state != FileState::readable) access = {FileState::missing, ""};
    if (access.state == FileState::unreadable || (access.state == FileState::missing && file)) {
        put_text(stderr, "*** Can't read key definitions file " + path + ": " + access.reason + "\n");
        return {status_unreadable, ""};
    }
    read_key_definitions();
    if (key_file_reading.error != 0) return {status_unreadable, ""};  // said by the reader
    if (access.state == FileState::missing)
        return {status_all_taken, "No key definitions file vux.key found: the built-in bindings apply\n"};
    if (key_file_error_count == 0) return {status_all_taken, path + ": every line taken\n"};
    const std::string count = std::to_string(key_file_error_count);
    return {status_lines_skipped,
            path + ": " + count + (key_file_error_count == 1 ? " line" : " lines") + " skipped\n"};
}

const Operation* operation_with_code(int16_t code) {
    for (const Operation& operation : operations)
        if (operation.name != nullptr && operation.code == code) return &operation;
    return nullptr;
}

// Name, description, and what `=name` shows for each binding, newest first,
// separated by tabs: no name or representation holds one.
void append_operation_line(std::string& text, int16_t code) {
    const Operation* operation = operation_with_code(code);
    if (operation == nullptr) return;
    text += operation->name;
    text += '\t';
    text += operation->description;
    for (const std::string& shown : representations_newest_first(code)) {
        text += '\t';
        text += shown;
    }
    text += '\n';
}

// The operations in the window's order, then the two terminal strings.
std::string bindings_listing() {
    std::string text;
    for (const int16_t code : window_slot_codes)
        if (code > 0) append_operation_line(text, code);
    append_operation_line(text, code_term_init);
    append_operation_line(text, code_term_done);
    return text;
}

int check_key_file(const std::optional<std::string>& file) {
    const CheckResult result = read_key_file(file);
    if (!result.summary.empty() && !write_standard_output(result.summary)) return 1;
    return result.status;
}

int list_key_file(const std::optional<std::string>& file) {
    const CheckResult result = read_key_file(file);
    if (result.status == status_unreadable) return result.status;
    if (!write_standard_output(bindings_listing())) return 1;
    return result.status;
}

// ---- --keys -------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

constexpr int esc_key = 27;
constexpr int esc_presses_to_end = 3;
constexpr auto esc_run_limit = std::chrono::seconds(1);  // from the first Esc of the run to the last

struct EscRun {
    int count = 0;
    Clock::time_point first;
};

// One key as a definition takes it (a byte, or the extended-key prefix and a
// scan code; the bytes of a character of more than one byte; empty for what no
// sequence can hold), and the bytes the terminal sent for it. Nothing at the
// end of input.
struct TestedKey {
    std::string keys;
    std::string sent;
    bool character = false;          // a character of more than one byte
    const char* refusal = nullptr;   // why no sequence can hold it
};

std::optional<TestedKey> read_one_key() {
    for (;;) {
        const Key typed = term_read_key();
        TestedKey key{sequence_form(typed), typed.bytes};
        switch (typed.kind) {
            case KeyKind::resized: continue;
            case KeyKind::end_of_input: return std::nullopt;
            case KeyKind::character: key.character = true; break;
            case KeyKind::no_pc_code: key.refusal = no_pc_code_refusal; break;
            case KeyKind::prefix_byte: key.refusal = prefix_byte_refusal; break;
            case KeyKind::byte:
            case KeyKind::extended: break;
        }
        return key;
    }
}

bool ends_key_tester(const std::string& keys, EscRun& run) {
    if (is_interrupt_key(keys)) return true;
    if (keys != std::string(1, char(esc_key))) {
        run.count = 0;
        return false;
    }
    const Clock::time_point now = Clock::now();
    if (run.count == 0 || now - run.first > esc_run_limit) run = {0, now};
    return ++run.count == esc_presses_to_end;
}

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text + ' ';
}

// Breaks a line between words to fit `width` columns; the rows after the first
// are indented. Columns are counted in bytes, which is enough for the ASCII
// these lines hold apart from one character.
std::string wrapped(const std::string& line, std::size_t width) {
    constexpr std::size_t indent = 4;
    if (width <= indent * 2) return line + "\n";
    std::string out;
    std::string_view rest = line;
    std::size_t room = width;
    while (rest.size() > room) {
        std::size_t cut = rest.rfind(' ', room);
        if (cut == std::string_view::npos || cut == 0) cut = room;  // one word longer than the row
        std::string_view row = rest.substr(0, cut);
        while (!row.empty() && row.back() == ' ') row.remove_suffix(1);
        out.append(row).append("\n").append(indent, ' ');
        rest.remove_prefix(cut);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        room = width - indent;
    }
    return out.append(rest).append("\n");
}

// The key's name as a binding shows it, its bytes as the key definitions file
// writes them, what the terminal sent for it, and why a definition would refuse
// it. A character of more than one byte is shown as itself.
std::string key_line(const TestedKey& key) {
    const bool has_code = !key.keys.empty();
    const std::string name = key.character ? key.keys : has_code ? sequence_representation(key.keys) : "-";
    // The character takes one column for its bytes: the columns after it move by the rest.
    const std::size_t extra = key.character ? key.keys.size() - 1 : 0;
    std::string line = padded(name, 13 + extra) + '"' + escaped_key_sequence(key.keys) + '"';
    line = padded(line, 24 + extra) + "sent \"" + escaped_key_sequence(key.sent) + '"';
    const char* refusal = key.refusal      ? key.refusal
                          : key.character ? character_first_refusal
                                          : key_sequence_refusal(key.keys);
    if (refusal) line = padded(line, 44 + extra) + refusal;
    // Lines to a terminal break between words, not where the terminal would.
    return isatty(1) ? wrapped(line, std::size_t(video_screen_size().columns) - 1) : line + "\n";
}

int test_keys() {
    if (!isatty(0)) {
        put_text(stderr, "*** --keys needs a terminal\n");
        return 1;
    }
    // The key modes go to the terminal the keys come from, even when the lines
    // go to a file or a pipe.
    if (!isatty(1)) term_set_output_fd(0);
    install_signal_handlers();
    if (!console_begin()) {
        put_text(stderr, "*** Cannot reach keyboard or screen\n");
        return 1;
    }
    raw_console = true;
    put_text(stdout, "Press keys to see their names and bytes; Ctrl-C, or Esc three times, ends.\n");
    EscRun esc_run;
    while (const std::optional<TestedKey> key = read_one_key()) {
        put_text(stdout, key_line(*key));
        if (ends_key_tester(key->keys, esc_run)) break;
    }
    std::fflush(stdout);
    console_end();
    raw_console = false;
    return 0;
}

}  // namespace

// Options may come in any order among the FILE; one mode at most, and a FILE
// only for --check and --list. Everything else is the usage error.
CommandLine parse_command_line(int argc, char** argv) {
    const CommandLine usage_error{ProgramMode::usage_error, std::nullopt};
    CommandLine line;
    bool options_ended = false;
    bool mode_given = false;
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!options_ended && argument == "--") {
            options_ended = true;
            continue;
        }
        if (options_ended || !argument.starts_with('-')) {
            line.file = std::string(argument);
            ++files;
            continue;
        }
        const ParsedOption parsed = parse_option(argument);
        if (parsed.option == nullptr || mode_given) return usage_error;
        mode_given = true;
        line.mode = parsed.option->mode;
        if (parsed.file) {
            line.file = parsed.file;
            ++files;
        }
    }
    if (files > (takes_file(line.mode) ? 1 : 0)) return usage_error;
    return line;
}

int run_command_line_mode(const CommandLine& command_line) {
    switch (command_line.mode) {
        case ProgramMode::help: return write_standard_output(help_text()) ? 0 : 1;
        case ProgramMode::version: return write_standard_output(version_text()) ? 0 : 1;
        case ProgramMode::check: return check_key_file(command_line.file);
        case ProgramMode::list: return list_key_file(command_line.file);
        case ProgramMode::keys: return test_keys();
        case ProgramMode::screen:
        case ProgramMode::usage_error: break;
    }
    put_text(stderr, std::string("*** Usage: ") + base_name + " " + usage_options + "\n");
    return 1;
}

}  // namespace vux
