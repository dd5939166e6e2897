// Nothing lost on a hang-up: while the session's definitions differ from what
// was read at the start, the text "quit" would save is kept ready for the
// signal handler, which writes it beside the key file as vux.key.save. The
// next start names that file once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "keyfile/keyfile.h"
#include "messages/messages.h"
#include "terminal/terminal.h"

namespace vux {

namespace {

std::string text_at_start;

std::string save_path() { return private_key_file_path + ".save"; }

// Beside the save file, so that the rename stays within one file system.
std::string temporary_path(const std::string& path) {
    return hidden_name_beside(path, "." + std::to_string(getpid()));
}

// A notice given now need not be given again at the next start: the marker
// touched after the file was written tells so.
void mark_seen(const std::string& path) {
    const std::string marker = hidden_name_beside(path, ".seen");
    const int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
        futimens(fd, nullptr);
        close(fd);
    }
}

bool later(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

void remember_definitions_at_start() { text_at_start = key_definitions_text(); }

void forget_hangup_save() { console_keep_session_on_hangup(nullptr, nullptr, {}); }

void prepare_hangup_save() {
    const std::string text = key_definitions_text();
    if (text == text_at_start) {
        forget_hangup_save();
        return;
    }
    const std::string path = save_path();
    console_keep_session_on_hangup(path.c_str(), temporary_path(path).c_str(), text);
}

std::string hangup_save_path() { return save_path(); }

int keep_session_in_save_file(const std::string& text) {
    const std::string path = save_path();
    const int error = console_write_file_whole(path.c_str(), temporary_path(path).c_str(), text);
    if (error == 0) mark_seen(path);
    return error;
}

// Once per file: a marker beside it, touched once the notice has been seen, tells
// a file already named (not newer than the marker) from one a later hang-up
// left. The save file itself is left exactly as it is.
bool report_hangup_save() {
    const std::string path = save_path();
    struct stat save {};
    if (stat(path.c_str(), &save) != 0 || !S_ISREG(save.st_mode)) return false;
    const std::string marker = hidden_name_beside(path, ".seen");
    struct stat seen {};
    if (stat(marker.c_str(), &seen) == 0 && !later(save.st_mtim, seen.st_mtim)) return false;
    put_formatted_str(stderr,
                      "*** The session ended by a hang-up left its definitions in %s; "
                      "rename it to vux.key to use them.\n",
                      path.c_str());
    return true;
}

void mark_hangup_save_seen() { mark_seen(save_path()); }

}  // namespace vux
