// The built program run with arguments: the options, their statuses and
// everything they write, and --check and --list against start-up itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace {

using vux::test::ScratchDir;

// How make_files creates each entry: a regular file gets `content`, while a directory or FIFO
// ignores it. The last two give --check and --list paths that exist but are not regular files.
enum class FileKind { regular, directory, fifo };

// One entry created under the run's HOME before the program starts. `name` is relative because the
// child changes into HOME before it runs the program.
struct FileSpec {
    std::string name;  // under HOME, which is also the current directory
    std::string content;
    FileKind kind = FileKind::regular;
};

// Where the child's standard output goes. `pipe` captures it. `full` points descriptor 1 at
// /dev/full, so writes fail with no space left on device. `closed` closes descriptor 1, so writes
// fail with a bad file descriptor.
enum class Output { pipe, full, closed };

// The result of one run_in call. `status` stays -1 unless the child exited normally, because
// run_in takes WEXITSTATUS only after WIFEXITED.
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
    bool private_directory_made = false;  // ~/vux exists afterwards
    std::string home;                     // HOME
    std::string directory;                // the current directory, as getcwd gives it
};

// Reads until end of file or a read error; either one ends the loop, and the text read so far is
// returned. End of file comes only after every write end is closed, which is why run_in closes its
// copies first.
std::string read_all(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, std::size_t(n));
    close(fd);
    return text;
}

const std::string built_program = VUX_BINARY_DIR "/vuxkeys";

// ASSERT_EQ inside this void helper returns only from make_files. A failed mkfifo therefore stops
// the remaining entries from being made, but the calling test goes on.
void make_files(const ScratchDir& home, const std::vector<FileSpec>& files) {
    for (const FileSpec& file : files) {
        switch (file.kind) {
            case FileKind::regular: home.write(file.name, file.content); break;
            case FileKind::directory: home.make_dir(file.name); break;
            case FileKind::fifo: ASSERT_EQ(mkfifo(home.at(file.name).c_str(), 0600), 0); break;
        }
    }
}

// Runs the program with standard input at its end, HOME as its current
// directory. `program` empty: the built one; relative: a copy of it under HOME.
ProgramRun run_in(const ScratchDir& home, const std::vector<std::string>& args,
                  Output output = Output::pipe, std::string program = "") {
    // A relative `program` is copied from the build tree to that path under HOME. Its parent
    // directories are made first. The copy is made only if that path does not exist yet, and execv
    // then runs the copy.
    if (program.empty()) program = built_program;
    if (program.front() != '/') {
        const std::filesystem::path copy = home.at(program);
        std::filesystem::create_directories(copy.parent_path());
        if (!std::filesystem::exists(copy)) std::filesystem::copy_file(built_program, copy);
        program = copy;
    }
    // Separate pipes keep standard output and standard error apart, so each can be compared on its
    // own.
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // Standard input reads from /dev/null, so the program meets end of input at once.
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out[1], 1);
        // These run after descriptor 1 was pointed at the pipe, so they replace it. Standard error
        // is duplicated afterwards and is still captured in both failure modes.
        if (output == Output::full) dup2(open("/dev/full", O_WRONLY), 1);
        if (output == Output::closed) close(1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        // With HOME and the current directory both set to the scratch directory, a search of the
        // current directory or of ~ only sees files made by make_files.
        setenv("HOME", home.path.c_str(), 1);
        // Statuses 120 (chdir failed) and 127 (execv failed) differ from the 0, 1 and 2 the tests
        // expect, so a failed start shows up as a wrong status.
        if (chdir(home.path.c_str()) != 0) _exit(120);
        // argv[0] is args[0] as given, not the executed path. This is why the usage tests can name
        // the program "/some/dir/vuxkeys".
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent must close its write ends; otherwise read_all would never see end of file and
    // would block.
    close(out[1]);
    close(err[1]);
    ProgramRun run;
    // Both pipes are read to their end before waitpid reaps the child.
    run.err = read_all(err[0]);
    run.out = read_all(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Checked after the child has exited. Every option test expects the run to leave no ~/vux
    // behind.
    run.private_directory_made = std::filesystem::exists(home.at("vux"));
    run.home = home.path;
    // canonical resolves symbolic links in the scratch path, so this matches the directory name
    // the program reports for a vux.key it finds there.
    run.directory = std::filesystem::canonical(home.path).string();
    return run;
}

// The same in a fresh HOME holding `files`.
ProgramRun run_program(const std::vector<std::string>& args, const std::vector<FileSpec>& files = {},
                       Output output = Output::pipe) {
    // Each call gets a new HOME, so no run sees files or a ~/vux left by another run.
    ScratchDir home;
    make_files(home, files);
    return run_in(home, args, output);
}

// HelpFits... drops the leading "*** " with substr(4) and expects the help text to begin with the
// rest.
std::string usage(const std::string& name) {
    return "*** Usage: " + name + " [--help | --version | --check [FILE] | --list [FILE] | --keys]\n";
}

TEST(ProgramEntry, EveryOtherArgumentIsRefusedWithUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {"vuxkeys", "x"},
        {"/some/dir/vuxkeys", "-h", "more"},
        {"vuxkeys", ""},
        {"vuxkeys", "--bogus"},
        {"vuxkeys", "-"},
        {"vuxkeys", "-hV"},
        {"vuxkeys", "--Help"},
        {"vuxkeys", "--help=x"},
        {"vuxkeys", "--help", "--version"},
        {"vuxkeys", "--check", "--list"},
        {"vuxkeys", "--check", "a", "b"},
        {"vuxkeys", "--list=a", "b"},
        {"vuxkeys", "a", "--check", "b"},
        {"vuxkeys", "--check", "--", "a", "b"},
        {"vuxkeys", "--keys", "a"},
        {"vuxkeys", "--version", "--", "a"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        ProgramRun run = run_program(args);
        EXPECT_EQ(run.status, 1);
        // For "vuxkeys", rfind returns npos and npos + 1 wraps to 0, so the whole name is kept.
        // For "/some/dir/vuxkeys", it gives "vuxkeys".
        EXPECT_EQ(run.err, usage(args[0].substr(args[0].rfind('/') + 1)));
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(run.private_directory_made);
    }
}

TEST(ProgramEntry, HelpFitsEightyColumnsAndNamesEveryOption) {
    for (const char* option : {"--help", "-h"}) {
        ProgramRun run = run_program({"vuxkeys", option});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.rfind(usage("vuxkeys").substr(4), 0), 0u) << run.out;  // "Usage: ..." first
        std::size_t start = 0;
        // end - start is a line's length without its line end, and it must be at most 79. After
        // the loop, start is one past the last '\n'. It equals the size only when the output ends
        // with a line end and has no unterminated tail.
        for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
            EXPECT_LE(end - start, 79u) << run.out.substr(start, end - start);
        EXPECT_EQ(start, run.out.size()) << "ends with a line end";
        for (const char* name : {"-h, --help", "-V, --version", "--check [FILE]", "--list [FILE]",
                                 "--keys", "--check=FILE", "vuxkeys(1)", "vux.key(5)"})
            EXPECT_NE(run.out.find(name), std::string::npos) << name;
    }
}

TEST(ProgramEntry, VersionComesFromTheBuildWithTheLicence) {
    for (const char* option : {"--version", "-V"}) {
        ProgramRun run = run_program({"vuxkeys", option});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        // Keeps the first line with its line end. VUX_VERSION is a string literal joined to the
        // quoted parts at compile time.
        EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), "vuxkeys " VUX_VERSION "\n");
        EXPECT_NE(run.out.find("Copyright (c) 2026 the vuxkeys developers\n"), std::string::npos);
        EXPECT_NE(run.out.find("License MIT"), std::string::npos);
    }
    EXPECT_STREQ(VUX_VERSION, "1.4.1");  // the one version, in CMakeLists.txt
}

const std::string heading = "Errors in the key definitions file; these lines were skipped:\n";
const std::string good_file = "[widen] = \"\\033w\" = \"Esc w\"\n";
const std::string bad_file = "oops\n" + good_file + "\n[Widen] = \"\\033x\" = \"Esc x\"\n";
const std::string not_a_definition =
    "Not a definition; begin the line with an operation name such as [widen], or with # for a comment";
const std::string no_such_widen = "[Widen]: no such operation; check the spelling and the letter case";

// Each line is name, description, then the bound key names, all separated by tabs. The last three
// entries have no key column.
const std::string default_listing =
    "[widen]\tWiden focus\tF1\n"
    "[extend]\tExtend focus\tF2\n"
    "[first]\tFocus to first contained item\tF3\n"
    "[last]\tFocus to last contained item\tF4\n"
    "[previous]\tFocus to previous item\tF5\n"
    "[next]\tFocus to next item\tF6\n"
    "[upline]\tFocus to whole line above\tPgUp\n"
    "[downline]\tFocus to whole line below\tPgDn\n"
    "[up]\tMake hole, move up\t^\n"
    "[down]\tMake hole, move down\tv\n"
    "[left]\tMake hole, move left\t<-\n"
    "[right]\tMake hole, move right\t->\n"
    "[goto]\tNew focus at cursor position\tCtrl-G\n"
    "[accept]\tAccept suggestion, goto hole\tTab\n"
    "[newline]\tNew line, or decrease indent\tReturn\n"
    "[undo]\tUndo effect of last key pressed\tBackspace\n"
    "[redo]\tRedo last UNDOne key\tCtrl-Backsp\n"
    "[copy]\tCopy focus to/from buffer\tF9\n"
    "[delete]\tDelete focus (to buffer if empty)\tDel\n"
    "[record]\tStart/stop recording keystrokes\tF7\n"
    "[playback]\tPlay back recorded keystrokes\tF8\n"
    "[look]\tRedisplay the screen\tCtrl-L\n"
    "[help]\tDisplay summary of keys\tF10\n"
    "[exit]\tFinish unit or execute command\tEsc Esc\n"
    "[interrupt]\tInterrupt a computation\tCtrl-C\n"
    "[ignore]\tUnbind this key sequence\n"
    "[term-init]\tstring to be sent to the screen at startup\n"
    "[term-done]\tstring to be sent to the screen upon exit\n";

std::string cannot_read(const std::string& file, const std::string& reason) {
    return "*** Can't read key definitions file " + file + ": " + reason + "\n";
}

struct FileCase {
    std::vector<std::string> args;
    std::vector<FileSpec> files;
    int status;
    std::string out;
    std::string err;
};

// Status 0 means every line was taken, 1 means some lines were skipped, and 2 means the file could
// not be read. The one-line summary goes to standard output; the heading and each skipped line go
// to standard error.
TEST(ProgramEntry, CheckAndListAnswers) {
    const std::vector<FileCase> cases = {
        {{"vuxkeys", "--check"}, {}, 0,
         "No key definitions file vux.key found: the built-in bindings apply\n", ""},
        {{"vuxkeys", "--check", "/dev/null"}, {}, 0, "/dev/null: every line taken\n", ""},
        {{"vuxkeys", "--list", "/dev/null"}, {}, 0, default_listing, ""},
        {{"vuxkeys", "--list"}, {}, 0, default_listing, ""},
        {{"vuxkeys", "--check", "good.key"}, {{"good.key", good_file}}, 0, "good.key: every line taken\n", ""},
        {{"vuxkeys", "good.key", "--check"}, {{"good.key", good_file}}, 0, "good.key: every line taken\n", ""},
        {{"vuxkeys", "--check", "--", "-odd.key"}, {{"-odd.key", good_file}}, 0,
         "-odd.key: every line taken\n", ""},
        {{"vuxkeys", "--check=bad.key"}, {{"bad.key", bad_file}}, 1, "bad.key: 2 lines skipped\n",
         heading + "bad.key (1): " + not_a_definition + "\nbad.key (4): " + no_such_widen + "\n"},
        {{"vuxkeys", "--check", "one.key"}, {{"one.key", "oops\n"}}, 1, "one.key: 1 line skipped\n",
         heading + "one.key (1): " + not_a_definition + "\n"},
        {{"vuxkeys", "--check", "missing.key"}, {}, 2, "", cannot_read("missing.key", "No such file or directory")},
        {{"vuxkeys", "--list="}, {}, 2, "", cannot_read("", "No such file or directory")},
        {{"vuxkeys", "--check", "folder"}, {{"folder", "", FileKind::directory}}, 2, "",
         cannot_read("folder", "a directory, not a regular file")},
        {{"vuxkeys", "--list", "fifo"}, {{"fifo", "", FileKind::fifo}}, 2, "",
         cannot_read("fifo", "a FIFO, not a regular file")},
        {{"vuxkeys", "--list", "/dev/zero"}, {}, 2, "", cannot_read("/dev/zero", "a device, not a regular file")},
        // The search of start-up passes over a folder named vux.key, as start-up does,
        // the last-resort ~/vux.key included.
        {{"vuxkeys", "--check"}, {{"vux.key", "", FileKind::directory}}, 0,
         "No key definitions file vux.key found: the built-in bindings apply\n", ""},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ProgramRun run = run_program(c.args, c.files);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        std::string err = c.err;  // the last resort is named by its whole path
        // Replaces the four letters "HOME" and keeps the slash. With HOME at /tmp/h,
        // "HOME/vux.key" becomes "/tmp/h/vux.key".
        if (err.find("HOME/") != std::string::npos) err.replace(err.find("HOME/"), 4, run.home);
        EXPECT_EQ(run.err, err);
        EXPECT_FALSE(run.private_directory_made);
    }
}

// The file binds two keys to [widen]; they are listed newest first ("Esc v", then "Esc w") before
// the built-in F1. The [ignore] line's sequence takes F2 away from [extend], and [ignore] lists
// "no F2". [term-init] gains "keypad on".
TEST(ProgramEntry, ListShowsBindingsNewestFirstAndTerminalStringsLast) {
    const std::string file =
        "[widen] = \"\\033w\" = \"Esc w\"\n"
        "[ignore] = \"\\377<\" = \"no F2\"\n"  // takes F2 from [extend]
        "[widen] = \"\\033v\" = \"Esc v\"\n"
        "[term-init] = \"\\033[?1h\" = \"keypad on\"\n";
    ProgramRun run = run_program({"vuxkeys", "--list", "mine.key"}, {{"mine.key", file}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    std::string expected = default_listing;
    // ASSERT_NE here returns only from the lambda, so a missing line leaves `expected` unchanged
    // and the test goes on.
    auto replace_line = [&](const std::string& from, const std::string& to) {
        const std::size_t at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, from.size(), to);
    };
    replace_line("[widen]\tWiden focus\tF1\n", "[widen]\tWiden focus\tEsc v\tEsc w\tF1\n");
    replace_line("[extend]\tExtend focus\tF2\n", "[extend]\tExtend focus\n");
    replace_line("[ignore]\tUnbind this key sequence\n", "[ignore]\tUnbind this key sequence\tno F2\n");
    // "startup\n" first occurs at the end of the [term-init] line, since [term-done] ends with
    // "exit".
    replace_line("startup\n", "startup\tkeypad on\n");
    EXPECT_EQ(run.out, expected);
}

TEST(ProgramEntry, FailedStandardOutputIsReported) {
    // The reasons are the system's error texts for ENOSPC and EBADF, which the program appends to
    // its message.
    for (const auto& [output, reason] : {std::pair{Output::full, "No space left on device"},
                                         std::pair{Output::closed, "Bad file descriptor"}}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"vuxkeys", "--list", "/dev/null"}, {"vuxkeys", "--help"}}) {
            SCOPED_TRACE(::testing::PrintToString(args) + reason);
            ProgramRun run = run_program(args, {}, output);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, std::string("*** Can't write to standard output: ") + reason + "\n");
        }
    }
}

TEST(ProgramEntry, UnreadableFileCannotBeChecked) {
    // Root is not refused by permission bits, so a file with mode 0 would still read.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    ScratchDir dir;
    const std::string file = dir.write("locked.key", good_file);
    ASSERT_EQ(chmod(file.c_str(), 0), 0);
    ProgramRun run = run_program({"vuxkeys", "--check", file});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, cannot_read(file, "Permission denied"));
}

TEST(ProgramEntry, KeysNeedsATerminal) {
    ProgramRun run = run_program({"vuxkeys", "--keys"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "*** --keys needs a terminal\n");
}

std::string corpus_file(const std::string& name) {
    return vux::test::read_file(std::string(VUX_SOURCE_DIR) + "/tests/fuzz/corpus/key_file/" + name);
}

// Binary garbage and a file of ten thousand definitions, most of them beyond
// the table's room.
std::vector<std::pair<std::string, std::string>> check_fixtures() {
    std::vector<std::pair<std::string, std::string>> fixtures;
    for (const char* name : {"comments.key", "conflicts.key", "errors.key", "escapes.key", "full_table.key",
                             "long.key", "written.key"})
        fixtures.emplace_back(name, corpus_file(name));
    // A fixed seed makes the garbage the same on every run. char() keeps only the low byte of each
    // 32-bit value.
    std::mt19937 random(21);
    std::string garbage;
    for (int i = 0; i < 20000; ++i) garbage += char(random());
    fixtures.emplace_back("garbage", garbage);
    std::string many;
    for (int i = 0; i < 10000; ++i)
        many += "[widen] = \"\\033" + std::to_string(i) + "\" = \"Esc " + std::to_string(i) + "\"\n";
    fixtures.emplace_back("10000 lines", many);
    return fixtures;
}

// The key file found in the current directory: --check and --list report
// exactly the lines start-up reports, and name the file start-up reads; with
// the messages file that ships, and without one.
TEST(ProgramEntry, CheckAndListReportWhatStartUpReports) {
    // Counts the fixture runs in which start-up reported errors. The final check makes sure the
    // comparisons covered files with errors as well as clean ones.
    int with_errors = 0;
    for (const std::string program : {"", "alone/vuxkeys"}) {
        for (const auto& [name, content] : check_fixtures()) {
            // The copy under HOME/alone runs only errors.key and garbage.
            if (!program.empty() && name != "errors.key" && name != "garbage") continue;  // numbers for texts
            SCOPED_TRACE(name + " " + program);
            ScratchDir home;
            make_files(home, {{"vux.key", content}});
            // All three runs share one HOME whose vux.key is the fixture. Start-up, run with no
            // argument and at the end of input, must exit 0. Its standard error is what --check
            // and --list must reproduce, and a non-empty report means status 1.
            const ProgramRun check = run_in(home, {"vuxkeys", "--check"}, Output::pipe, program);
            const ProgramRun list = run_in(home, {"vuxkeys", "--list"}, Output::pipe, program);
            EXPECT_FALSE(list.private_directory_made);
            const ProgramRun start_up = run_in(home, {"vuxkeys"}, Output::pipe, program);
            ASSERT_EQ(start_up.status, 0) << start_up.err;
            const int status = start_up.err.empty() ? 0 : 1;
            with_errors += status;
            EXPECT_EQ(check.err, start_up.err);
            EXPECT_EQ(check.status, status);
            // rfind(x, 0) == 0 tests for a prefix. The summary must name the file by the canonical
            // current directory.
            EXPECT_EQ(check.out.rfind(check.directory + "/vux.key: ", 0), 0u) << check.out;
            EXPECT_EQ(list.err, start_up.err);
            EXPECT_EQ(list.status, status);
        }
    }
    EXPECT_GE(with_errors, 4);  // the fixtures have both kinds
}

// Both a missing argument and a lone "--" start the program normally. With input at its end it
// must exit 0, and the standard error text is shown if it does not.
TEST(ProgramEntry, NoArgumentAndNoInputEndsWithStatus0) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"vuxkeys"}, std::vector<std::string>{"vuxkeys", "--"}}) {
        ProgramRun run = run_program(args);
        EXPECT_EQ(run.status, 0) << run.err;
    }
}

}  // namespace
