// A file read whole, in one piece, so that a failure part-way is seen as a
// failure and never as an early end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "files/files.h"

namespace vux {

WholeFile read_whole_file(const std::string& path) {
    WholeFile file;
    if (path.empty()) return file;
    // Non-blocking, so that a FIFO put in the file's place cannot hold the open.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        file.error = errno;
        file.state = errno == ENOENT || errno == ENOTDIR ? WholeFile::missing : WholeFile::unreadable;
        return file;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        file.error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        file.state = WholeFile::not_regular;
        close(fd);
        return file;
    }
    // One byte more than the size asks the file whether it grew meanwhile.
    std::string bytes(std::size_t(status.st_size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) bytes.resize(bytes.size() * 2);
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            file.error = errno;
            file.state = WholeFile::unreadable;
            close(fd);
            return file;
        }
        got += std::size_t(n);
        // One read takes the whole file; less than its size goes on reading, so
        // that a read failing part-way is seen.
        if (n == 0 || (got < bytes.size() && got >= std::size_t(status.st_size))) break;
    }
    close(fd);
    bytes.resize(got);
    file.bytes = std::move(bytes);
    file.identity = identity_from(status);
    file.state = WholeFile::read;
    return file;
}

}  // namespace vux
