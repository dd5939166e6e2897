// Where the program finds its files: the start directory, the private
// directory ~/vux, the directories on PATH, and the home directory last.
#include <pwd.h>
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

bool readable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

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

// There are no drives: every path lies under the one home directory.
std::string drive_of(const std::optional<std::string>&) { return home_directory(); }

std::string find_file(const std::string& name) {
    const FileLocations& at = file_locations;
    if (std::optional<std::string> found = candidate(at.start_directory, name)) return *found;
    if (std::optional<std::string> found = candidate(at.private_directory, name)) return *found;
    if (std::optional<std::string> found = search_path(name)) return *found;
    return *join_path(at.start_drive, name);
}

void locate_files() {
    FileLocations& at = file_locations;
    at.start_directory = current_directory();
    at.start_drive = drive_of(at.start_directory);
    at.private_directory = *join_path(at.start_drive, "vux");
    at.messages_path = find_file("vux.msg");
    at.key_file_path = find_file("vux.key");
}

}  // namespace vux
