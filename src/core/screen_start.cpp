// Bringing the screen up and down, the start-up notices a screen at a time,
// the two terminal strings, and the banner.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/core.h"
#include "files/files.h"
#include "keyfile/keyfile.h"
#include "messages/messages.h"
#include "screen/screen.h"
#include "terminal/terminal.h"

namespace vux {

bool screen_active = false;
bool term_init_sent = false;

namespace {

// Set once the screen has been cleared for the layout: only from then on does
// the message line hold the last text, so only then is there a row to leave.
bool message_line_in_use = false;

const char* start_failure_text(int code) {
    switch (code) {
        case start_bad_screen:
            return "*** Bad SCREEN environment\n";
        case start_screen_out_of_range:
            return "*** SCREEN numbers out of range: rows and columns from 1 to 32767\n";
        default:
            return "*** Cannot reach keyboard or screen\n";
    }
}

// Why a terminal that TERM names cannot be driven; empty for every other start code.
std::string terminal_refusal_text(int code) {
    const std::string& name = terminal_type();
    switch (code) {
        case start_cannot_move_cursor:
            return "*** The terminal (TERM=" + name + ") cannot move the cursor\n";
        case start_hard_copy:
            return "*** The terminal (TERM=" + name + ") is a hard-copy terminal: it cannot show a screen\n";
        case start_generic_terminal:
            return "*** TERM=" + name + " names a generic type of terminal: set TERM to the terminal's own type\n";
        default:
            return {};
    }
}

bool screen_too_small(int rows, int columns) {
    return rows < minimum_screen_rows || columns < minimum_screen_columns;
}

// A terminal string present and not empty, or nullptr.
const std::string* terminal_string(const KeyDefinition* definition) {
    if (definition == nullptr || !has_keys(*definition)) return nullptr;
    return &*definition->keys;
}

// The bytes a terminal string puts on the screen: a line end follows it, as
// put_line_end ends a line.
std::string screen_string_bytes(const std::string& text) {
    std::string bytes = text;
    bytes += '\n';
    if (raw_console && isatty(fileno(stdout)) == 1) bytes += '\r';
    return bytes;
}

// ---- The start-up notices, a screen at a time ---------------------------------

// More screens than this of bad lines are summed up in one line.
constexpr int notice_screens = 3;

// Rows a line takes on the message line, wrapped as show_message wraps it: after
// the last blank that fits, or hard; the last column stays empty.
int rows_for(const std::string& text, int width) {
    int rows = 1;
    for (std::size_t at = 0; text.size() - at > std::size_t(width); ++rows) {
        std::size_t length = std::size_t(width);
        for (int k = width - 1; k >= 1; --k) {
            if (text[at + std::size_t(k)] == ' ') {
                length = std::size_t(k) + 1;
                break;
            }
        }
        at += length;
    }
    return rows;
}

// A path as a shell takes it back: in single quotes unless it is plain.
std::string shell_word(const std::string& text) {
    const bool plain = !text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                              "0123456789/._-+,:@%") == std::string::npos;
    if (plain) return text;
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string key_file_real_path() {
    const std::string& path = file_locations.key_file_path;
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return path;
    std::string text = real;
    std::free(real);
    return text;
}

std::string left_out_line(long count) {
    return "... and " + std::to_string(count) + " more bad lines; " + base_name + " --check " +
           shell_word(key_file_real_path()) + " lists them all";
}

}  // namespace

NoticePage plan_notice_page(std::span<const StartupNotice> notices, std::size_t first, int room, int width,
                            bool last_page, long left_out) {
    NoticePage page{{}, notices.size()};
    int needed = 0;
    for (std::size_t i = first; i < notices.size(); ++i) needed += rows_for(notices[i].text, width);
    if (!last_page || (needed <= room && left_out == 0)) {
        int used = 0;
        for (std::size_t i = first; i < notices.size(); ++i) {
            const int rows = rows_for(notices[i].text, width);
            if (!page.lines.empty() && used + rows > room) return {page.lines, i};
            page.lines.push_back(notices[i].text);
            used += rows;
        }
        return page;
    }
    // The last screen: the other notices all stay, and the summary line takes
    // the place of the bad lines that do not fit.
    const std::string summary_probe = left_out_line(long(notices.size()) + left_out);
    int reserve = rows_for(summary_probe, width);
    for (std::size_t i = first; i < notices.size(); ++i)
        if (!notices[i].report) reserve += rows_for(notices[i].text, width);
    int used = 0;
    std::size_t summary_at = 0;  // after the last bad line shown
    bool skipping = false;
    for (std::size_t i = first; i < notices.size(); ++i) {
        const int rows = rows_for(notices[i].text, width);
        if (notices[i].report) {
            if (!skipping && used + rows + reserve > room) {
                skipping = true;
                summary_at = page.lines.size();
            }
            if (skipping) {
                ++left_out;
                continue;
            }
            summary_at = page.lines.size() + 1;
        } else {
            reserve -= rows;
        }
        page.lines.push_back(notices[i].text);
        used += rows;
    }
    if (left_out > 0) page.lines.insert(page.lines.begin() + std::ptrdiff_t(summary_at), left_out_line(left_out));
    return page;
}

namespace {

// A page of the notices from the top of a cleared screen, as the lines they are.
std::size_t draw_notice_page(std::size_t first, bool last_page) {
    clear_screen();
    set_screen_size(screen_rows(), screen_columns());
    const NoticePage page = plan_notice_page(startup_notices(), first, layout.last_row, layout.last_column,
                                             last_page, report_lines_left_out());
    redraw.drawing = true;
    for (std::size_t i = 0; i < page.lines.size(); ++i) {
        if (i > 0) next_message_row();
        show_message(page.lines[i].c_str(), layout.message_column);
    }
    redraw.drawing = false;
    return page.next;
}

// Pauses like the others: the notices are part of the screen, so a repaint
// (Ctrl-L, a continue) shows them again, and a resize draws the page again at
// the new size, once the terminal is large enough. True when someone at a
// keyboard went past every page.
bool pause_for_startup_notices() {
    const std::size_t count = startup_notices().size();
    std::size_t first = 0;
    for (int screen = 1; screen <= notice_screens && (first < count || screen == 1); ++screen) {
        const bool last_page = screen == notice_screens;
        std::size_t next = draw_notice_page(first, last_page);
        while (!wait_for_space()) {
            const VideoSize size = term_wanted_size();
            if (size.rows == screen_rows() && size.columns == screen_columns()) {
                term_repaint();
                continue;
            }
            take_screen_size();  // says how large it must be meanwhile
            next = draw_notice_page(first, last_page);
        }
        first = next;
    }
    set_screen_size(screen_rows(), screen_columns());  // the message line starts afresh
    return pauses_wait;
}

// The screen could not be started: the notices that waited for it go to
// standard error, as many as were kept.
void put_held_notices() {
    if (!startup_notices_held()) return;
    stop_collecting_notices();
    std::string text;
    for (const StartupNotice& notice : startup_notices()) text += notice.text + "\n";
    if (const long left_out = report_lines_left_out()) text += left_out_line(left_out) + "\n";
    put_text(stderr, text);
}

}  // namespace

// Every refusal to start goes through here: the notices held for the screen
// go out first, whatever is still collected, then the reason.
void refuse_start(const std::string& reason) {
    put_held_notices();
    stop_collecting_notices();
    put_text(stderr, reason);
    terminate_program(1);
}

bool start_screen(bool notices) {
    int rows = 0;
    int columns = 0;
    const int code = term_start(rows, columns);
    if (const std::string refusal = terminal_refusal_text(code); !refusal.empty()) refuse_start(refusal);
    if (code != start_ok) refuse_start(start_failure_text(code));
    screen_active = true;
    raw_console = true;
    set_screen_size(rows, columns);
    if (screen_too_small(rows, columns))
        refuse_start("*** Sorry, too small screen size; needed at least " + std::to_string(minimum_screen_rows) +
                     "x" + std::to_string(minimum_screen_columns) + "; giving up\n");
    stop_collecting_notices();
    const bool notices_written = startup_notices_written();
    // Nobody can answer a pause when the keys come from a file or a pipe. The
    // console has just asked fd 0.
    pauses_wait = console_input_is_terminal();
    // The reader's reports stay readable until the user goes on.
    const bool seen = notices && pause_for_startup_notices();
    clear_screen();
    message_line_in_use = true;
    return notices_written || seen;
}

void restore_screen() {
    if (screen_active) {
        // Before the layout is in use the cursor already stands below the last
        // text (a refusal ends with its own line end); moving it would not help.
        // Key definitions written on the screen have left the cursor below them.
        if (message_line_in_use && !save_state.on_screen) next_message_row();
        send_term_done();
        term_end();
    }
    screen_active = false;
    message_line_in_use = false;
}

// The string goes out byte for byte: the terminal may give meaning to any of
// them. When standard output is where the screen output goes, the string goes
// with it, so that the string and the redrawing after it reach the terminal
// in one write.
void send_terminal_string(const std::string& text) {
    if (!standard_output_is_screen()) {
        term_flush();
        std::fwrite(text.data(), 1, text.size(), stdout);
        put_line_end(stdout);
        std::fflush(stdout);
        return;
    }
    std::fflush(stdout);
    console_output_foreign(screen_string_bytes(text));
}

void send_term_init() {
    const std::string* text = terminal_string(term_init_definition);
    if (text == nullptr) {
        clear_message_line();
        return;
    }
    send_terminal_string(*text);
    // The string may have changed anything on the screen: draw it all again.
    redraw_screen();
    term_init_sent = true;
    prepare_signal_strings();
}

// A stop gives the terminal back and a continue takes it again, as leaving and
// "init" do; a signal that ends the program leaves as leaving does.
void prepare_signal_strings() {
    const std::string* init = term_init_sent ? terminal_string(term_init_definition) : nullptr;
    const std::string* done = term_init_sent ? terminal_string(term_done_definition) : nullptr;
    console_set_terminal_strings(init ? screen_string_bytes(*init) : std::string(),
                                 done ? screen_string_bytes(*done) : std::string());
}

void send_term_done() {
    if (!term_init_sent) return;
    if (const std::string* text = terminal_string(term_done_definition)) send_terminal_string(*text);
}

void show_banner() {
    static constexpr const char* banner_lines[] = {
        nullptr,  // the release line, formatted below
        "Type an operation name and press its new keys; ? gives help.",
        "This program allows you to redefine the key bindings for the VUX editor operations, "
        "producing a key definitions file.",
    };
    std::snprintf(message_buffer, message_buffer_size, "VUX Release %s.", release_string);
    for (const char* line : banner_lines) {
        show_message(line ? line : message_buffer, 0);
        next_message_row();
    }
    // A key file other than ~/vux/vux.key is easily forgotten: it is named.
    if (const std::optional<std::string> read = key_file_read_elsewhere()) {
        const std::string line = "Key definitions read from " + *read + ".";
        show_message(line.c_str(), 0);
        next_message_row();
    }
    next_message_row();  // an empty row below the banner
}

}  // namespace vux
