// The key definitions writer: the exact text of the file, the choice of the
// private key file, and a replacement that never loses the old file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bindings/bindings.h"
#include "core/core.h"
#include "files/files.h"
#include "keyfile/keyfile.h"
#include "messages/messages.h"
#include "support/scratch.h"
#include "terminal/terminal.h"

namespace vux {
namespace {

namespace fs = std::filesystem;

// Both terminal-string lines as written when neither string has keys. They end every expected file
// text below except the one that sets both strings; an empty key string also drops its
// representation, as the last text case shows.
const std::string empty_terminal_lines =
    "[term-init]     = \"\" = \"\"\n"
    "[term-done]     = \"\" = \"\"\n";

// Binary mode hands back every byte unchanged, so an expected text must match down to each line
// end.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before the next line runs.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh directory for each test, removed afterwards.
struct ScratchDirectory {
    // mkdtemp fills in the trailing XXXXXX in place, which is why the name is a mutable string
    // passed by data().
    fs::path path;
    ScratchDirectory() {
        std::string name = (fs::temp_directory_path() / "vuxkeys-writer-XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
        path = name;
        // Children that drop privileges must create and rename files here, so the directory is
        // opened to everyone (0777) rather than left at mkdtemp's 0700.
        fs::permissions(path, fs::perms::all);  // an unprivileged child writes here too
    }
    // Tests leave files at 0444 or 0222 and directories at 0555. Permissions are given back to
    // every entry first, so remove_all can empty the tree. The error_code overloads keep the
    // destructor from throwing.
    ~ScratchDirectory() {
        std::error_code ignored;
        fs::permissions(path, fs::perms::all, ignored);
        for (const auto& entry : fs::recursive_directory_iterator(path, ignored))
            fs::permissions(entry.path(), fs::perms::all, ignored);
        fs::remove_all(path, ignored);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(path))
            found.push_back(entry.path().filename().string());
        // Sorted so that a comparison with an expected vector does not depend on the order the
        // directory lists its entries.
        std::sort(found.begin(), found.end());
        return found;
    }
};

// The built-in table with its default snapshot, as after a start without a file.
void start_with_builtin_table(const fs::path& no_file) {
    // The path names a file that does not exist, so read_key_definitions finds nothing and leaves
    // the built-in table. find_terminal_strings runs after it, in start-up order.
    reset_binding_tables();
    file_locations.key_file_path = no_file.string();
    read_key_definitions();
    find_terminal_strings();
}

// What "-name" leaves behind: each binding of the operation recorded as a
// cancelling [ignore] and taken away.
void remove_bindings_of(const char* name) {
    // ASSERT_NE returns from this void function on failure. definition_count is read again on each
    // pass because define_binding can append. The records it appends carry code_cancelling_ignore,
    // so the loop skips them.
    const Operation* operation = find_operation(name);
    ASSERT_NE(operation, nullptr) << name;
    for (int i = 0; i < definition_count; ++i) {
        KeyDefinition& definition = definitions[i];
        if (definition.code != operation->code || !has_keys(definition)) continue;
        const std::string keys = *definition.keys;  // the conflict rule clears the original
        const std::optional<std::string> representation = definition.representation;
        // The record takes the same keys and representation as the binding it cancels. The
        // expected texts below show it written as an [ignore] line only when a built-in binding
        // went away.
        define_binding(code_cancelling_ignore, "[ignore]", keys, representation);
        take_binding_away(definition);
    }
}

// The representation is optional so that a test can pass std::nullopt, as the [term-done] case
// does. The stored name comes from the operation table, not from the argument.
void bind_keys(const char* name, const std::string& keys, std::optional<std::string> representation) {
    const Operation* operation = find_operation(name);
    ASSERT_NE(operation, nullptr) << name;
    define_binding(operation->code, operation->name, keys, representation);
}

// raw_console starts false, so the text on standard output has plain line feeds unless a test sets
// it. TearDown resets the tables so that later tests start from the built-in bindings.
class KeyFileWriterTest : public ::testing::Test {
protected:
    ScratchDirectory scratch;
    void SetUp() override {
        raw_console = false;
        start_with_builtin_table(scratch.path / "no-such.key");
    }
    void TearDown() override {
        raw_console = false;
        reset_binding_tables();
        find_terminal_strings();
    }
};

// ---- The exact text -----------------------------------------------------------------------

struct TextCase {
    const char* what;
    std::function<void()> change;
    std::string expected;
};

// Each case is a change to the built-in table paired with the full text key_definitions_text must
// then give. Unchanged built-in bindings never appear in that text.
TEST_F(KeyFileWriterTest, TextHoldsExactlyTheChangedDefinitionsThenBothTerminalStrings) {
    const TextCase cases[] = {
        {"no change", [] {}, empty_terminal_lines},
        {"built-in F1 binding removed", [] { remove_bindings_of("[widen]"); },
         "[ignore]        = \"\\377;\" = \"F1\"\n" + empty_terminal_lines},
        {"binding added and removed again, built-in removal stays",
         [] {
             // Removing [first] takes away both the new Esc f binding and [first]'s built-in one.
             // Only the built-in removal is written, because the added binding leaves nothing
             // behind.
             bind_keys("[first]", "\x1b" "f", "Esc f");
             remove_bindings_of("[first]");
         },
         "[ignore]        = \"\\377=\" = \"F3\"\n" + empty_terminal_lines},
        {"[ignore] binding added and removed again",
         [] {
             // An [ignore] binding of the user's own, once removed, leaves no line at all.
             bind_keys("[ignore]", "\x1b" "i", "Esc i");
             remove_bindings_of("[ignore]");
         },
         empty_terminal_lines},
        {"built-in binding repeated exactly", [] { bind_keys("[widen]", "\xff;", "F1"); },
         empty_terminal_lines},
        {"built-in keys with another representation", [] { bind_keys("[widen]", "\xff;", "Help"); },
         "[widen]         = \"\\377;\" = \"Help\"\n" + empty_terminal_lines},
        {"built-in keys for another operation", [] { bind_keys("[first]", "\xff;", "F1"); },
         "[first]         = \"\\377;\" = \"F1\"\n" + empty_terminal_lines},
        {"user [ignore] binding", [] { bind_keys("[ignore]", "\x1bx", "Esc x"); },
         "[ignore]        = \"\\033x\" = \"Esc x\"\n" + empty_terminal_lines},
        // The record of F1's removal first: read while [widen] still has F1,
        // the same line would be taken for the record itself.
        {"user [ignore] binding repeating a built-in one", [] { bind_keys("[ignore]", "\xff;", "F1"); },
         "[ignore]        = \"\\377;\" = \"F1\"\n"
         "[ignore]        = \"\\377;\" = \"F1\"\n" + empty_terminal_lines},
        {"binding a later definition took away",
         [] {
             // As the expected text shows, binding Esc takes away a built-in binding that starts
             // with Esc, recorded as an [ignore] line. The later Esc Ctrl-A binding then takes
             // away Esc itself, so no [widen] line is written.
             bind_keys("[widen]", "\x1b", "Esc");
             bind_keys("[extend]", "\x1b\x01", "Esc Ctrl-A");
         },
         "[ignore]        = \"\\033\\033\" = \"Esc Esc\"\n"
         "[extend]        = \"\\033\\001\" = \"Esc Ctrl-A\"\n" + empty_terminal_lines},
        {"a binding that took a built-in one by the prefix rule, removed again",
         [] {
             // By the prefix rule, F1 F2 takes the built-in F1 and F2 bindings. Removing [extend]
             // again leaves both removal records and no [extend] line.
             bind_keys("[extend]", "\xff;\xff<", "F1 F2");
             remove_bindings_of("[extend]");
         },
         "[ignore]        = \"\\377;\" = \"F1\"\n"
         "[ignore]        = \"\\377<\" = \"F2\"\n" + empty_terminal_lines},
        {"a built-in binding made again after another of the same operation keeps its place",
         [] {
             // F1 made again after F7 now stands second among [widen]'s bindings. That order is
             // not the built-in one, so the F1 line is written as well, after F7.
             bind_keys("[widen]", "\xff" "A", "F7");
             bind_keys("[widen]", "\xff;", "F1");
         },
         "[widen]         = \"\\377A\" = \"F7\"\n"
         "[widen]         = \"\\377;\" = \"F1\"\n" + empty_terminal_lines},
        {"several changes keep table order",
         [] {
             // Lines follow table order, so the removal record for [help] falls between the two
             // new bindings.
             bind_keys("[redo]", "\x12", "Ctrl-R");
             remove_bindings_of("[help]");
             bind_keys("[undo]", "\x1a", "Ctrl-Z");
         },
         "[redo]          = \"\\022\" = \"Ctrl-R\"\n"
         "[ignore]        = \"\\377D\" = \"F10\"\n"
         "[undo]          = \"\\032\" = \"Ctrl-Z\"\n" +
             empty_terminal_lines},
        {"representation with a double quote and a backslash",
         [] { bind_keys("[extend]", "\x05", "say \"hi\" \\ now"); },
         "[extend]        = \"\\005\" = \"say \\\"hi\\\" \\\\ now\"\n" + empty_terminal_lines},
        {"terminal strings",
         [] {
             // A [term-done] without a representation still gets an empty quoted representation.
             // Keys given for a terminal string replace its empty line.
             bind_keys("[term-init]", "\x1b[?1h\x1b=", "keypad on");
             bind_keys("[term-done]", "\x1b[?1l", std::nullopt);
         },
         "[term-init]     = \"\\033[?1h\\033=\" = \"keypad on\"\n"
         "[term-done]     = \"\\033[?1l\" = \"\"\n"},
        {"empty terminal string with a representation", [] { bind_keys("[term-init]", "", "nothing"); },
         empty_terminal_lines},
    };
    // SetUp runs again before each case, so every change starts from the built-in table rather
    // than from the previous case's changes.
    for (const TextCase& c : cases) {
        SetUp();
        c.change();
        EXPECT_EQ(key_definitions_text(), c.expected) << c.what;
    }
}

struct LineCase {
    const char* name;
    std::string keys;
    const char* representation;
    const char* expected;
};

// A name shorter than 15 characters is padded with spaces to 15 and then followed by " = ". For
// example "[up]", which has 4 characters, gets 11 spaces and one more. A longer name gets only the
// one space. Key bytes below the space, above the tilde, and quote and backslash are escaped, each
// non-printable byte as a three-digit octal code. The representation goes out as given, percent
// signs included.
TEST(WriteDefinitionLine, PadsNamesTo15ColumnsAndEscapesEveryKeyByte) {
    const LineCase cases[] = {
        {"[up]", "\xffH", "^", "[up]            = \"\\377H\" = \"^\"\n"},
        {"[fourteen-ch]", "\x01", "a", "[fourteen-ch]   = \"\\001\" = \"a\"\n"},
        {"[name-of-14c]", "\x01", "a", "[name-of-14c]   = \"\\001\" = \"a\"\n"},
        {"[name-of-15ch]", "\x01", "a", "[name-of-15ch]  = \"\\001\" = \"a\"\n"},
        {"[name-of-15chr]", "\x01", "a", "[name-of-15chr] = \"\\001\" = \"a\"\n"},
        {"[a-name-of-20-chars]", "\x01", "a", "[a-name-of-20-chars] = \"\\001\" = \"a\"\n"},
        {"[k]", "\x1b\"", "q", "[k]             = \"\\033\\\"\" = \"q\"\n"},
        {"[k]", "\x1b\\", "b", "[k]             = \"\\033\\\\\" = \"b\"\n"},
        {"[k]", "\x1b ~!", "s", "[k]             = \"\\033 ~!\" = \"s\"\n"},
        {"[k]", "\x1f\x7f\x80\xfe\xff", "c", "[k]             = \"\\037\\177\\200\\376\\377\" = \"c\"\n"},
        {"[k]", std::string("\x1b\0", 2), "z", "[k]             = \"\\033\\000\" = \"z\"\n"},
        {"[k]", "\t\r\n\b\f", "w", "[k]             = \"\\011\\015\\012\\010\\014\" = \"w\"\n"},
        {"[k]", "", "", "[k]             = \"\" = \"\"\n"},
        {"[k]", "\x01", "%s %d 100%", "[k]             = \"\\001\" = \"%s %d 100%\"\n"},
    };
    for (const LineCase& c : cases) {
        char* data = nullptr;
        std::size_t size = 0;
        // open_memstream collects the output in a growing buffer. data and size are valid only
        // after fclose, and the buffer must be released with free.
        std::FILE* stream = open_memstream(&data, &size);
        write_definition_line(stream, c.name, c.keys, c.representation);
        std::fclose(stream);
        EXPECT_EQ(std::string(data, size), c.expected) << c.name << " " << c.expected;
        std::free(data);
    }
}

// ---- Running the writer in a child process -------------------------------------------------
// The writer touches the file system, standard output and standard error, and
// some faults need another user or a resource limit: each run happens in a
// child whose output streams are captured.

struct ChildRun {
    // The exit code, or 128 plus the signal number when the child was killed. It stays -1 only if
    // waitpid never fills it.
    int status = -1;
    std::string out;
    std::string err;
};

// One id serves as both the group and the user id when privileges are dropped.
constexpr uid_t unprivileged_id = 65534;

// Permission tests need a user that the permission bits apply to.
void drop_privileges() {
    // Only root ignores permission bits, so another user's process can already stand in. setgid
    // comes before setuid because after setuid the process can no longer change its group. Exit
    // code 121 makes a failed drop visible as a nonzero status.
    if (geteuid() != 0) return;
    if (setgid(unprivileged_id) != 0 || setuid(unprivileged_id) != 0) _exit(121);
}

// Reads until end of file or an error, retrying reads that a signal interrupted, and closes the
// descriptor in either case.
std::string read_until_closed(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, std::size_t(n));
    }
    close(fd);
    return text;
}

// Standard output and standard error are pipes, so that a file size limit set
// in the child holds only for the files it writes.
ChildRun run_in_child(const std::function<void()>& body, bool unprivileged = false) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) ADD_FAILURE() << "pipe";
    // Output buffered before fork would otherwise be written twice, once by each process.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(120);
        // All four pipe ends are closed in the child after dup2, and the parent closes the write
        // ends. Otherwise a read end would never reach end of file and the parent would block.
        for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
        if (unprivileged) drop_privileges();
        body();
        std::fflush(nullptr);
        // _exit skips static destructors and atexit handlers of the test framework in the child;
        // stdio was flushed by hand just before.
        _exit(0);
    }
    close(out[1]);
    close(err[1]);
    ChildRun run;
    run.out = read_until_closed(out[0]);  // the child's texts are small: no pipe fills up
    run.err = read_until_closed(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A killed child reports 128 plus its signal number, so a crash can never look like a clean
    // exit 0.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

mode_t mode_of(const fs::path& path) {
    struct stat status {};
    stat(path.c_str(), &status);
    // Keeps the permission bits together with the set-id and sticky bits. A failed stat leaves the
    // zeroed struct and gives 0.
    return status.st_mode & 07777;
}

// ---- Choosing the private key file ------------------------------------------------------------

// Once, with its line end, naming the file "quit" will write instead.
std::string notice_for(const fs::path& directory, const fs::path& start) {
    return "Cannot use directory \"" + directory.string() +
           "\" for private keydefinitions file; \"quit\" will write " + (start / "vux.key").string() + "\n";
}

TEST_F(KeyFileWriterTest, MissingPrivateDirectoryIsCreated) {
    const fs::path directory = scratch.path / "vux";
    file_locations.private_directory = directory.string();
    // choose_private_key_file sets private_key_file_path only in the child's memory, so the body
    // prints it.
    const ChildRun run = run_in_child([] {
        choose_private_key_file();
        std::printf("%s", private_key_file_path.c_str());
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, (directory / "vux.key").string());
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::is_directory(directory));
}

TEST_F(KeyFileWriterTest, ExistingWritablePrivateDirectoryIsUsedAsItIs) {
    const fs::path directory = scratch.path / "vux";
    fs::create_directory(directory);
    write_file(directory / "vux.key", "# kept\n");
    file_locations.private_directory = directory.string();
    const ChildRun run = run_in_child([] {
        choose_private_key_file();
        std::printf("%s", private_key_file_path.c_str());
    });
    EXPECT_EQ(run.out, (directory / "vux.key").string());
    EXPECT_EQ(run.err, "");
    // Choosing a directory that is already usable leaves an existing key file untouched.
    EXPECT_EQ(read_file(directory / "vux.key"), "# kept\n");
}

struct UnusableDirectoryCase {
    const char* what;
    std::function<fs::path(const fs::path&)> prepare;  // gives the private directory
};

// The cases run as an unprivileged user because for root a 0555 directory would still be writable.
// In every case the bare name vux.key comes back, with a value printed as 1, and the notice names
// that file under start_directory.
TEST_F(KeyFileWriterTest, UnusablePrivateDirectoryGivesOneNoticeAndTheCurrentDirectory) {
    const UnusableDirectoryCase cases[] = {
        {"a plain file of that name",
         [](const fs::path& base) {
             write_file(base / "vux", "not a directory\n");
             return base / "vux";
         }},
        {"cannot be created",
         [](const fs::path& base) { return base / "missing-parent" / "vux"; }},
        {"not writable",
         [](const fs::path& base) {
             fs::create_directory(base / "vux");
             fs::permissions(base / "vux", fs::perms(0555));
             return base / "vux";
         }},
        {"a link to a directory that is gone",
         [](const fs::path& base) {
             fs::create_directory_symlink(base / "gone", base / "vux");
             return base / "vux";
         }},
    };
    for (const UnusableDirectoryCase& c : cases) {
        ScratchDirectory base;
        // Each case gets its own base directory, so the file or link made by one case cannot
        // affect the next.
        const fs::path directory = c.prepare(base.path);
        file_locations.private_directory = directory.string();
        file_locations.start_directory = base.path.string();
        const ChildRun run = run_in_child(
            [] {
                std::printf("%d %s", int(choose_private_key_file()), private_key_file_path.c_str());
            },
            true);
        EXPECT_EQ(run.status, 0) << c.what;
        EXPECT_EQ(run.out, "1 vux.key") << c.what;
        EXPECT_EQ(run.err, notice_for(directory, base.path)) << c.what;
    }
}

// ---- Writing the file ---------------------------------------------------------------------------

const std::string old_file_text =
    "# the user's own file, with a comment the program does not keep\n"
    "[widen]         = \"\\033w\" = \"Esc w\"\n";

TEST_F(KeyFileWriterTest, NewFileGetsTheTextAndIsPrivateToItsOwner) {
    remove_bindings_of("[widen]");
    const fs::path target = scratch.path / "vux.key";
    private_key_file_path = target.string();
    const ChildRun run = run_in_child([] {
        // With umask 022 a plain create would give 0644. The expected 0600 shows the mode does not
        // come from the umask alone.
        umask(022);
        write_key_definitions();
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file(target), key_definitions_text());
    EXPECT_EQ(mode_of(target), mode_t(0600));
    // Only vux.key is left, so no temporary file stays behind after a successful write. Success
    // also prints nothing.
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"vux.key"});
}

TEST_F(KeyFileWriterTest, ExistingFileIsReplacedWholeAndKeepsItsPermissions) {
    const fs::path target = scratch.path / "vux.key";
    // The old file is over 5000 bytes, far longer than the new text. Reading back exactly the new
    // text shows it was replaced whole, with no old tail left over.
    write_file(target, old_file_text + std::string(5000, '#') + "\n");
    fs::permissions(target, fs::perms(0600));
    bind_keys("[extend]", "\x05", "Ctrl-E");
    private_key_file_path = target.string();
    const ChildRun run = run_in_child([] { write_key_definitions(); });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(target), "[extend]        = \"\\005\" = \"Ctrl-E\"\n" + empty_terminal_lines);
    EXPECT_EQ(mode_of(target), mode_t(0600));
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"vux.key"});
}

TEST_F(KeyFileWriterTest, LinkedFileIsReplacedBehindTheLink) {
    const fs::path real = scratch.path / "dotfiles" / "vux.key";
    fs::create_directory(real.parent_path());
    write_file(real, old_file_text);
    const fs::path link = scratch.path / "vux.key";
    fs::create_symlink(real, link);
    private_key_file_path = link.string();
    const ChildRun run = run_in_child([] { write_key_definitions(); });
    EXPECT_EQ(run.status, 0);
    // The link stays a link and the file it points to gets the new text.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), empty_terminal_lines);
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"dotfiles", "vux.key"}));
}

TEST_F(KeyFileWriterTest, BareNameIsWrittenInTheCurrentDirectory) {
    private_key_file_path = "vux.key";
    const fs::path directory = scratch.path;
    const ChildRun run = run_in_child([directory] {
        // Only the child changes directory, so the bare name resolves against scratch there. Exit
        // code 122 marks a failed chdir.
        if (chdir(directory.c_str()) != 0) _exit(122);
        write_key_definitions();
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(scratch.path / "vux.key"), empty_terminal_lines);
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"vux.key"});
}

struct FaultCase {
    const char* what;
    // prepare runs in the parent, which may be root. in_child runs after fork, just before
    // write_key_definitions, for limits that must apply to the child alone.
    std::function<void(const fs::path& target)> prepare;  // done by the test, privileged
    std::function<void()> in_child;                        // done by the child before writing
    bool unprivileged;
};

// Whatever goes wrong, the old file stays byte for byte, no temporary file is
// left, and the whole text reaches standard output.
TEST_F(KeyFileWriterTest, FaultsLeaveTheOldFileAndSendTheTextToStandardOutput) {
    const FaultCase cases[] = {
        {"target not writable",
         [](const fs::path& target) { fs::permissions(target, fs::perms(0444)); }, [] {}, true},
        {"target is a directory",
         [](const fs::path& target) {
             fs::remove(target);
             fs::create_directory(target);
         },
         [] {}, false},
        {"directory not writable",
         [](const fs::path& target) { fs::permissions(target.parent_path(), fs::perms(0555)); },
         [] {}, true},
        {"write fails midway (file size limit)", [](const fs::path&) {},
         [] {
             // With SIGXFSZ ignored, passing the 40-byte size limit makes the write fail with an
             // error instead of killing the child.
             signal(SIGXFSZ, SIG_IGN);
             const rlimit limit{40, 40};
             setrlimit(RLIMIT_FSIZE, &limit);
         },
         false},
    };
    for (const FaultCase& c : cases) {
        ScratchDirectory base;
        // The target sits in its own subdirectory so that the 0555 case locks that directory and
        // not the scratch base.
        const fs::path target = base.path / "dir" / "vux.key";
        fs::create_directory(target.parent_path());
        fs::permissions(target.parent_path(), fs::perms::all);
        write_file(target, old_file_text);
        const std::string before = read_file(target);
        c.prepare(target);
        remove_bindings_of("[widen]");
        // The changes give the text both a removal record and an escaped quote.
        bind_keys("[first]", "\x1b" "f", "Esc \"f\"");
        const std::string text = key_definitions_text();
        // The text must pass 40 bytes so that the size-limit case fails partway through the write.
        ASSERT_GT(text.size(), 40u);
        private_key_file_path = target.string();
        // The lambda captures by reference, but the child runs in its own copy of memory taken at
        // fork, so the reference stays valid there.
        const std::function<void()>& in_child = c.in_child;
        const ChildRun run = run_in_child(
            [&in_child] {
                in_child();
                write_key_definitions();
            },
            c.unprivileged);
        EXPECT_EQ(run.status, 0) << c.what;
        EXPECT_EQ(run.out, text) << c.what;
        // In the directory case the target is no regular file, so only the listing below is
        // checked.
        if (fs::is_regular_file(target)) {
            EXPECT_EQ(read_file(target), before) << c.what;
        }
        fs::permissions(target.parent_path(), fs::perms::all);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(target.parent_path()))
            left.push_back(entry.path().filename().string());
        // Only the target name may remain: no temporary or partly written file. In the directory
        // case that name is the directory itself.
        EXPECT_EQ(left, std::vector<std::string>{"vux.key"}) << c.what;
        // Resets the table, which remove_bindings_of and bind_keys changed, before the next case
        // makes the same changes again.
        SetUp();
    }
}

TEST_F(KeyFileWriterTest, DirectoryGoneSinceStartUpIsMadeAgain) {
    const fs::path directory = scratch.path / "vux";
    file_locations.private_directory = directory.string();
    bind_keys("[look]", "\x12", "Ctrl-R");
    const std::string text = key_definitions_text();
    const ChildRun run = run_in_child([directory] {
        choose_private_key_file();
        // The directory choose_private_key_file created is removed before the write. The writer
        // then makes it again with mode 0700 and succeeds, with nothing on standard output.
        fs::remove(directory);
        write_key_definitions();
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file(directory / "vux.key"), text);
    EXPECT_EQ(mode_of(directory), mode_t(0700));
}

TEST_F(KeyFileWriterTest, StandardOutputOnARawConsoleGetsACarriageReturnAfterEachLineFeed) {
    bind_keys("[first]", "\x1b" "f", "Esc f");
    const std::string text = key_definitions_text();
    std::string expected;
    for (char c : text) expected += c == '\n' ? std::string("\n\r") : std::string(1, c);
    // The parent directory "gone" does not exist and is never made, so the write fails and the
    // text goes to standard output.
    private_key_file_path = (scratch.path / "gone" / "vux.key").string();

    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios modes{};
    tcgetattr(slave, &modes);
    // In raw mode the terminal adds no carriage returns of its own. Every \r the parent reads must
    // therefore come from the writer.
    cfmakeraw(&modes);
    tcsetattr(slave, TCSANOW, &modes);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(master);
        dup2(slave, 1);
        close(slave);
        raw_console = true;
        write_key_definitions();
        std::fflush(nullptr);
        _exit(0);
    }
    // With the parent's copy of the slave closed, reading the master ends once the child exits.
    close(slave);
    const std::string received = read_until_closed(master);  // ends with EIO once the child is gone
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(received, expected);
}

TEST_F(KeyFileWriterTest, FileGetsPlainLineFeedsEvenOnARawConsole) {
    bind_keys("[first]", "\x1b" "f", "Esc f");
    const fs::path target = scratch.path / "vux.key";
    private_key_file_path = target.string();
    const ChildRun run = run_in_child([] {
        raw_console = true;
        write_key_definitions();
    });
    // raw_console affects only text sent to standard output; the file keeps bare line feeds.
    EXPECT_EQ(read_file(target), "[first]         = \"\\033f\" = \"Esc f\"\n" + empty_terminal_lines);
}

// Another program wrote the key file since the start, and nobody can be asked:
// its file stays byte for byte and the session goes to vux.key.save.
TEST_F(KeyFileWriterTest, FileChangedSinceTheStartIsKeptWhenNobodyCanBeAsked) {
    const fs::path directory = scratch.path / "vux";
    fs::create_directory(directory);
    write_file(directory / "vux.key", old_file_text);
    file_locations.private_directory = directory.string();
    bind_keys("[extend]", "\x05", "Ctrl-E");
    const std::string text = key_definitions_text();
    const std::string other = "[widen]         = \"\\377\\205\" = \"F11\"\n" + empty_terminal_lines;
    const fs::path key_file = directory / "vux.key";
    const ChildRun run = run_in_child([&] {
        const test::NoTerminalInput no_terminal;
        choose_private_key_file();
        // Renaming a new file over the key file after the choice shows it as changed since the
        // start.
        write_file(key_file.string() + ".new", other);  // as another copy saves
        fs::rename(key_file.string() + ".new", key_file);
        std::printf("%d", int(write_key_definitions()));
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "1");
    EXPECT_EQ(read_file(key_file), other);
    // The session is kept beside the untouched file as vux.key.save, private to its owner.
    EXPECT_EQ(read_file(directory / "vux.key.save"), text);
    EXPECT_EQ(mode_of(directory / "vux.key.save"), mode_t(0600));
}

// A key file that is there but cannot be read is named at the start with the
// reason, and "quit" with nobody to ask leaves it and keeps the session beside it.
TEST_F(KeyFileWriterTest, KeyFileThatCannotBeReadIsNeverReplacedUnasked) {
    // Each kind of key file can't be read for a different reason, and the reason appears in the
    // notice at the start. All cases run unprivileged so that write-only permission actually
    // denies reading.
    enum class Kind { write_only, fifo, directory };
    const struct {
        Kind kind;
        const char* reason;
    } cases[] = {{Kind::write_only, "Permission denied"}, {Kind::fifo, "not a regular file"},
                 {Kind::directory, "Is a directory"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const fs::path directory = scratch.path / "vux";
        // Removing and remaking the directory gives each case a clean vux.key and no vux.key.save
        // from the previous one.
        fs::remove_all(directory);
        fs::create_directory(directory);
        fs::permissions(directory, fs::perms::all);
        const fs::path key_file = directory / "vux.key";
        if (c.kind == Kind::write_only) {
            write_file(key_file, old_file_text);
            fs::permissions(key_file, fs::perms(0222));
        }
        if (c.kind == Kind::fifo) {
            ASSERT_EQ(mkfifo(key_file.c_str(), 0666), 0);
        }
        if (c.kind == Kind::directory) fs::create_directory(key_file);
        file_locations.private_directory = directory.string();
        bind_keys("[extend]", "\x05", "Ctrl-E");
        const std::string text = key_definitions_text();
        const ChildRun run = run_in_child(
            [&] {
                const test::NoTerminalInput no_terminal;
                choose_private_key_file();
                std::printf("%d", int(write_key_definitions()));
            },
            true);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "1");
        EXPECT_EQ(run.err, "*** Cannot read " + key_file.string() + ": " + c.reason + "\n");
        EXPECT_EQ(read_file(directory / "vux.key.save"), text);
        if (c.kind == Kind::write_only) {
            // Read permission is restored only so the test can check that the old text is still
            // there.
            fs::permissions(key_file, fs::perms(0600));
            EXPECT_EQ(read_file(key_file), old_file_text);
        }
        // Each kind of file stays what it was: the fifo stays a fifo and the directory stays a
        // directory.
        EXPECT_EQ(c.kind == Kind::fifo, fs::is_fifo(key_file));
        EXPECT_EQ(c.kind == Kind::directory, fs::is_directory(key_file));
    }
}

// ---- Kept sessions named at the start ----------------------------------------------------------

// Each kept file whose notice nobody has seen is named, and nothing else, whether
// its directory is read at once or is too large for that and each name is looked at.
TEST_F(KeyFileWriterTest, KeptSessionsAreNamedWhateverElseTheirDirectoryHolds) {
    for (const int others : {0, 400}) {
        SCOPED_TRACE(others);
        const fs::path directory = scratch.path / ("vux-" + std::to_string(others));
        fs::create_directory(directory);
        for (int i = 0; i < others; ++i)
            write_file(directory / ("a-name-long-enough-to-fill-a-reading-" + std::to_string(i)),
                       "");
        write_file(directory / "vux.key.save.3", "kept\n");
        write_file(directory / "vux.key.save.9", "kept\n");
        // A directory named vux.key.save holds no kept session and must not be named.
        fs::create_directory(directory / "vux.key.save");  // no kept session
        private_key_file_path = (directory / "vux.key").string();
        const ChildRun first = run_in_child([] {
            // The first child names both kept files. mark_kept_sessions_seen must record this
            // outside the process, because the second child forks from a parent that never saw the
            // first child's memory. Yet the second child reports 0 and names nothing.
            std::printf("%d", int(report_hangup_save()));
            mark_kept_sessions_seen();
        });
        const auto notice = [&](const char* name) {
            return "*** The session ended by a hang-up left its definitions in " +
                   (directory / name).string() + "; rename it to vux.key to use them.\n";
        };
        EXPECT_EQ(first.out, "1");
        EXPECT_EQ(first.err, notice("vux.key.save.3") + notice("vux.key.save.9"));
        const ChildRun second = run_in_child([] { std::printf("%d", int(report_hangup_save())); });
        EXPECT_EQ(second.out, "0");
        EXPECT_EQ(second.err, "");
    }
}

// The temporary file is mode 0600, and a signal that ends the program, or a
// crash, removes it.
TEST_F(KeyFileWriterTest, TemporaryFileIsPrivateAndGoesWithAnEndingSignalOrACrash) {
    for (const int signal_number : {SIGTERM, SIGHUP, SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(strsignal(signal_number));
        const ChildRun run = run_in_child([&] {
            const rlimit no_core{0, 0};
            // A zero core size keeps the crashing signals from writing a core file.
            setrlimit(RLIMIT_CORE, &no_core);
            install_signal_handlers();
            // Signal handlers are installed before the temporary file exists, so any of the four
            // signals that follow finds them in place.
            const SafeFile file = prepare_safe_file((scratch.path / "vux.key").string(), "text\n");
            struct stat status {};
            if (write_safe_file_begin(file) != 0 || stat(file.temporary.c_str(), &status) != 0) _exit(99);
            std::printf("%s %o\n", file.temporary.c_str(), unsigned(status.st_mode & 07777));
            std::fflush(stdout);
            raise(signal_number);
        });
        EXPECT_NE(run.status, 0);
        // The mode is the text after the first space of the printed line. It must be 600 whatever
        // the umask.
        EXPECT_EQ(run.out.substr(run.out.find(' ') + 1), "600\n");
        // An empty scratch directory means the temporary file was removed and the target was never
        // created.
        EXPECT_EQ(scratch.names(), std::vector<std::string>{}) << run.out;
    }
}

}  // namespace
}  // namespace vux
