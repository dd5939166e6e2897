// The console: the terminal's modes while the program holds it, and the signals
// that give it back. Raw input modes, application cursor and keypad mode, Alt
// sent as ESC and the keyboard protocol the terminal answered for are switched
// on when the program takes the terminal and off on every way it gives it back:
// leaving, a signal that ends the program, a crash, a stop. A continue takes it
// again.
//
// The signal handlers only write prepared bytes (giving up on a terminal that
// takes none for a second), set the saved modes, remove a file and write one:
// everything they send or keep is made ready beforehand by the main flow, with
// the signals blocked while it changes.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "files/files.h"
#include "input/keyboard_protocol.h"
#include "render/screen_copy.h"
#include "terminal/terminal.h"
#include "terminal/testing.h"
#include "terminfo/terminfo.h"

namespace vux {

namespace {

// Switched on while the program holds the terminal: cursor and keypad keys in
// their application forms (the entry's smkx), and Meta and Alt sent as ESC
// before the key, so that terminals such as st and xterm send the forms the key
// decoder knows. The user's own setting of the two Alt modes is saved first
// (XTSAVE) and put back when the terminal is given back (XTRESTORE); a terminal
// that does not know XTRESTORE is left with them off. Then the keyboard
// protocol the terminal answered for (keyboard_protocol.cpp).
constexpr std::string_view alt_modes_on = "\033[?1036;1039s\033[?1036h\033[?1039h";
constexpr std::string_view alt_modes_off = "\033[?1036l\033[?1039l\033[?1036;1039r";

// A signal may come in the middle of an escape sequence the program is sending:
// CAN ends it, so that what follows is read as meant. Then every attribute off
// (the entry's sgr0), and the shell that takes over starts on a row of its own.
constexpr std::string_view cancel = "\030";

enum ConsoleHold : int {
    released = 0,  // not taken, or given back by console_end
    held = 1,      // raw modes and key modes in force
    stopped = 2,   // given back for a stop; a continue takes it again
};

// Read by the signal handlers, hence the sig_atomic_t fields; the strings are
// only changed with the handled signals blocked.
struct ConsoleState {
    termios saved{};                      // the terminal's modes before console_begin
    termios raw{};                        // the modes the program runs in
    volatile sig_atomic_t hold = released;
    volatile sig_atomic_t modes_taken = 0;  // fd 0 is a terminal: saved and raw hold its modes
    volatile sig_atomic_t protocol = 0;   // the KeyboardProtocol switched on with the key modes
    int fd = 1;                           // where the screen output went when taken
    // The bytes that take the terminal and give it back, made from the terminal's
    // description when it is taken (indexed by KeyboardProtocol), and what a
    // signal sends before them.
    std::string modes_on[keyboard_protocol_count];
    std::string modes_off[keyboard_protocol_count];
    std::string leave_screen;
    std::string take_string;              // [term-init] when the program had sent it
    std::string leave_string;             // [term-done] when leaving would send it
    // What a hang-up or SIGTERM keeps of a changed session, and what is said
    // when it cannot be written.
    SafeFile kept;
    std::string kept_failure;
    volatile sig_atomic_t keep_session = 0;
    long writes_end_ms = 0;               // when a handler's writes stop waiting for the terminal
};
ConsoleState console;

// SIGINT and SIGQUIT too: with the console raw Ctrl-C is a key, so they can only
// come from outside (kill -INT), and they must not leave the terminal raw either.
constexpr int ending_signals[] = {SIGTERM, SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,
                                  SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR,  SIGSYS,
                                  SIGIO,   SIGSTKFLT};
constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};
constexpr int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
// Write errors are handled where they occur: a broken pipe, and a key file beyond
// the file size limit, are failed writes the writer reports, not an end.
constexpr int ignored_signals[] = {SIGPIPE, SIGXFSZ};

struct sigaction crash_previous[std::size(crash_signals)];

// The system's error texts, looked up in the main flow before a handler may
// need one: a handler only reads them. Every error number Linux has.
const char* error_texts[134] = {};

void prepare_error_texts() {
    if (error_texts[0] != nullptr) return;
    for (int error = 0; error < int(std::size(error_texts)); ++error) error_texts[error] = strerrordesc_np(error);
}

sigset_t make_handled_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : ending_signals) sigaddset(&set, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
    for (int s : crash_signals) sigaddset(&set, s);
    for (int s : stop_signals) sigaddset(&set, s);
    sigaddset(&set, SIGCONT);
    return set;
}

// Made once: every handler's mask and every blocked stretch of the main flow
// use it, and never from a handler.
const sigset_t& handled_signals() {
    static const sigset_t set = make_handled_signals();
    return set;
}

// The main flow changes what the handlers read only inside one of these.
struct SignalsBlocked {
    sigset_t before;
    SignalsBlocked() {
        sigprocmask(SIG_BLOCK, &handled_signals(), &before);
    }
    ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &before, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;
};

// Changes the terminal's modes after what was written has gone out; a signal
// meanwhile does not make the change fail.
int set_modes_drained(const termios& modes) {
    int result;
    do {
        result = tcsetattr(0, TCSADRAIN, &modes);
    } while (result != 0 && errno == EINTR);
    return result;
}

// A terminal left non-blocking by another program takes the bytes once it has
// room again; one that has gone away takes nothing more. True when all went.
bool write_bytes(int fd, std::string_view bytes) { return write_all(fd, bytes) == 0; }

long milliseconds_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return long(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A terminal whose other end has stopped reading takes no more bytes once its
// buffer is full, and a signal must not wait for it for ever: the writes of one
// way out (or of one stop or continue) share this allowance, from when it begins.
constexpr int handler_writes_ms = 1000;

void start_write_allowance() { console.writes_end_ms = milliseconds_now() + handler_writes_ms; }

// Written within what is left of the allowance, without blocking: the
// descriptor is made non-blocking for the write, and its flags put back. Once
// the allowance is spent each write is still tried once, since a file or
// another terminal on the descriptor may take the bytes at once.
void write_within_allowance(int fd, std::string_view bytes) {
    if (bytes.empty()) return;
    const long left = console.writes_end_ms - milliseconds_now();
    const int flags = fcntl(fd, F_GETFL);
    const bool blocking = flags >= 0 && (flags & O_NONBLOCK) == 0;
    if (blocking) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    write_all(fd, bytes, left > 0 ? int(left) : 0);
    if (blocking) fcntl(fd, F_SETFL, flags);
}

// The stop signal is let through while the modes are changed: a process that
// has lost the foreground is stopped by the terminal until the shell gives it
// back, instead of changing the modes under the shell.
int set_modes_in_foreground(const termios& modes) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTTOU);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    const int result = set_modes_drained(modes);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    return result;
}

bool in_foreground() {
    const pid_t foreground = tcgetpgrp(0);
    return foreground < 0 || foreground == getpgrp();
}

// A stop keeps the process group waiting only while someone can continue it: a
// parent in another group of the same session (the shell). An orphaned group
// is never stopped by the terminal; it gets errors instead.
bool group_can_be_stopped() {
    const pid_t parent = getppid();
    return getpgid(parent) != getpgrp() && getsid(parent) == getsid(0);
}

// Started in the background (`vuxkeys &`): the terminal is the shell's. Stop as
// a program that reads there would, until the shell brings the program to the
// foreground, instead of changing the modes under the shell.
void wait_for_foreground() {
    while (!in_foreground() && group_can_be_stopped()) {
        struct sigaction standard {}, ours {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        sigaction(SIGTTOU, &standard, &ours);
        kill(0, SIGTTOU);
        sigaction(SIGTTOU, &ours, nullptr);
    }
}

termios raw_modes(termios modes) {
    modes.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);  // keys at once, unechoed; Ctrl-C is data
    modes.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP);  // bytes as typed
    modes.c_oflag &= ~OPOST;  // the screen layer sends exactly the bytes it means
    modes.c_cflag = (modes.c_cflag & ~CSIZE) | CS8;
    modes.c_cc[VMIN] = 1;  // each read returns as soon as one byte is there
    modes.c_cc[VTIME] = 0;
    return modes;
}

// tcsetattr succeeds when any of the changes could be made: only reading the
// modes back tells whether the terminal is raw.
bool modes_in_force(const termios& wanted) {
    termios now{};
    return tcgetattr(0, &now) == 0 && now.c_iflag == wanted.c_iflag && now.c_oflag == wanted.c_oflag &&
           now.c_lflag == wanted.c_lflag && (now.c_cflag & CSIZE) == (wanted.c_cflag & CSIZE) &&
           now.c_cc[VMIN] == wanted.c_cc[VMIN] && now.c_cc[VTIME] == wanted.c_cc[VTIME];
}

// ---- What the handlers do ------------------------------------------------------------------

// As leaving does: standout off, a fresh row, [term-done], the key modes off,
// the answers still on their way, the saved modes. TCSANOW: a terminal that has
// gone away must not keep the process waiting.
void give_back_in_handler(bool send_leave_string, bool awaits_answers = true) {
    if (console.hold != held) return;
    write_within_allowance(console.fd, console.leave_screen);
    if (send_leave_string) write_within_allowance(console.fd, console.leave_string);
    if (!console.modes_taken) return;
    write_within_allowance(console.fd, console.modes_off[console.protocol]);
    if (awaits_answers) await_outstanding_answer({});
    tcsetattr(0, TCSANOW, &console.saved);
}

}  // namespace

void console_abandon() {
    const SignalsBlocked blocked;
    start_write_allowance();
    give_back_in_handler(true);
    console.hold = released;
}

namespace {

// The handlers that return give the main flow its errno back.
struct ErrnoKept {
    int saved = errno;
    ~ErrnoKept() { errno = saved; }
};

// The changed session goes to a file of its own; the key file itself is never
// touched. 0, or the error; `placed` names the file.
int keep_session(const std::string** placed) {
    if (!console.keep_session) return 0;
    return write_safe_file_in_handler(console.kept, Placement::free_name, placed);
}

// Said once the terminal is given back; the old save file is as it was.
void report_session_not_kept(int error) {
    if (error == 0) return;
    const char* reason = error > 0 && error < int(std::size(error_texts)) ? error_texts[error] : nullptr;
    write_within_allowance(2, console.kept_failure);
    write_within_allowance(2, reason != nullptr ? reason : "error");
    write_within_allowance(2, "\n");
}

// Leaves as an ending signal does: the temporary file goes, a changed session
// is kept when `keep` asks for it (before anything goes to the terminal, which
// may take no more bytes), the terminal is given back, and then `notice`, when
// there is one, says where the session went.
[[noreturn]] void leave(bool keep, int status, const char* notice) {
    remove_temporary_file_in_handler();
    const std::string* placed = nullptr;
    const int error = keep ? keep_session(&placed) : 0;
    start_write_allowance();
    give_back_in_handler(true);
    console.hold = released;
    if (notice != nullptr) {
        write_within_allowance(2, notice);
        if (keep && console.keep_session && error == 0 && placed != nullptr) {
            write_within_allowance(2, "; the changed session is kept in ");
            write_within_allowance(2, *placed);
        }
        write_within_allowance(2, ".\n");
    }
    report_session_not_kept(error);
    _exit(status);
}

// A hang-up or SIGTERM is no choice of the user's: what the session changed is
// kept. Other signals end the program as they always did.
void on_ending_signal(int signal_number) {
    leave(signal_number == SIGHUP || signal_number == SIGTERM, 128 + signal_number, nullptr);
}

// A stop waits for no answer: the keys typed meanwhile are still to come, and the
// keyboard reads whatever of the answer follows once the program is continued.
void on_stop_signal(int) {
    const ErrnoKept kept;
    start_write_allowance();
    give_back_in_handler(true, false);
    if (console.hold == held) console.hold = stopped;
    // SIGSTOP stops in every case; the job control signals themselves would be
    // dropped in a process group no shell looks after.
    raise(SIGSTOP);
}

// Continued: the terminal is taken again, unless the program was continued in
// the background, where it stays the shell's until a read stops the program again
// and the shell brings it to the foreground. The next key wait repaints, since
// whatever ran meanwhile has written over the screen.
void on_continue(int) {
    const ErrnoKept kept;
    if (console.hold == released || !in_foreground()) return;
    if (console.modes_taken) tcsetattr(0, TCSANOW, &console.raw);
    if (console.hold == stopped) {
        start_write_allowance();
        if (console.modes_taken) write_within_allowance(console.fd, console.modes_on[console.protocol]);
        write_within_allowance(console.fd, console.take_string);
        console.hold = held;
    }
    request_relayout();
}

int crash_index(int signal_number) {
    for (std::size_t i = 0; i < std::size(crash_signals); ++i)
        if (crash_signals[i] == signal_number) return int(i);
    return -1;
}

// The terminal's modes back, then the crash goes on as it would have without
// this handler: a fault returns to the faulting instruction, a signal sent by
// someone is sent again.
void on_crash(int signal_number, siginfo_t* info, void*) {
    const ErrnoKept kept;
    remove_temporary_file_in_handler();
    start_write_allowance();
    give_back_in_handler(false, false);
    console.hold = released;
    const int index = crash_index(signal_number);
    if (index >= 0) sigaction(signal_number, &crash_previous[index], nullptr);
    if (info != nullptr && info->si_code > 0) return;
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
}

struct sigaction handler_action(void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = handled_signals();
    action.sa_flags = flags;
    return action;
}

void install(int signal_number, void (*handler)(int), int flags) {
    const struct sigaction action = handler_action(handler, flags);
    sigaction(signal_number, &action, nullptr);
}

// A crash from a stack overflow needs a stack of its own to run its handler on.
void set_crash_stack() {
    VUX_SELDOM_USED static char crash_stack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = crash_stack;
    stack.ss_size = sizeof crash_stack;
    sigaltstack(&stack, nullptr);
}

}  // namespace

namespace {

// Every way out and every stop also resets the scrolling region, which a signal
// may cut in the middle of a scroll, keeping the cursor where it is.
std::string region_reset() {
    if (!has(Cap::csr)) return {};
    std::string bytes = capability(Cap::sc).text;
    append_region_reset(bytes, screen_rows());
    return bytes + capability(Cap::rc).text;
}

// The bytes of taking and giving back, from the terminal's description.
void prepare_mode_bytes() {
    describe_terminal();
    const std::string reset = region_reset();
    for (int protocol = 0; protocol < keyboard_protocol_count; ++protocol) {
        console.modes_on[protocol] = capability(Cap::smkx).text;
        console.modes_on[protocol] += alt_modes_on;
        console.modes_on[protocol] += protocol_on(KeyboardProtocol(protocol));
        console.modes_off[protocol] = capability(Cap::rmkx).text;
        console.modes_off[protocol] += reset;
        console.modes_off[protocol] += alt_modes_off;
        console.modes_off[protocol] += protocol_off(KeyboardProtocol(protocol));
    }
    console.leave_screen = cancel;
    console.leave_screen += capability(Cap::sgr0).text;
    console.leave_screen += reset;
    console.leave_screen += has(Cap::cr) ? capability(Cap::cr).text : std::string("\r");
    console.leave_screen += '\n';
}

}  // namespace

// TCSADRAIN both ways: what was written before the change is sent under the modes
// it was written for, and, unlike TCSAFLUSH, no key typed ahead is thrown away.
bool console_begin() {
    if (console.hold != released) return true;
    // Reading the modes also tells whether fd 0 is a terminal. A program started in
    // the background reads them again once in the foreground: the shell may have
    // changed them meanwhile.
    termios modes{};
    bool terminal = tcgetattr(0, &modes) == 0;
    if (terminal && !in_foreground()) {
        wait_for_foreground();
        terminal = tcgetattr(0, &modes) == 0;
    }
    SignalsBlocked blocked;
    prepare_mode_bytes();
    console.fd = term_output_fd();
    if (terminal) {
        const termios raw = raw_modes(modes);
        if (set_modes_in_foreground(raw) != 0 || !modes_in_force(raw)) {
            set_modes_in_foreground(modes);  // whatever part was taken goes back
            return false;
        }
        console.saved = modes;
        console.raw = raw;
        console.modes_taken = 1;
        console_output_control(console.modes_on[console.protocol]);
        console_output_control(take_keyboard_questions());
    }
    console.hold = held;
    return true;
}

bool console_input_is_terminal() { return console.modes_taken != 0; }

// The last update of the screen and the key modes going off leave in one write;
// it is the last update, so text written over the screen stays. The signals wait
// until the modes are back: a stop and a continue in between would switch the
// key modes on again after that write.
void console_end() {
    SignalsBlocked blocked;
    const bool modes_on = console.hold == held && console.modes_taken;
    flush_console_output(true, modes_on ? std::string_view(console.modes_off[console.protocol]) : std::string_view());
    if (modes_on) await_outstanding_answer(keyboard_pending_input());
    if (modes_on) set_modes_drained(console.saved);
    console.hold = released;
    console.modes_taken = 0;
}

// The handlers may run at any moment: they see the old bytes or the new, whole.
void console_screen_resized() {
    SignalsBlocked blocked;
    prepare_mode_bytes();
}

void console_input_hung_up() {
    if (console.hold != held) return;
    const SignalsBlocked blocked;
    on_ending_signal(SIGHUP);
}

void console_leave_as_hang_up(int status, const char* notice) {
    const SignalsBlocked blocked;
    leave(true, status, notice);
}

// The protocol's switch goes out at once and in the same breath as the handlers
// learn of it, so that whatever gives the terminal back switches off exactly
// what was switched on.
bool console_switch_protocol(KeyboardProtocol protocol) {
    if (console.hold != held || !console.modes_taken) return false;
    SignalsBlocked blocked;
    write_bytes(console.fd, protocol_on(protocol));
    console.protocol = int(protocol);
    return true;
}

void console_set_terminal_strings(std::string_view on_take, std::string_view on_leave) {
    if (console.take_string == on_take && console.leave_string == on_leave) return;
    SignalsBlocked blocked;
    console.take_string = on_take;
    console.leave_string = on_leave;
}

void console_keep_session_on_hangup(const SafeFile* kept) {
    prepare_error_texts();
    SignalsBlocked blocked;
    console.keep_session = 0;
    if (kept == nullptr) return;
    console.kept = *kept;
    console.kept_failure = "*** Could not keep the changed session in " + kept->free_names[0] + ": ";
    console.keep_session = 1;
}

void install_signal_handlers() {
    // One action for the many signals that end the program, made once.
    const struct sigaction ending = handler_action(on_ending_signal, 0);
    for (int s : ending_signals) sigaction(s, &ending, nullptr);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaction(s, &ending, nullptr);
    for (int s : stop_signals) install(s, on_stop_signal, SA_RESTART);
    // The key wait is woken all the same (poll(2) is never restarted), so that
    // it repaints at once.
    install(SIGCONT, on_continue, SA_RESTART);
    set_crash_stack();
    for (std::size_t i = 0; i < std::size(crash_signals); ++i) {
        struct sigaction action {};
        action.sa_sigaction = on_crash;
        action.sa_mask = handled_signals();
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigaction(crash_signals[i], &action, &crash_previous[i]);
    }
    const struct sigaction ignore = handler_action(SIG_IGN, 0);
    for (int s : ignored_signals) sigaction(s, &ignore, nullptr);
    install_resize_handler();
}

void forget_console_modes() {
    console.hold = released;
    console.modes_taken = 0;
    console.protocol = 0;
    forget_keyboard_protocol();
    console.take_string.clear();
    console.leave_string.clear();
    console.keep_session = 0;
}

}  // namespace vux
