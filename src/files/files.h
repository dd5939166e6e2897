// Files and memory: allocation that never fails to its caller, and where the
// program finds and keeps its files.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vux {

// ---- Memory services ------------------------------------------------------
// Each of these ends the program through the new-handler when no memory can
// be had; no caller ever sees a failed allocation.
void* allocate(std::size_t size);
void reallocate(char*& field, std::size_t size);  // resizes the block `field` points to
void release(void* block);
void release_if_present(void* block);
char* duplicate_string(const char* text);
char* duplicate_if_present(const char* text);  // nullptr for nullptr, without allocating

// Large buffers kept for rare moments (a crash, a hang-up, long notices) are
// placed apart from the small variables, so that a start touches as few pages
// of memory as it can: each page touched first costs a fault.
#define VUX_SELDOM_USED __attribute__((section(".lbss")))

// ---- Writing -----------------------------------------------------------------
constexpr int no_time_limit = -1;
// Writes every byte, going on after a partial write, an interrupted call or a
// descriptor that is not ready; a write that takes nothing is an error. Gives up
// with ETIMEDOUT once `limit_ms` (when not no_time_limit) has passed while the
// descriptor would not take more. 0 when all went, else the error. Safe in a
// signal handler. `write_calls`, when given, counts the write(2) calls.
int write_all(int fd, std::string_view bytes, int limit_ms = no_time_limit, int* write_calls = nullptr);

// ---- Files written whole -------------------------------------------------------
// A file is written under a random temporary name beside its target (so that
// the rename stays in one file system), made exclusively (a link planted there
// is not followed), with the target's mode kept (its owner may always read and
// write it) or 0600 for a new file, synced, renamed, and the directory synced.
// A failure leaves the target as it was and no temporary file behind.
enum class Placement {
    replace,    // the temporary takes the target's name
    free_name,  // the first of free_names that nothing holds yet, else the target
};
struct SafeFile {
    std::string target;
    std::string temporary;
    std::string directory;
    unsigned mode = 0600;
    std::string text;
    std::string free_names[9];  // Placement::free_name: tried in order; the first empty one ends them
};
std::string directory_of(std::string_view path);  // "." for a bare name
void sync_directory(const char* directory);
std::string temporary_name_beside(const std::string& target);
unsigned safe_file_mode(const std::string& target);
SafeFile prepare_safe_file(const std::string& target, std::string_view text);
// The whole job at once. 0, or the error; `placed`, when given, is set to the
// name the file took.
int write_safe_file(const SafeFile& file, Placement placement, const std::string** placed = nullptr);
// The same from a signal handler: only calls a handler may make.
int write_safe_file_in_handler(const SafeFile& file, Placement placement, const std::string** placed = nullptr);
// The job in two steps, for a writer that looks at the target once more between
// them: the temporary file written and synced, then renamed over the target
// when `keep`, else removed. Each gives 0 or the error.
int write_safe_file_begin(const SafeFile& file);
int write_safe_file_end(const SafeFile& file, bool keep);
// Called by the handlers of signals that end the program: a temporary file
// being written in the main flow goes.
void remove_temporary_file_in_handler();

// ---- File location ----------------------------------------------------------
// The home directory stands in for the start drive: the private directory is
// ~/vux and the last-resort path ~/vux.msg or ~/vux.key.
struct FileLocations {
    std::optional<std::string> start_directory;  // current directory at start, if known
    std::string start_drive;                     // the home directory
    std::string private_directory;               // ~/vux
    std::optional<std::string> program_directory;  // folder of the running program, once the
                                                   // search for vux.msg needed it, if known
    std::string messages_path;                   // where vux.msg was found (or last resort)
    std::string key_file_path;                   // where vux.key was found (or last resort)
};
extern FileLocations file_locations;

// Exactly one '/' between the two parts; an absent or empty part gives the other.
std::optional<std::string> join_path(const std::optional<std::string>& directory,
                                      const std::optional<std::string>& name);
// Only regular files are found; the last-resort path is returned untested.
std::string find_file(const std::string& name);
// As find_file, with the program's own data location (its folder, then
// ../share/vuxkeys beside it) searched before the last resort.
std::string find_messages_file();
void locate_files();
// Opens a regular file for reading without ever blocking on the open; nullptr
// for anything else (missing, unreadable, a directory, FIFO, socket or device).
std::FILE* open_regular_file(const std::string& path);

// ---- File identity ------------------------------------------------------------
// Tells one file from another (device and inode), and a file from itself after
// a rewrite (size and modification time).
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
};
FileIdentity identity_from(const struct stat& status);
// Links are followed; absent: no file.
std::optional<FileIdentity> identity_of(const std::string& path);
bool same_file(const FileIdentity& a, const FileIdentity& b);      // one file, whatever it holds
bool same_identity(const FileIdentity& a, const FileIdentity& b);  // one file, not written since

// Which of `names` (plain names, no '/'; 32 at most) the directory holds, from
// one reading of it: bit i stands for names[i]. Absent when the directory cannot
// be read whole, or holds more names than reading it would save: each name must
// then be looked at on its own.
std::optional<std::uint32_t> names_in_directory(const std::string& directory,
                                                std::span<const std::string> names);

// A regular file read whole. `error` says why it is not `read`; a read that
// fails part-way makes the whole file unreadable. `identity` is the file's as
// the descriptor it was read with gave it.
struct WholeFile {
    enum State { missing, not_regular, unreadable, read } state = missing;
    int error = 0;
    std::string bytes;
    FileIdentity identity;
};
WholeFile read_whole_file(const std::string& path);

}  // namespace vux
