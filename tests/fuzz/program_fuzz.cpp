// The whole program, fed keys from a file on a fixed screen size.
//
// The first byte of the input chooses the screen (ANSI or BIOS mode, two
// sizes), whether the terminal output counts as a terminal, which makes the
// renderer leave what it finds there until the screen is cleared, and whether
// a key file of the user's is there, with a bad line that makes the program
// pause before it clears the screen; the rest
// are the keys, in the PC form that a file on standard input holds. The
// program runs in this process from start-up to its return at the end of the
// keys, with its own HOME and current directory, its terminal output going
// into a file in memory and standard output to /dev/null. At the end,
// everything it sent is played into a terminal emulator, whose screen must
// show exactly what the program believes it shows: every cell, its reverse
// video, and the cursor where the program last put it. A key file saved by
// "quit" must hold exactly the program's definitions, and read back without an
// error into definitions that are saved the same way. Runs that sent a
// terminal string are not compared: such a string may do anything to a
// terminal, and the program rightly knows nothing of it.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "bindings/bindings.h"
#include "core/core.h"
#include "files/files.h"
#include "fuzz_support.h"
#include "keyfile/keyfile.h"
#include "messages/messages.h"
#include "messages/testing.h"
#include "screen/screen.h"
#include "support/vterm_screen.h"
#include "terminal/terminal.h"
#include "terminal/testing.h"

namespace {

using namespace vux;
namespace fs = std::filesystem;

// Keys beyond this are not used: a run stays short enough to fuzz.
constexpr std::size_t max_keys = 4096;

struct Screen {
    const char* value;  // SCREEN
    int rows;
    int columns;
};
constexpr std::array<Screen, 4> screens{{
    {"ansi 24 80", 24, 80},
    {"bios 24 80", 24, 80},
    {"ansi 25 75", 25, 75},
    {"bios 25 75", 25, 75},
}};

constexpr unsigned screen_choice_mask = 3;
constexpr unsigned output_is_terminal_bit = 4;
constexpr unsigned key_file_bit = 8;

// Bindings of the user's, a terminal string, and one bad line.
constexpr std::string_view user_key_file =
    "[widen]         = \"\\033w\" = \"Alt-W\"\n"
    "[ignore]        = \"\\377D\" = \"F10\"\n"
    "[extend]        = \"\\033[15~\" = \"a representation too long to be shown in the window\"\n"
    "[term-init]     = \"\" = \"\"\n"
    "not a definition\n";

struct Sandbox {
    fs::path home;        // HOME and the current directory of every run
    fs::path outside;     // the fuzzer's own current directory
    fuzz::MemoryFile keys;
    fuzz::MemoryFile terminal;
    int saved_stdin = -1;
    int saved_stdout = -1;
    int null_fd = -1;
    bool output_is_terminal = false;  // the terminal output counts as a terminal
};
Sandbox sandbox;

void remove_sandbox() {
    std::error_code ignored;
    fs::remove_all(sandbox.home, ignored);
}

void make_sandbox() {
    std::string pattern = (fs::temp_directory_path() / "vuxkeys-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) fuzz::fail("no temporary directory");
    sandbox.home = pattern;
    std::atexit(remove_sandbox);
    fs::copy_file(VUX_SOURCE_DIR "/data/vux.msg", sandbox.home / "vux.msg");
    sandbox.outside = fs::current_path();
    sandbox.keys = fuzz::memory_file("keys");
    sandbox.terminal = fuzz::memory_file("terminal");
    sandbox.saved_stdin = dup(0);
    sandbox.saved_stdout = dup(1);
    sandbox.null_fd = open("/dev/null", O_WRONLY);
    setenv("HOME", sandbox.home.c_str(), 1);
    setenv("PATH", sandbox.home.c_str(), 1);
    unsetenv("ESCDELAY");
    setenv("TERM", "xterm", 1);  // one terminal description, whatever the fuzzer was started under
}

// Everything one run leaves behind is put back as a fresh process has it.
void reset_program_state() {
    reset_binding_tables();
    term_reset_for_tests();
    reset_keyboard();
    reset_messages_file();
    layout = ScreenLayout{};
    window = WindowState{};
    screen_active = false;
    term_init_definition = nullptr;
    term_done_definition = nullptr;
    term_init_sent = false;
    save_state = {};
    raw_console = false;
    reporting_memory_exhausted = false;
    key_file_error_count = 0;
}

std::string file_text(const fs::path& path) {
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
    std::fclose(file);
    return text;
}

// The file "quit" saved holds what the program had, and the next start would
// read it without a complaint into the same definitions.
void check_saved_file(std::string_view keys) {
    const fs::path saved = sandbox.home / "vux" / "vux.key";
    if (!fs::exists(saved)) return;
    const std::string text = file_text(saved);
    const std::string expected = key_definitions_text();
    FUZZ_CHECK(text == expected, "saved: " + fuzz::printable(text) + "\nexpected: " +
                                     fuzz::printable(expected) + "\nkeys: " + fuzz::printable(keys));
    reset_binding_tables();
    file_locations.key_file_path = saved.string();
    read_key_definitions();
    find_terminal_strings();
    FUZZ_CHECK(key_file_error_count == 0, "saved: " + fuzz::printable(text) + "\nkeys: " + fuzz::printable(keys));
    const std::string again = key_definitions_text();
    FUZZ_CHECK(again == text, "saved: " + fuzz::printable(text) + "\nsaved again: " + fuzz::printable(again) +
                                  "\nkeys: " + fuzz::printable(keys));
}

// A key file saved by "quit" would be read by the next run.
void remove_saved_files() {
    std::error_code ignored;
    fs::remove(sandbox.home / "vux.key", ignored);
    fs::remove(sandbox.home / "vux" / "vux.key", ignored);
}

void write_key_file() {
    std::FILE* file = std::fopen((sandbox.home / "vux.key").c_str(), "wb");
    if (file == nullptr) fuzz::fail("cannot write the key file");
    std::fwrite(user_key_file.data(), 1, user_key_file.size(), file);
    std::fclose(file);
}

void run_program(const Screen& screen, unsigned choice, std::string_view keys) {
    sandbox.output_is_terminal = (choice & output_is_terminal_bit) != 0;
    if (choice & key_file_bit) write_key_file();
    fuzz::fill(sandbox.keys, keys);
    fuzz::fill(sandbox.terminal, "");
    dup2(sandbox.keys.fd, 0);
    dup2(sandbox.null_fd, 1);
    if (chdir(sandbox.home.c_str()) != 0) fuzz::fail("cannot enter the sandbox");
    setenv("SCREEN", screen.value, 1);
    reset_program_state();
    term_set_output_fd(sandbox.terminal.fd);

    start_up();
    command_loop();
    restore_screen();
    term_flush();
    std::fflush(stdout);

    if (chdir(sandbox.outside.c_str()) != 0) fuzz::fail("cannot leave the sandbox");
    dup2(sandbox.saved_stdout, 1);
    dup2(sandbox.saved_stdin, 0);
}

std::string mismatch(const test::VtermScreen& shown, int row, int column, std::string_view keys) {
    std::string copy_row;
    for (int c = 0; c < shown.columns; ++c) copy_row += screen_copy_cell(row, c);
    return "cell (" + std::to_string(row) + ", " + std::to_string(column) + ")\nshown:  " +
           shown.row_text(row) + "\ncopy:   " + copy_row + "\nkeys: " + fuzz::printable(keys);
}

// The emulator's screen, fed everything the program sent, against the copy.
void check_screen(const Screen& screen, std::string_view keys) {
    test::VtermScreen shown(screen.rows, screen.columns);
    shown.feed(fuzz::contents(sandbox.terminal));
    for (int row = 0; row < screen.rows; ++row) {
        for (int column = 0; column < screen.columns; ++column) {
            FUZZ_CHECK(shown.cell_text(row, column) == screen_copy_cell(row, column) &&
                           shown.cell_reverse(row, column) == screen_copy_standout(row, column),
                       mismatch(shown, row, column, keys));
        }
    }
    int row = 0, column = 0;
    if (screen_copy_cursor(row, column)) {
        const test::CursorPosition believed{row, column};
        FUZZ_CHECK(shown.cursor() == believed,
                   "cursor at (" + std::to_string(shown.cursor().row) + ", " +
                       std::to_string(shown.cursor().column) + "), believed at (" +
                       std::to_string(believed.row) + ", " + std::to_string(believed.column) +
                       ")\nkeys: " + fuzz::printable(keys));
    }
}

}  // namespace

// The program asks whether its terminal output is a terminal; here the file in
// memory that stands for it answers as the input chose. Every other descriptor
// is asked as the C library would.
extern "C" int isatty(int fd) {
    if (fd == sandbox.terminal.fd && sandbox.terminal.fd >= 0) return sandbox.output_is_terminal ? 1 : 0;
    termios modes{};
    return tcgetattr(fd, &modes) == 0 ? 1 : 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    make_sandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > max_keys + 1) return -1;
    const Screen& screen = screens[data[0] & screen_choice_mask];
    const std::string_view keys(reinterpret_cast<const char*>(data) + 1, size - 1);
    run_program(screen, data[0], keys);
    if (!term_init_sent) check_screen(screen, keys);
    check_saved_file(keys);
    remove_saved_files();
    return 0;
}
