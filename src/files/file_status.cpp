// What a file is without reading it: its identity, and which names a directory
// holds.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "files/files.h"

namespace vux {

namespace {

// A directory whose names do not fit in this at one reading costs more to
// read than the few names looked for cost to look at one by one.
constexpr std::size_t directory_buffer_size = 8192;

}  // namespace

FileIdentity identity_from(const struct stat& status) {
    return FileIdentity{status.st_dev, status.st_ino, status.st_size, status.st_mtim};
}

std::optional<FileIdentity> identity_of(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return std::nullopt;
    return identity_from(status);
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
}

bool same_identity(const FileIdentity& a, const FileIdentity& b) {
    return same_file(a, b) && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec;
}

std::optional<std::uint32_t> names_in_directory(const std::string& directory,
                                                std::span<const std::string> names) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Where no directory is, no name is.
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return 0;
    if (fd < 0) return std::nullopt;
    std::uint32_t present = 0;
    alignas(dirent64) char buffer[directory_buffer_size];
    bool whole = false;
    // The first reading takes every name of a small directory; the second finds the end.
    for (int reading = 0; reading < 2 && !whole; ++reading) {
        const ssize_t got = getdents64(fd, buffer, sizeof buffer);
        if (got <= 0) {
            whole = got == 0;
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const dirent64* entry = reinterpret_cast<const dirent64*>(buffer + at);
            const std::string_view name = entry->d_name;
            for (std::size_t i = 0; i < names.size() && i < 32; ++i)
                if (names[i] == name) present |= std::uint32_t(1) << i;
            at += entry->d_reclen;
        }
    }
    close(fd);
    if (!whole) return std::nullopt;
    return present;
}

}  // namespace vux
