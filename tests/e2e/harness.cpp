// End-to-end harness: a pseudo-terminal, the program in it, and libvterm as the
// terminal that shows what the program writes.
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace vux::e2e {

namespace {

// Keys with xterm's modified forms: ESC [ 1 ; m X for a final letter, ESC [ n ; m ~
// for a number.
struct NamedKey {
    // Compared with the key name once its modifier prefixes are removed, so "Ctrl-F5" finds the F5
    // entry.
    std::string_view name;
    std::string_view plain;  // what the key sends alone
    int number;              // n of ESC [ n ; m ~, or 1 for the letter forms
    // Last byte of the modified form: the letter that the plain form ends with, or '~' for the
    // numbered keys.
    char final;
};

// Each modified form is ESC [ number ; 1+modifiers final. Ctrl-F5 has modifiers 4, which gives
// \033[15;5~, and Shift-Up gives \033[1;2A. Ins/Insert and Del/Delete are listed twice so that
// either name works.
constexpr NamedKey named_keys[] = {
    {"F1", "\033OP", 1, 'P'},      {"F2", "\033OQ", 1, 'Q'},      {"F3", "\033OR", 1, 'R'},
    {"F4", "\033OS", 1, 'S'},      {"F5", "\033[15~", 15, '~'},   {"F6", "\033[17~", 17, '~'},
    {"F7", "\033[18~", 18, '~'},   {"F8", "\033[19~", 19, '~'},   {"F9", "\033[20~", 20, '~'},
    {"F10", "\033[21~", 21, '~'},  {"F11", "\033[23~", 23, '~'},  {"F12", "\033[24~", 24, '~'},
    {"Up", "\033[A", 1, 'A'},      {"Down", "\033[B", 1, 'B'},    {"Right", "\033[C", 1, 'C'},
    {"Left", "\033[D", 1, 'D'},    {"Home", "\033[H", 1, 'H'},    {"End", "\033[F", 1, 'F'},
    {"Ins", "\033[2~", 2, '~'},    {"Insert", "\033[2~", 2, '~'}, {"Del", "\033[3~", 3, '~'},
    {"Delete", "\033[3~", 3, '~'}, {"PgUp", "\033[5~", 5, '~'},   {"PgDn", "\033[6~", 6, '~'},
};

// Keys that have one form only.
constexpr std::pair<std::string_view, std::string_view> simple_keys[] = {
    {"Return", "\r"},  {"Enter", "\r"},       {"Tab", "\t"},           {"BackTab", "\033[Z"},
    {"Shift-Tab", "\033[Z"}, {"Esc", "\033"}, {"Escape", "\033"},      {"Backspace", "\177"},
    {"Ctrl-Backspace", "\b"}, {"Space", " "}, {"Ctrl-Space", std::string_view("\0", 1)},
    {"Ctrl-@", std::string_view("\0", 1)},    {"Ctrl-2", std::string_view("\0", 1)},
    {"Ctrl-[", "\033"}, {"Ctrl-\\", "\034"},  {"Ctrl-]", "\035"},      {"Ctrl-^", "\036"},
    {"Ctrl-_", "\037"},
};

// These are xterm's modifier weights, and the sent parameter is one more than their sum:
// Ctrl-Shift is 4+1, sent as 6.
constexpr int shift_bit = 1, alt_bit = 2, ctrl_bit = 4;

// Takes the modifier prefixes off a key name.
int take_modifiers(std::string_view& name) {
    // Meta- sets the same bit as Alt-, so Meta-x and Alt-x send the same bytes.
    constexpr std::pair<std::string_view, int> prefixes[] = {
        {"Shift-", shift_bit}, {"Alt-", alt_bit}, {"Meta-", alt_bit}, {"Ctrl-", ctrl_bit}};
    int modifiers = 0;
    // Passes repeat until one finds no prefix, so prefixes can come in any order. "Ctrl-Shift-F5"
    // loses Ctrl- on the first pass and Shift- on the second. A repeated prefix only sets its bit
    // again.
    for (bool found = true; found;) {
        found = false;
        for (const auto& [prefix, bit] : prefixes) {
            // At least one character must remain after the prefix. That keeps the base from being
            // empty, and it leaves a bare "Alt-" as the name itself.
            if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) {
                modifiers |= bit;
                name.remove_prefix(prefix.size());
                found = true;
            }
        }
    }
    return modifiers;
}

// Shift applies only to lowercase letters and Ctrl only to '@' through '_' (lowercase folded
// first); any other pairing gives nullopt. Ctrl-a becomes 'A' (0x41) & 0x1F = 1, and Ctrl-1 fails
// because '1' is below '@'.
std::optional<std::string> single_character(char c, int modifiers) {
    std::string out(1, c);
    if (modifiers & shift_bit) {
        if (c < 'a' || c > 'z') return std::nullopt;
        out[0] = char(c - 'a' + 'A');
    }
    if (modifiers & ctrl_bit) {
        const char upper = (out[0] >= 'a' && out[0] <= 'z') ? char(out[0] - 'a' + 'A') : out[0];
        if (upper < '@' || upper > '_') return std::nullopt;
        out[0] = char(upper & 0x1F);
    }
    // ESC goes in front last, so it precedes the byte that Shift or Ctrl already changed:
    // Alt-Shift-x is "\033X".
    if (modifiers & alt_bit) out.insert(out.begin(), '\033');
    return out;
}

// mkdtemp fills in the XXXXXX of the writable string in place. On failure the empty path tells the
// Session constructor that there is no root.
std::filesystem::path make_root() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vux-e2e-XXXXXX").string();
    return mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
}

// Looks a program name up along a PATH, as the shell would.
std::string resolve_program(const std::string& name, const std::string& path) {
    // A name with a slash is used as given, as the shell does. execve does no PATH search, so the
    // lookup happens here in the parent.
    if (name.find('/') != std::string::npos) return name;
    std::stringstream parts(path);
    for (std::string dir; std::getline(parts, dir, ':');) {
        // An empty PATH element stands for the current directory.
        const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    // If nothing executable is found the bare name is returned, so execve fails and the child
    // exits 127.
    return name;
}

// Encodes one code point in one to four bytes by its range. For example, 0xE9 is below 0x800 and
// becomes 0xC0|3 = C3 followed by 0x80|0x29 = A9.
std::string encode_utf8(uint32_t c) {
    std::string out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

// Records only whether the cursor is visible. Returning 1 tells libvterm that the property was
// taken.
template <typename Events>
int on_termprop(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Events*>(user)->cursor_visible = value->boolean != 0;
    return 1;
}

// Counts each bell the program sends, so tests can tell how many rang.
template <typename Events>
int on_bell(void* user) {
    ++static_cast<Events*>(user)->bells;
    return 1;
}

// The table is built once per Events type in a function-local static, so the pointer handed to
// libvterm stays valid for the life of the process. Callbacks left unset are null.
template <typename Events>
const VTermScreenCallbacks* screen_callbacks() {
    static VTermScreenCallbacks callbacks = [] {
        VTermScreenCallbacks c{};
        c.settermprop = on_termprop<Events>;
        c.bell = on_bell<Events>;
        return c;
    }();
    return &callbacks;
}

// Never negative: once the deadline has passed poll gets 0 and returns at once instead of waiting
// without limit.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

}  // namespace

// All three come from build definitions.
std::string program_path() { return VUX_PROGRAM; }
std::string term_driver_path() { return VUX_TERM_DRIVER; }
std::filesystem::path source_dir() { return VUX_SOURCE_DIR; }

// Copies the program, and the vux.msg beside it, into root/program. It opens the root, that folder
// and the copy to group and others for reading and running, and gives vux.msg 0644. The root needs
// this because mkdtemp makes it owner-only. overwrite_existing lets a second call succeed.
std::string Session::program_for_other_users() const {
    namespace fs = std::filesystem;
    const fs::path folder = root_ / "program";
    fs::create_directories(folder);
    const fs::path copy = folder / fs::path(program_path()).filename();
    fs::copy_file(program_path(), copy, fs::copy_options::overwrite_existing);
    fs::copy_file(fs::path(program_path()).parent_path() / "vux.msg", folder / "vux.msg",
                  fs::copy_options::overwrite_existing);
    const fs::perms reachable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;
    for (const fs::path& p : {root_, folder, copy}) fs::permissions(p, reachable);
    fs::permissions(folder / "vux.msg", fs::perms(0644));
    return copy.string();
}

// Whole names in simple_keys are tried first, so entries such as "Ctrl-Backspace" win over
// modifier parsing. Named keys follow, then single characters. "Ctrl-Tab" ends as base "Tab",
// which is in neither table and is three characters long, so it gives nullopt.
std::optional<std::string> key_sequence(std::string_view name) {
    for (const auto& [key, bytes] : simple_keys)
        if (key == name) return std::string(bytes);
    std::string_view base = name;
    const int modifiers = take_modifiers(base);
    for (const NamedKey& key : named_keys) {
        if (key.name != base) continue;
        if (modifiers == 0) return std::string(key.plain);
        return "\033[" + std::to_string(key.number) + ";" + std::to_string(1 + modifiers) + key.final;
    }
    if (base.size() == 1) return single_character(base[0], modifiers);
    return std::nullopt;
}

// Compares the four flag words, the whole control-character array and both speeds. Other members
// of termios are not compared.
bool termios_equal(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Flags are shown in hex, then VMIN, VTIME and VERASE in decimal, for failure messages.
std::string describe_termios(const termios& t) {
    std::ostringstream out;
    out << std::hex << "iflag=" << t.c_iflag << " oflag=" << t.c_oflag << " cflag=" << t.c_cflag
        << " lflag=" << t.c_lflag << std::dec << " VMIN=" << int(t.c_cc[VMIN])
        << " VTIME=" << int(t.c_cc[VTIME]) << " VERASE=" << int(t.c_cc[VERASE]);
    return out.str();
}

// If mkdtemp fails, failure_ is set and root_ stays empty, so start() refuses to run. home_ lies
// under root_, so the destructor's one remove_all clears both.
Session::Session(Options start_options) : options(std::move(start_options)) {
    root_ = make_root();
    if (root_.empty()) {
        failure_ = "cannot make a temporary folder";
        return;
    }
    home_ = root_ / "home";
    std::filesystem::create_directories(home_);
}

// A child still running is killed and reaped with a blocking wait, so no zombie is left.
// remove_all takes an error_code, so cleanup cannot throw from the destructor.
Session::~Session() {
    if (running()) {
        kill(pid_, SIGKILL);
        reap(true);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    if (vt_) vterm_free(vt_);
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

// Parent folders are made first, and an existing file is truncated. Content is written in binary,
// byte for byte.
void Session::write_file(const std::string& relative, std::string_view content) const {
    const std::filesystem::path path = home_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// nullopt when the file cannot be opened, so a comparison with any expected string fails for a
// missing file rather than matching "".
std::optional<std::string> Session::read_file(const std::string& relative) const {
    std::ifstream in(home_ / relative, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Session::file_exists(const std::string& relative) const {
    return std::filesystem::exists(home_ / relative);
}

// Refuses to run without a root or after a first start, so each Session runs the program at most
// once.
bool Session::start() {
    if (root_.empty() || pid_ > 0) return false;
    winsize size{};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.columns);
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
        failure_ = std::string("openpty: ") + std::strerror(errno);
        return false;
    }
    // Close-on-exec keeps the raw pty descriptors from the program. The copies that dup2 makes on
    // 0 and 1 do not carry the flag, so they survive execve.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    // A non-blocking master keeps type() and pump() from hanging when the program neither reads
    // nor writes.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // The terminal settings from before the program runs, the reference that termios_restored()
    // compares with.
    tcgetattr(slave_, &before_);

    vt_ = vterm_new(options.rows, options.columns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_set_callbacks(screen_, screen_callbacks<TerminalEvents>(), &events_);
    // A hard reset of the emulator.
    vterm_screen_reset(screen_, 1);

    // Everything the child needs is made before the fork.
    std::vector<std::string> argv = options.argv.empty() ? std::vector<std::string>{program_path()}
                                                         : options.argv;
    const std::string program = resolve_program(argv[0], options.path);
    // The environment is built from nothing: only these variables and the overrides below reach
    // the program.
    std::vector<std::string> environment = {"HOME=" + home_.string(), "PATH=" + options.path,
                                            "TERM=xterm", "ESCDELAY=" + options.escdelay};
    // An explicit options.screen wins. Otherwise VUX_E2E_SCREEN, if set and not empty, is passed
    // on with the rows and columns added.
    if (options.screen) {
        environment.push_back("SCREEN=" + *options.screen);
    } else if (const char* kind = std::getenv("VUX_E2E_SCREEN"); kind != nullptr && *kind != '\0') {
        // The whole suite once more in the other screen kind: VUX_E2E_SCREEN=ansi.
        environment.push_back("SCREEN=" + std::string(kind) + " " + std::to_string(options.rows) + " " +
                              std::to_string(options.columns));
    }
    // Each override removes any entry of that name first. A nullopt value only removes it, so
    // {"TERM", nullopt} leaves TERM out.
    for (const auto& [name, value] : options.environment) {
        const std::string prefix = name + "=";
        std::erase_if(environment, [&](const std::string& e) { return e.starts_with(prefix); });
        if (value) environment.push_back(prefix + *value);
    }
    // These pointers point into argv and environment, which must not change between here and
    // execve. The child runs on its own copy of this frame.
    std::vector<char*> argv_pointers, environment_pointers;
    for (std::string& a : argv) argv_pointers.push_back(a.data());
    argv_pointers.push_back(nullptr);
    for (std::string& e : environment) environment_pointers.push_back(e.data());
    environment_pointers.push_back(nullptr);
    // options.directory is taken relative to the session's home.
    const std::string directory = (home_ / options.directory).string();
    const std::string stderr_path = (root_ / "stderr").string();
    const std::string stdin_path = (root_ / "stdin").string();
    // Written before the fork, so the child only has to open it.
    if (options.stdin_bytes) std::ofstream(stdin_path, std::ios::binary) << *options.stdin_bytes;

    pid_ = fork();
    if (pid_ < 0) {
        failure_ = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    // setsid makes the child the leader of a new session, and TIOCSCTTY makes the slave its
    // controlling terminal. Hang-ups and job-control signals on that terminal then reach the
    // program.
    if (pid_ == 0) {
        setsid();
        ioctl(slave_, TIOCSCTTY, 0);
        dup2(slave_, 0);
        dup2(slave_, 1);
        // Standard error goes to root/stderr for stderr_text(). The opened descriptor closes on
        // exec, but its copy on 2 does not.
        const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(err, 2);
        // With stdin_bytes, input comes from that file, while output still goes to the terminal.
        if (options.stdin_bytes) dup2(open(stdin_path.c_str(), O_RDONLY | O_CLOEXEC), 0);
        // 126 when the directory cannot be entered and 127 when the program cannot be run, the
        // codes a shell uses.
        if (chdir(directory.c_str()) != 0) _exit(126);
        execve(program.c_str(), argv_pointers.data(), environment_pointers.data());
        const char message[] = "harness: cannot run the program\n";
        (void)!write(2, message, sizeof message - 1);
        _exit(127);
    }
    // Quiet time for wait_for_quiet() is counted from the start until the first output arrives.
    last_output_ = Clock::now();
    return true;
}

// Partial writes are resumed where they stopped. A full pty buffer (EAGAIN) or a zero write leads
// to a short pump, so a program blocked on output can move on and read again. The final pump takes
// in whatever is already there.
void Session::type(std::string_view bytes) {
    while (!bytes.empty() && master_ >= 0) {
        const ssize_t n = write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(std::size_t(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            ADD_FAILURE() << "cannot type into the terminal: " << std::strerror(errno);
            return;
        } else {
            pump(10);  // the program is not reading: let it write and catch up
        }
    }
    pump(0);
}

// An unknown name fails the test but does not stop it.
void Session::press(std::string_view name) {
    const std::optional<std::string> bytes = key_sequence(name);
    if (!bytes) {
        ADD_FAILURE() << "no such key: " << name;
        return;
    }
    type(*bytes);
    // After a lone Escape the wait is ESCDELAY plus 60 ms, so that the next key is not read as
    // part of an escape sequence. With "25" that is 85 ms, and a non-numeric ESCDELAY gives 60 ms.
    if (*bytes == "\033") {
        const auto until = Clock::now() + std::chrono::milliseconds(std::atoi(options.escdelay.c_str()) + 60);
        while (Clock::now() < until) pump(remaining_ms(until));
    }
}

void Session::press_all(std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) press(name);
}

// Nothing is sent before the start or once the child has been reaped, so the signal never reaches
// a reused pid.
void Session::send_signal(int signal_number) const {
    if (pid_ > 0 && !exited_) kill(pid_, signal_number);
}

// TIOCSWINSZ on the master changes the terminal size that the program sees and sends SIGWINCH to
// its foreground group. The emulator is resized first so that its later output is laid out at the
// new size.
void Session::resize(int rows, int columns) {
    if (master_ < 0) return;
    pump(0);  // what was written for the old size is shown at the old size
    options.rows = rows;
    options.columns = columns;
    vterm_set_size(vt_, rows, columns);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &size);
}

// Bytes written on the slave come out of the master as if the program had printed them, and the
// next pump shows them.
void Session::write_to_terminal(std::string_view bytes) const {
    if (slave_ >= 0 && write(slave_, bytes.data(), bytes.size()) < 0)
        ADD_FAILURE() << "cannot write on the terminal: " << std::strerror(errno);
}

// The state letter follows ") " after the command name in /proc/pid/stat. rfind takes the last
// ')', because the name itself may hold one. In "42 (vux) T ..." the character two past ')' is
// 'T', stopped.
bool Session::stopped() const {
    if (!running()) return false;
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t after_name = text.rfind(')');
    return after_name != std::string::npos && after_name + 2 < text.size() && text[after_name + 2] == 'T';
}

// output_ keeps every byte ever read, chunks_ counts reads, and last_output_ feeds
// wait_for_quiet(). Answers are given only after libvterm has taken the bytes.
void Session::feed(const char* bytes, std::size_t length) {
    output_.append(bytes, length);
    ++chunks_;
    last_output_ = Clock::now();
    vterm_input_write(vt_, bytes, length);
    answer_terminal();
}

// The terminal played answers the program's questions as options.answers says,
// in the order they were asked; what libvterm would answer itself is dropped,
// so that the test decides what the program hears.
void Session::answer_terminal() {
    // libvterm's own replies are read out and dropped.
    char reply[256];
    while (vterm_output_read(vt_, reply, sizeof reply) > 0) {
    }
    constexpr std::string_view kitty_query = "\033[?u";
    constexpr std::string_view attributes_query = "\033[c";
    const bool kitty = options.answers == Answers::kitty;
    // Both queries are searched from questions_read_, and the earlier one is answered first. npos
    // is the largest value, so a missing query never wins the comparison.
    for (;;) {
        const std::size_t k = output_.find(kitty_query, questions_read_);
        const std::size_t a = output_.find(attributes_query, questions_read_);
        if (k == std::string::npos && a == std::string::npos) break;
        std::string_view answer;
        if (k < a) {
            // Only Answers::kitty answers the kitty query. The attributes query is answered unless
            // answers is Answers::nothing, with a form that depends on kitty.
            answer = kitty ? "\033[?0u" : "";
            questions_read_ = k + kitty_query.size();
        } else {
            answer = options.answers == Answers::nothing ? "" : kitty ? "\033[?62;c" : "\033[?64;1;2;6;22c";
            questions_read_ = a + attributes_query.size();
        }
        // A slow link: the answer's second part comes later.
        const std::size_t first_part = options.answer_gap_ms > 0 && answer.size() > 5 ? 5 : answer.size();
        // A failed write stops answering for this read. The query is already marked as read.
        if (!answer.empty() && write(master_, answer.data(), first_part) < 0) break;
        if (first_part < answer.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(options.answer_gap_ms));
            if (write(master_, answer.data() + first_part, answer.size() - first_part) < 0) break;
        }
    }
    // A question cut in two by a read is found whole next time.
    questions_read_ = std::max(questions_read_, output_.size() - std::min<std::size_t>(output_.size(), 3));
}

// EINTR resumes with the time left. A poll timeout, an error, a read that gives nothing, or EAGAIN
// ends the drain. A reap without waiting then notes whether the child has exited.
void Session::pump(int wait_ms) {
    if (master_ < 0) return;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    // Waits for the first data only; whatever follows it at once is taken in too.
    for (int timeout = wait_ms;;) {
        pollfd p{master_, POLLIN, 0};
        const int ready = poll(&p, 1, timeout);
        if (ready < 0 && errno == EINTR) {
            timeout = remaining_ms(deadline);
            continue;
        }
        if (ready <= 0 || !(p.revents & POLLIN)) break;
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        feed(buffer, std::size_t(n));
        timeout = 0;
    }
    reap(false);
}

// Takes in what is pending, then closes the master, which hangs up the terminal for the program.
// With master_ at -1, type, pump and resize do nothing afterwards.
void Session::hang_up() {
    pump(0);
    if (master_ >= 0) close(master_);
    master_ = -1;
}

// The status is taken only once. exited_ then stops further waitpid calls on a pid that may
// already be reused.
void Session::reap(bool wait) {
    if (pid_ <= 0 || exited_) return;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, wait ? 0 : WNOHANG);
    if (r == pid_) {
        exited_ = true;
        wait_status_ = status;
    }
}

namespace {

// An empty string when the file cannot be read.
std::string first_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

// The condition is checked at least once, even with no time allowed. Between checks pump waits at
// most 20 ms for output.
bool Session::wait_for(const std::function<bool()>& condition, int timeout_ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pump(0);
        if (condition()) return true;
        if (Clock::now() >= deadline) return false;
        pump(std::min(20, remaining_ms(deadline)));
    }
}

// Each row is searched alone, so text that wraps over two rows is not found.
bool Session::screen_contains(std::string_view text) const {
    for (const std::string& row : rows())
        if (row.find(text) != std::string::npos) return true;
    return false;
}

bool Session::wait_for_text(std::string_view text, int timeout_ms) {
    return wait_for([&] { return screen_contains(text); }, timeout_ms);
}

bool Session::wait_for_row(int row, std::string_view text, int timeout_ms) {
    return wait_for([&] { return row_text(row).find(text) != std::string::npos; }, timeout_ms);
}

bool Session::wait_for_quiet(int quiet_ms, int timeout_ms) {
    // Quiet time counts from now minus half of quiet_ms at the earliest. With 200 ms asked for and
    // output long past, at least 100 ms more must pass with nothing.
    last_output_ = std::max(last_output_, Clock::now() - std::chrono::milliseconds(quiet_ms / 2));
    // Syscall sampling is used only while the running process is this program, not a wrapper such
    // as sh or strace.
    const bool watched = program_is_vuxkeys();
    // Seen asleep several times over with nothing arriving in between: a key
    // just typed may not have reached the program's terminal when it is first
    // seen asleep.
    int asleep = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const std::size_t received = output_.size();
        pump(watched ? 2 : 20);
        // Keys the program has not taken yet will bring more output: a loaded
        // machine may keep it from reading them for longer than a quiet spell
        // (a program stopped on purpose is let go after a second).
        const bool keys_waiting = watched && running() && keys_not_taken();
        // Keys still waiting in the terminal raise the quiet needed to at least a second.
        const int quiet_needed = keys_waiting ? std::max(quiet_ms, 1000) : quiet_ms;
        if (Clock::now() - last_output_ >= std::chrono::milliseconds(quiet_needed)) return true;
        // Counts samples in a row with no new output and the program waiting for a key. Any
        // output, or a sample not asleep, starts the count again.
        asleep = watched && running() && output_.size() == received && asleep_for_key() ? asleep + 1 : 0;
        if (asleep >= 4) return true;
        if (Clock::now() >= deadline) return false;
    }
}

// False if the program never started. On success the last output is also taken in.
bool Session::wait_for_exit(int timeout_ms) {
    if (pid_ <= 0) return false;
    if (!wait_for([&] { return exited_; }, timeout_ms)) return false;
    pump(20);  // what the program wrote last may still be in the terminal
    return true;
}

// /proc comm holds at most 15 characters of the name, so the file name is cut to match.
bool Session::program_is_vuxkeys() const {
    const std::string name = std::filesystem::path(program_path()).filename().string().substr(0, 15);
    return running() && first_line("/proc/" + std::to_string(pid_) + "/comm") == name;
}

// Asleep in a wait for a key with no time limit (read on standard input, or
// poll without one), and the terminal holds no byte it has not taken.
bool Session::asleep_for_key() const {
    // The first field of /proc/pid/syscall is the call number, and the others are its arguments in
    // hex. Call 0 on fd 0 is a read of standard input. For call 7 the third argument is the
    // timeout, and -1 (either width) means no limit.
    std::istringstream words(first_line("/proc/" + std::to_string(pid_) + "/syscall"));
    std::string number, first, second, third;
    words >> number >> first >> second >> third;
    const bool asleep = (number == "0" && first == "0x0") ||
                        (number == "7" && (third == "0xffffffff" || third == "0xffffffffffffffff"));
    int pending = 0;
    // FIONREAD on the slave counts bytes typed that the program has not read.
    return asleep && slave_ >= 0 && ioctl(slave_, FIONREAD, &pending) == 0 && pending == 0;
}

// The terminal holds bytes typed to the program that it has not read yet.
bool Session::keys_not_taken() const {
    int pending = 0;
    return slave_ >= 0 && ioctl(slave_, FIONREAD, &pending) == 0 && pending > 0;
}

// Unlike asleep_for_key(), this checks neither the descriptor, nor the timeout, nor unread input:
// any of these calls by the program counts as waiting.
bool Session::wait_for_key_wait(int timeout_ms) {
    // read, poll, select, pselect6, ppoll on x86-64 and the generic table.
    static const std::vector<std::string> waiting_calls = {"0", "7", "23", "270", "271", "63", "73", "72"};
    const std::filesystem::path proc = "/proc/" + std::to_string(pid_);
    const std::string name = std::filesystem::path(program_path()).filename().string().substr(0, 15);
    return wait_for([&] {
        if (!running() || first_line(proc / "comm") != name) return false;
        const std::string call = first_line(proc / "syscall");
        const std::string number = call.substr(0, call.find(' '));
        return std::find(waiting_calls.begin(), waiting_calls.end(), number) != waiting_calls.end();
    }, timeout_ms);
}

// An empty cell gives a space so columns stay aligned. Combining characters follow the base one. A
// cell that cannot be read gives "".
std::string Session::cell_text(int row, int column) const {
    VTermScreenCell cell{};
    if (!screen_ || !vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell)) return "";
    if (cell.chars[0] == 0) return " ";
    std::string out;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) out += encode_utf8(cell.chars[i]);
    return out;
}

// Trailing spaces are removed, so a blank row is "".
std::string Session::row_text(int row) const {
    std::string out;
    for (int column = 0; column < options.columns; ++column) out += cell_text(row, column);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::vector<std::string> Session::rows() const {
    std::vector<std::string> out;
    for (int row = 0; row < options.rows; ++row) out.push_back(row_text(row));
    return out;
}

std::string Session::screen_text() const {
    std::string out;
    for (const std::string& row : rows()) out += row + "\n";
    return out;
}

// Row numbers are padded to two characters. A "~" line of '#' marks follows only rows that hold
// reversed cells. The last line gives the cursor and, after the exit, the exit status.
std::string Session::screen_dump() const {
    std::ostringstream out;
    out << "\n";
    for (int row = 0; row < options.rows; ++row) {
        out << (row < 10 ? " " : "") << row << "|" << row_text(row) << "\n";
        const std::string mask = reverse_mask(row);
        if (mask.find('#') != std::string::npos) out << "  ~" << mask << "\n";
    }
    const Position c = cursor();
    out << "cursor " << c.row << "," << c.column << (exited_ ? ", exited " : "")
        << (exited_ ? std::to_string(exit_status()) : "") << "\n";
    return out.str();
}

bool Session::reverse(int row, int column) const {
    VTermScreenCell cell{};
    return screen_ && vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell) && cell.attrs.reverse;
}

std::string Session::reverse_mask(int row) const {
    std::string out;
    for (int column = 0; column < options.columns; ++column) out += reverse(row, column) ? '#' : ' ';
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// {0, 0} until start() has made the emulator.
Position Session::cursor() const {
    if (!vt_) return {};
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return {p.row, p.col};
}

// counted_from_ and chunks_ restart here, so later counts cover only output that comes after this
// call.
void Session::reset_counts() {
    counted_from_ = output_.size();
    chunks_ = 0;
}

// Only for a normal exit. A child killed by a signal gives nullopt here and a value from
// exit_signal().
std::optional<int> Session::exit_code() const {
    if (!exited_ || !WIFEXITED(wait_status_)) return std::nullopt;
    return WEXITSTATUS(wait_status_);
}

std::optional<int> Session::exit_signal() const {
    if (!exited_ || !WIFSIGNALED(wait_status_)) return std::nullopt;
    return WTERMSIG(wait_status_);
}

// The shell form: a program killed by SIGTERM (15) gives 143, and a program not yet exited gives
// -1.
int Session::exit_status() const {
    if (const auto code = exit_code()) return *code;
    if (const auto signal_number = exit_signal()) return 128 + *signal_number;
    return -1;
}

// "" when nothing has been written there, or before the start.
std::string Session::stderr_text() const {
    std::ifstream in(root_ / "stderr", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// All zeros when there is no terminal.
termios Session::termios_now() const {
    termios now{};
    if (slave_ >= 0) tcgetattr(slave_, &now);
    return now;
}

// False until start() has opened the terminal and recorded before_.
bool Session::termios_restored() const { return slave_ >= 0 && termios_equal(before_, termios_now()); }

}  // namespace vux::e2e
