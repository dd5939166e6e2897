// Files and memory: allocation that never fails to its caller, and where the
// program finds and keeps its files.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace vux {

// ---- Memory services ------------------------------------------------------
// Says so on standard error, gives the terminal back and ends with status 255.
[[noreturn]] void report_memory_exhausted();
extern bool reporting_memory_exhausted;  // the report has begun: a second one only ends
// Each of these ends the program through report_memory_exhausted when no
// memory can be had; no caller ever sees a failed allocation.
void* allocate(std::size_t size);
void reallocate(char*& field, std::size_t size);  // resizes the block `field` points to
void release(void* block);
void release_if_present(void* block);
char* duplicate_string(const char* text);
char* duplicate_if_present(const char* text);  // nullptr for nullptr, without allocating

// ---- Writing -----------------------------------------------------------------
constexpr int no_time_limit = -1;
// Writes every byte, going on after a partial write, an interrupted call or a
// descriptor that is not ready; a write that takes nothing is an error. Gives up
// with ETIMEDOUT once `limit_ms` (when not no_time_limit) has passed while the
// descriptor would not take more. 0 when all went, else the error. Safe in a
// signal handler. `write_calls`, when given, counts the write(2) calls.
int write_all(int fd, std::string_view bytes, int limit_ms = no_time_limit, int* write_calls = nullptr);

// ---- File location ----------------------------------------------------------
// The home directory stands in for the start drive: the private directory is
// ~/vux and the last-resort path ~/vux.msg or ~/vux.key.
struct FileLocations {
    std::optional<std::string> start_directory;  // current directory at start, if known
    std::string start_drive;                     // the home directory
    std::string private_directory;               // ~/vux
    std::optional<std::string> program_directory;  // folder of the running program, if known
    std::string messages_path;                   // where vux.msg was found (or last resort)
    std::string key_file_path;                   // where vux.key was found (or last resort)
};
extern FileLocations file_locations;

// Exactly one '/' between the two parts; an absent or empty part gives the other.
std::optional<std::string> join_path(const std::optional<std::string>& directory,
                                      const std::optional<std::string>& name);
std::string drive_of(const std::optional<std::string>& path);  // the home directory
// Only regular files are found; the last-resort path is returned untested.
std::string find_file(const std::string& name);
// As find_file, with the program's own data location (its folder, then
// ../share/vuxkeys beside it) searched before the last resort.
std::string find_messages_file();
void locate_files();
// Opens a regular file for reading without ever blocking on the open; nullptr
// for anything else (missing, unreadable, a directory, FIFO, socket or device).
std::FILE* open_regular_file(const std::string& path);

}  // namespace vux
