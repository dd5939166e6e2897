#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string read_all(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, std::size_t(n));
    close(fd);
    return text;
}

// Runs the program with standard input at its end and HOME in a fresh directory.
ProgramRun run_program(const std::vector<std::string>& args) {
    std::string home_template =
        (std::filesystem::temp_directory_path() / "vuxkeys-entry-XXXXXX").string();
    char* home = mkdtemp(home_template.data());
    EXPECT_NE(home, nullptr);
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        setenv("HOME", home, 1);
        if (chdir(home) != 0) _exit(120);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(VUX_BINARY_DIR "/vuxkeys", argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    ProgramRun run;
    run.err = read_all(err[0]);
    run.out = read_all(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::string cleanup = std::string("rm -rf ") + home;
    EXPECT_EQ(system(cleanup.c_str()), 0);
    return run;
}

TEST(ProgramEntry, AnyArgumentIsRefusedWithUsage) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"vuxkeys", "x"}, {"/some/dir/vuxkeys", "-h", "more"},
          {"vuxkeys", ""}}) {
        ProgramRun run = run_program(args);
        std::string name = args[0].substr(args[0].rfind('/') + 1);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "*** Usage: " + name + "\n");
        EXPECT_EQ(run.out, "");
    }
}

TEST(ProgramEntry, NoArgumentAndNoInputEndsWithStatus0) {
    ProgramRun run = run_program({"vuxkeys"});
    EXPECT_EQ(run.status, 0) << run.err;
}

}  // namespace
