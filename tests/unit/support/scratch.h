// Scratch directories and captured standard error for tests of the start-up files.
#pragma once

#include <string>

namespace vux::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string at(const std::string& name) const { return path + "/" + name; }
    // Writes `bytes` to the file `name` (created, or emptied first); gives its path.
    std::string write(const std::string& name, const std::string& bytes) const;
    std::string make_dir(const std::string& name) const;
};

std::string read_file(const std::string& path);

// Points file descriptor 2 at a temporary file until text() or the end of the object.
struct CapturedStderr {
    CapturedStderr();
    ~CapturedStderr();
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;
    std::string text();  // what was written so far; stops the capture

  private:
    int saved_fd = -1;
    std::string file;
};

// Sets (or, for nullptr, unsets) an environment variable until the end of the object.
struct ScopedEnv {
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name;
    bool had_value = false;
    std::string old_value;
};

// Points file descriptor 0 at /dev/null until the end of the object, for tests
// whose expectations hold only when standard input is not a terminal (the
// console then switches no keyboard modes), whatever `make test` was started from.
struct NoTerminalInput {
    NoTerminalInput();
    ~NoTerminalInput();
    NoTerminalInput(const NoTerminalInput&) = delete;
    NoTerminalInput& operator=(const NoTerminalInput&) = delete;

  private:
    int saved_fd = -1;
};

}  // namespace vux::test
