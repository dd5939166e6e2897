// End-to-end harness: runs a program in a pseudo-terminal of a given size, types
// keys as a terminal sends them, and reads what the program shows through
// libvterm, the way a user sees it.
//
//   vux::e2e::Session s;                      // fresh HOME, 25 x 80, the built vuxkeys
//   s.options.screen = "ansi";                // the environment, before start()
//   s.write_file("vux/vux.key", "...");       // files relative to HOME
//   ASSERT_TRUE(s.start());
//   ASSERT_TRUE(s.wait_for_text("Command")) << s.screen_dump();
//   s.type("widen");                          // bytes as they are
//   s.press("Return");                        // named keys: F1..F12, Up, Esc, Ctrl-C, Alt-x, Shift-F3...
//   EXPECT_EQ(s.row_text(24), "...");         // rows without trailing blanks
//   EXPECT_TRUE(s.reverse(0, 3));             // reverse video of one cell
//   ASSERT_TRUE(s.wait_for_exit());
//   EXPECT_EQ(s.exit_status(), 0);
//   EXPECT_TRUE(s.termios_restored());        // the terminal's modes as before the start
//   EXPECT_EQ(s.stderr_text(), "");           // standard error goes to a file of its own
//
// Standard input can be a file of bytes instead of the keyboard (options.stdin_bytes);
// the terminal then stays the program's standard output and controlling terminal.
// Another program can be run with options.argv. Everything the program writes is kept
// (output()) and counted in bytes and in the chunks read from the terminal.
#pragma once

#include <termios.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace vux::e2e {

// The built vuxkeys, and the terminal test driver.
std::string program_path();
std::string term_driver_path();
// Root of the source tree (for data/vux.msg and the like).
std::filesystem::path source_dir();

// Which of the program's questions the terminal answers: none at all (a test of a
// silent terminal says so), the device attributes request only (as xterm and
// most terminals do: the default), or kitty's keyboard protocol query too (as
// kitty does). libvterm's own replies never reach the program.
enum class Answers { nothing, device_attributes, kitty };

struct Options {
    std::vector<std::string> argv;                // empty: the built vuxkeys
    int rows = 25;
    int columns = 80;
    std::optional<std::string> screen;            // SCREEN; unset when absent
    std::string escdelay = "25";                  // ESCDELAY in milliseconds
    std::string path = "/usr/bin:/bin";           // PATH
    std::string directory;                        // current directory, relative to HOME; empty: HOME
    std::optional<std::string> stdin_bytes;       // standard input from a file holding these bytes
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;  // more; nullopt unsets
    Answers answers = Answers::device_attributes; // the terminal's replies to the program's questions
    int answer_gap_ms = 0;                        // > 0: the device attributes answer comes in two parts, this far apart
};

struct Position {
    int row = 0;
    int column = 0;
    bool operator==(const Position&) const = default;
};

// The exact sequence an xterm sends for a named key ("F1", "Ctrl-Left", "Alt-x",
// "Return", "a"...), or nothing for a name it does not know.
std::optional<std::string> key_sequence(std::string_view name);

bool termios_equal(const termios& a, const termios& b);
std::string describe_termios(const termios& t);

using Clock = std::chrono::steady_clock;
constexpr int default_timeout_ms = 5000;

class Session {
public:
    Options options;

    // Makes the temporary HOME; the program starts only at start().
    explicit Session(Options start_options = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::filesystem::path& home() const { return home_; }
    void write_file(const std::string& relative, std::string_view content) const;  // under HOME
    std::optional<std::string> read_file(const std::string& relative) const;
    bool file_exists(const std::string& relative) const;
    // A copy of the program and its messages file in a folder of the session's
    // that every user can enter, for runs under another user: the built program
    // may sit in a folder only its owner can enter (a checkout in /root).
    std::string program_for_other_users() const;

    bool start();  // false (with the reason in failure()) when the program could not be started
    const std::string& failure() const { return failure_; }
    pid_t pid() const { return pid_; }

    // ---- Keyboard -------------------------------------------------------------
    void type(std::string_view bytes);  // sends the bytes as they are
    // Sends a named key. After a lone Esc it waits out the escape delay, as a
    // person does, so that the next key is not taken as Alt.
    void press(std::string_view name);
    void press_all(std::initializer_list<std::string_view> names);
    void send_signal(int signal_number) const;
    // The terminal goes away, as when its window is closed: the master side is closed.
    void hang_up();
    // Resizes the terminal as a window manager would: the emulator takes the new
    // size, and the kernel sends the window-change signal to the program.
    void resize(int rows, int columns);
    // Writes on the terminal as another program sharing it does (the shell while
    // the program is stopped): the bytes go through the terminal's output modes.
    void write_to_terminal(std::string_view bytes) const;
    bool stopped() const;  // the program is stopped (job control)

    // ---- Waiting (each pumps the program's output into the screen) ------------
    bool wait_for(const std::function<bool()>& condition, int timeout_ms = default_timeout_ms);
    bool wait_for_text(std::string_view text, int timeout_ms = default_timeout_ms);  // anywhere
    bool wait_for_row(int row, std::string_view text, int timeout_ms = default_timeout_ms);
    // Until nothing has arrived for quiet_ms, or, sooner, when the session runs
    // the built vuxkeys itself, until it sleeps in a wait for a key without a
    // time limit with every byte typed taken. False when output never stopped.
    [[nodiscard]] bool wait_for_quiet(int quiet_ms = 150, int timeout_ms = default_timeout_ms);
    bool wait_for_exit(int timeout_ms = default_timeout_ms);
    // Until the program (by its file name) sits in a system call that waits for
    // input: for runs whose screen goes elsewhere and cannot be watched.
    bool wait_for_key_wait(int timeout_ms = default_timeout_ms);
    void pump(int wait_ms = 0);  // takes in whatever the program wrote, waiting up to wait_ms

    // ---- Screen -----------------------------------------------------------------
    std::string row_text(int row) const;  // without trailing blanks
    std::vector<std::string> rows() const;
    std::string screen_text() const;      // rows joined with line feeds
    std::string screen_dump() const;      // numbered rows and the cursor, for failure messages
    std::string cell_text(int row, int column) const;
    bool reverse(int row, int column) const;
    std::string reverse_mask(int row) const;  // '#' for each reverse cell, ' ' otherwise
    Position cursor() const;
    bool cursor_visible() const { return events_.cursor_visible; }
    int bells() const { return events_.bells; }  // bells rung so far

    // ---- Output counts ----------------------------------------------------------
    const std::string& output() const { return output_; }  // every byte received
    std::size_t bytes_received() const { return output_.size() - counted_from_; }
    std::size_t chunks_received() const { return chunks_; }
    void reset_counts();

    // ---- Exit ------------------------------------------------------------------------
    bool running() const { return pid_ > 0 && !exited_; }
    bool exited() const { return exited_; }
    std::optional<int> exit_code() const;    // when it ended by exit or _exit
    std::optional<int> exit_signal() const;  // when a signal ended it
    int exit_status() const;                 // as a shell reports it; -1 while running
    std::string stderr_text() const;
    const termios& termios_before() const { return before_; }
    termios termios_now() const;
    bool termios_restored() const;

private:
    void feed(const char* bytes, std::size_t length);
    void reap(bool wait);
    void answer_terminal();
    bool screen_contains(std::string_view text) const;
    bool program_is_vuxkeys() const;  // the process started is the built vuxkeys itself
    bool asleep_for_key() const;
    bool keys_not_taken() const;

    std::filesystem::path root_;  // temporary folder holding HOME and the harness's files
    std::filesystem::path home_;
    std::string failure_;
    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1;  // kept open so that the terminal's modes can be read after the exit
    bool exited_ = false;
    int wait_status_ = 0;
    termios before_{};
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    struct TerminalEvents {
        bool cursor_visible = true;
        int bells = 0;
    };
    TerminalEvents events_;
    std::string output_;
    std::size_t counted_from_ = 0;
    std::size_t chunks_ = 0;
    std::size_t questions_read_ = 0;  // output looked at for questions to answer
    Clock::time_point last_output_ = Clock::now();

};

}  // namespace vux::e2e
