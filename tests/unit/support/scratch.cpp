/*
 * Provides test helpers that each undo their change when they are destroyed: a temporary directory
 * removed with its contents, standard error sent to a temporary file, an environment variable set
 * or unset, and standard input pointed at /dev/null. The redirecting helpers keep the original
 * descriptor with dup and put it back with dup2, so descriptor 0 or 2 is replaced only while the
 * object lives.
 */
#include "support/scratch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vux::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "vuxkeys-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, null-terminated copy of the
    // pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = name.data();
}

ScratchDir::~ScratchDir() {
    // The error_code overloads keep the destructor from throwing, even when the directory is
    // already gone.
    std::error_code ignored;
    // Make everything removable again, in case a test took permissions away.
    for (const auto& entry : fs::recursive_directory_iterator(path, ignored))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path, ignored);
}

std::string ScratchDir::write(const std::string& name, const std::string& bytes) const {
    std::string file = at(name);
    // trunc empties an existing file before the bytes are written.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return file;
}

std::string ScratchDir::make_dir(const std::string& name) const {
    fs::create_directories(at(name));
    return at(name);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // Copying rdbuf reads the whole file, zero bytes included; a file that cannot be opened gives
    // an empty string.
    text << in.rdbuf();
    return text.str();
}

CapturedStderr::CapturedStderr() {
    std::string pattern = (fs::temp_directory_path() / "vuxkeys-stderr-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    file = name.data();
    // Flushing before descriptor 2 is switched sends earlier buffered output to the real stderr
    // instead of the capture file.
    std::fflush(stderr);
    saved_fd = dup(2);
    dup2(fd, 2);
    close(fd);
}

std::string CapturedStderr::text() {
    // saved_fd is non-negative only until the first call, so the restore happens once; later calls
    // only read the file again. The destructor calls this too, so stderr is always restored.
    if (saved_fd >= 0) {
        std::fflush(stderr);
        dup2(saved_fd, 2);
        close(saved_fd);
        saved_fd = -1;
    }
    return read_file(file);
}

CapturedStderr::~CapturedStderr() {
    text();
    std::remove(file.c_str());
}

ScopedEnv::ScopedEnv(const char* name_, const char* value) : name(name_) {
    // The old value is copied before setenv runs, since setenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name_)) {
        had_value = true;
        old_value = old;
    }
    if (value) setenv(name_, value, 1);
    else unsetenv(name_);
}

ScopedEnv::~ScopedEnv() {
    if (had_value) setenv(name.c_str(), old_value.c_str(), 1);
    else unsetenv(name.c_str());
}

NoTerminalInput::NoTerminalInput() {
    // Close-on-exec applies only to this temporary descriptor; the copy made by dup2 on descriptor
    // 0 does not carry the flag.
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open /dev/null");
    saved_fd = dup(0);
    dup2(fd, 0);
    close(fd);
}

NoTerminalInput::~NoTerminalInput() {
    if (saved_fd >= 0) {
        dup2(saved_fd, 0);
        close(saved_fd);
    }
}

}  // namespace vux::test
