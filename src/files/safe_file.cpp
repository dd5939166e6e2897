// Writing a file so that it is whole or not there: the bytes go to a temporary
// file beside the target that nothing else may hold, are synced, and only then
// take the target's name; the directory is synced so that the name lasts.
// Everything after the preparation is made of calls a signal handler may make.
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "files/files.h"

namespace vux {

namespace {

// The temporary file being written in the main flow, removed by a signal that
// ends the program meanwhile.
struct TemporaryOnSignal {
    char path[PATH_MAX] = {};
    volatile sig_atomic_t set = 0;
};
VUX_SELDOM_USED TemporaryOnSignal temporary_on_signal;

// The main flow changes what a handler reads with every signal blocked.
struct AllSignalsBlocked {
    sigset_t before;
    AllSignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &before);
    }
    ~AllSignalsBlocked() { sigprocmask(SIG_SETMASK, &before, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;
};

void set_temporary_on_signal(const std::string& path) {
    const AllSignalsBlocked blocked;
    temporary_on_signal.set = 0;
    if (path.empty() || path.size() >= sizeof temporary_on_signal.path) return;
    std::memcpy(temporary_on_signal.path, path.c_str(), path.size() + 1);
    temporary_on_signal.set = 1;
}

// Writes the bytes into a new file of that name; a link planted there is not
// followed. 0, or the error; on an error the file is gone.
int write_new_file(const char* temporary, std::string_view text, mode_t mode) {
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    const int fd = open(temporary, flags, 0600);
    if (fd < 0) return errno;
    int error = write_all(fd, text);
    if (error == 0 && fchmod(fd, mode) != 0) error = errno;
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error != 0) unlink(temporary);
    return error;
}

}  // namespace

std::string directory_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

void sync_directory(const char* directory) {
    const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

std::string temporary_name_beside(const std::string& target) {
    constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[8] = {};
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != ssize_t(sizeof random)) {
        const unsigned long mixed = (unsigned long)getpid() * 2654435761u ^ (unsigned long)time(nullptr);
        std::memcpy(random, &mixed, sizeof random < sizeof mixed ? sizeof random : sizeof mixed);
    }
    std::string suffix = ".";
    for (unsigned char r : random) suffix += letters[r % (sizeof letters - 1)];
    const std::size_t slash = target.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    return target.substr(0, base) + "." + target.substr(base) + suffix;
}

unsigned safe_file_mode(const std::string& target) {
    struct stat status {};
    if (stat(target.c_str(), &status) != 0) return 0600;
    return (status.st_mode & 07777) | S_IRUSR | S_IWUSR;
}

SafeFile prepare_safe_file(const std::string& target, std::string_view text) {
    SafeFile file;
    file.target = target;
    file.temporary = temporary_name_beside(target);
    file.directory = directory_of(target);
    file.mode = safe_file_mode(target);
    file.text = text;
    return file;
}

int write_safe_file_in_handler(const SafeFile& file, Placement placement, const std::string** placed) {
    int error = write_new_file(file.temporary.c_str(), file.text, file.mode);
    if (error != 0) return error;
    if (placement == Placement::replace) {
        if (rename(file.temporary.c_str(), file.target.c_str()) != 0) error = errno;
    } else {
        // A name another program holds is never taken over: the first free one is.
        error = EEXIST;
        for (const std::string& name : file.free_names) {
            if (name.empty()) break;
            if (link(file.temporary.c_str(), name.c_str()) == 0) {
                error = 0;
                if (placed != nullptr) *placed = &name;
                break;
            }
            if (errno != EEXIST) {
                error = errno;
                break;
            }
        }
        if (error == EEXIST && !file.target.empty() &&
            rename(file.temporary.c_str(), file.target.c_str()) == 0) {
            error = 0;
            if (placed != nullptr) *placed = &file.target;
        }
        else if (error == 0)
            unlink(file.temporary.c_str());
    }
    if (error != 0) {
        unlink(file.temporary.c_str());
        return error;
    }
    if (placement == Placement::replace && placed != nullptr) *placed = &file.target;
    sync_directory(file.directory.c_str());
    return 0;
}

int write_safe_file_begin(const SafeFile& file) {
    set_temporary_on_signal(file.temporary);
    return write_new_file(file.temporary.c_str(), file.text, file.mode);
}

int write_safe_file_end(const SafeFile& file, bool keep) {
    int error = 0;
    if (keep && rename(file.temporary.c_str(), file.target.c_str()) != 0) error = errno;
    if (!keep || error != 0) unlink(file.temporary.c_str());
    set_temporary_on_signal({});
    if (keep && error == 0) sync_directory(file.directory.c_str());
    return error;
}

int write_safe_file(const SafeFile& file, Placement placement, const std::string** placed) {
    set_temporary_on_signal(file.temporary);
    const int error = write_safe_file_in_handler(file, placement, placed);
    set_temporary_on_signal({});
    return error;
}

void remove_temporary_file_in_handler() {
    if (temporary_on_signal.set) unlink(temporary_on_signal.path);
    temporary_on_signal.set = 0;
}

}  // namespace vux
