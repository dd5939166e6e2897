// Where the program finds its files: the start directory, the private
// directory ~/vux, the directories on PATH, for the messages file the
// program's own data location, and the home directory last.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "files/files.h"

namespace vux {

FileLocations file_locations;

namespace {

constexpr char separator = '/';
constexpr char path_list_separator = ':';

constexpr const char* messages_file_name = "vux.msg";

bool is_empty(const std::optional<std::string>& text) { return !text || text->empty(); }

// getcwd with a buffer that grows until the whole path fits.
std::optional<std::string> current_directory() {
    std::vector<char> buffer(256);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

// The home directory stands in for the root of the start drive.
std::string home_directory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return home;
    const passwd* entry = getpwuid(getuid());
    if (entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir != '\0') return entry->pw_dir;
    return "/";
}

// Only a regular file counts: a directory, FIFO, socket or device of the same
// name is passed over as if it were not there (opening a FIFO would block).
bool readable(const struct stat& status, const std::string& path) {
    return S_ISREG(status.st_mode) && access(path.c_str(), R_OK) == 0;
}

bool readable(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && readable(status, path);
}

// The candidate in `directory`, if the file there can be read.
std::optional<std::string> candidate(const std::optional<std::string>& directory,
                                     const std::string& name) {
    std::optional<std::string> path = join_path(directory, name);
    if (path && readable(*path)) return path;
    return std::nullopt;
}

// Each element of PATH in turn; an empty element is the current directory.
std::optional<std::string> search_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest = path;
    while (true) {
        std::size_t end = rest.find(path_list_separator);
        std::string element(rest.substr(0, end));
        if (std::optional<std::string> found = candidate(element, name)) return found;
        if (end == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(end + 1);
    }
}

// The folder of the running program, from /proc/self/exe; absent when unknown.
std::optional<std::string> running_program_directory() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return std::nullopt;
        if (static_cast<std::size_t>(length) < buffer.size()) {
            std::string path(buffer.data(), static_cast<std::size_t>(length));
            const std::size_t slash = path.rfind(separator);
            if (slash == std::string::npos) return std::nullopt;
            return path.substr(0, slash == 0 ? 1 : slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The start directory is the current directory, and its whole path, taken a
// moment ago, names its file. Where that path cannot be followed (too long, or
// through a folder that may not be searched) the file is found by the bare name,
// as "quit" writes it there, which works whatever the length of the path.
std::optional<std::string> start_directory_candidate(const std::string& name) {
    if (!is_empty(file_locations.start_directory)) {
        const std::string path = *join_path(file_locations.start_directory, name);
        struct stat status {};
        if (stat(path.c_str(), &status) == 0)
            return readable(status, path) ? std::optional(path) : std::nullopt;
        if (errno == ENOENT) return std::nullopt;  // the path leads there, and no such file is there
    }
    return readable(name) ? std::optional(name) : std::nullopt;
}

// The start directory, the private directory, then PATH.
std::optional<std::string> search(const std::string& name) {
    const FileLocations& at = file_locations;
    if (std::optional<std::string> found = start_directory_candidate(name)) return found;
    if (std::optional<std::string> found = candidate(at.private_directory, name)) return found;
    return search_path(name);
}

}  // namespace

std::optional<std::string> join_path(const std::optional<std::string>& directory,
                                      const std::optional<std::string>& name) {
    if (is_empty(directory)) return name;
    if (is_empty(name)) return directory;
    const bool directory_has = directory->back() == separator;
    const bool name_has = name->front() == separator;
    if (directory_has && name_has) return *directory + name->substr(1);
    if (!directory_has && !name_has) return *directory + separator + *name;
    return *directory + *name;
}

std::string find_file(const std::string& name) {
    if (std::optional<std::string> found = search(name)) return *found;
    return *join_path(file_locations.start_drive, name);
}

// The messages file ships with the program: beside it (a build tree), or in
// ../share/vuxkeys beside its folder (an installation). A file of the user's
// along the usual search still comes first.
std::string find_messages_file() {
    const FileLocations& at = file_locations;
    if (std::optional<std::string> found = search(messages_file_name)) return *found;
    // Only a search that comes this far needs to know where the program lies.
    if (!at.program_directory) file_locations.program_directory = running_program_directory();
    if (at.program_directory) {
        const std::string shipped[] = {*at.program_directory,
                                       *join_path(at.program_directory, "../share/vuxkeys")};
        for (const std::string& directory : shipped) {
            if (std::optional<std::string> found = candidate(directory, messages_file_name)) {
                return *found;
            }
        }
    }
    return *join_path(at.start_drive, messages_file_name);
}

std::FILE* open_regular_file(const std::string& path) {
    if (path.empty()) return nullptr;
    // Non-blocking, so that a FIFO put in the file's place cannot hold the open.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) close(fd);
    return file;
}

void locate_files() {
    FileLocations& at = file_locations;
    at.start_directory = current_directory();
    at.start_drive = home_directory();  // there are no drives: the home directory stands in
    at.private_directory = *join_path(at.start_drive, "vux");
    at.program_directory.reset();  // asked for when the search for vux.msg gets there
    at.messages_path = find_messages_file();
    at.key_file_path = find_file("vux.key");
}

}  // namespace vux
