// Program core: entry and exits, start-up, the command loop, help, and the
// screen's start and end with the terminal strings and the banner.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bindings/bindings.h"
#include "messages/messages.h"

namespace vux {

// ---- Entry and exits ----------------------------------------------------------------
extern const char* base_name;  // invocation name without its directory

int program_main(int argc, char** argv);
void start_up();
[[noreturn]] void terminate_program(int status);

// ---- Command-line options (options.cpp) ------------------------------------------------
// What the command line asks for: the full-screen program, or one of the modes
// that answer and end without it.
enum class ProgramMode { screen, help, version, check, list, keys, usage_error };
struct CommandLine {
    ProgramMode mode = ProgramMode::screen;
    std::optional<std::string> file;  // the FILE of --check and --list
};
CommandLine parse_command_line(int argc, char** argv);
int run_command_line_mode(const CommandLine& command_line);  // any mode but screen; the exit status

// ---- Command loop and help ---------------------------------------------------------------
void command_loop();
void define_command(const Operation& operation);
void show_command(const Operation& operation);
void remove_command(const Operation& operation);
void show_help();

// ---- Screen start, terminal strings, banner -------------------------------------------------
extern bool screen_active;
extern bool term_init_sent;
constexpr const char* release_string = VUX_RELEASE;  // from the build: one version for all
constexpr const char* version_string = VUX_VERSION;  // the same, as plain major.minor.patch

// `notices`: start-up notices went to standard error; a pause lets them be read,
// a screen at a time. True when they reached someone: standard error took them,
// or a pause read a key from a terminal after the last of them.
bool start_screen(bool notices);
// Says why the program cannot start where the user looks, and ends with status 1.
[[noreturn]] void refuse_start(const std::string& reason);
// One screen of the start-up notices: the lines it shows (a summary line in
// place of the bad lines past the last screen), and where the next one starts.
struct NoticePage {
    std::vector<std::string> lines;
    std::size_t next = 0;
};
// `room` rows of `width` columns from notice `first` on; `left_out` report lines
// were never kept.
NoticePage plan_notice_page(std::span<const StartupNotice> notices, std::size_t first, int room, int width,
                            bool last_page, long left_out);
void restore_screen();
void send_terminal_string(const std::string& text);
void send_term_init();
void send_term_done();
void prepare_signal_strings();  // the terminal strings as signals send them, made ready
void show_banner();

}  // namespace vux
