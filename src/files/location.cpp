// STUB: file location, to be written.
#include "files/files.h"
namespace vux {
FileLocations file_locations;
std::optional<std::string> join_path(const std::optional<std::string>& d, const std::optional<std::string>& n) {
    if (!d || d->empty()) return n;
    if (!n || n->empty()) return d;
    return *d + "/" + *n;
}
std::string drive_of(const std::optional<std::string>&) { return "/"; }
std::string find_file(const std::string& name) { return name; }
void locate_files() {}
}  // namespace vux
