// Program entry, start-up and the fatal exits.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/core.h"
#include "files/files.h"
#include "keyfile/keyfile.h"
#include "messages/messages.h"
#include "screen/screen.h"
#include "terminal/terminal.h"

namespace vux {

const char* base_name = "";

namespace {

const char* after_last_slash(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Every failed `new` ends the program the same way as a failed allocate.
void out_of_memory() { report_memory_exhausted(); }

}  // namespace

void terminate_program(int status) {
    restore_screen();
    term_flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

void start_up() {
    // Keys from a terminal and a screen elsewhere (or nowhere) would act unseen.
    if (isatty(0) == 1 && isatty(1) != 1) refuse_start("*** Standard output is not a terminal\n");
    collect_startup_notices();
    locate_files();
    read_key_definitions();
    const bool directory_notice = choose_private_key_file();
    find_terminal_strings();
    const bool hangup_save_named = report_hangup_save();
    const bool notices_seen = start_screen(key_file_error_count > 0 || key_file_reading.error != 0 ||
                                           directory_notice || hangup_save_named);
    if (hangup_save_named && notices_seen) mark_kept_sessions_seen();
    layout.window_height = set_up_window(layout.last_column);
}

int program_main(int argc, char** argv) {
    base_name = after_last_slash(argc > 0 && argv[0] ? argv[0] : "");
    std::set_new_handler(out_of_memory);
    const CommandLine command_line = parse_command_line(argc, argv);
    if (command_line.mode != ProgramMode::screen) return run_command_line_mode(command_line);
    install_signal_handlers();
    start_up();
    command_loop();
    restore_screen();
    term_flush();
    // Said once the screen is given back, so that it can be read.
    if (!finish_saving()) {
        put_text(stderr, format_text("*** Could not save the key definitions: %s\n",
                                     std::strerror(save_state.error)));
        return 1;
    }
    return 0;
}

}  // namespace vux
