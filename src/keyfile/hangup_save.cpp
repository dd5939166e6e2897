// Nothing lost on a hang-up: while the session's definitions differ from what
// was read at the start, the text "quit" would save is kept ready for the
// signal handler, which writes it beside the key file as vux.key.save, or as
// vux.key.save.2 to .9 when an earlier one is there. A kept file whose notice
// nobody has seen is never replaced. The next start names every kept file
// once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "files/files.h"
#include "keyfile/keyfile.h"
#include "messages/messages.h"
#include "terminal/terminal.h"

namespace vux {

namespace {

constexpr int kept_file_limit = 9;

struct HangupSave {
    std::string text_at_start;
    bool taken = false;  // text_at_start holds the definitions as they were before any command
    std::string prepared_text;  // what the handlers hold now
    bool prepared = false;
};
HangupSave hangup;

std::string save_path() { return private_key_file_path + ".save"; }

// vux.key.save, vux.key.save.2, ... vux.key.save.9.
std::string kept_name(int number) {
    return number == 1 ? save_path() : save_path() + "." + std::to_string(number);
}

std::string marker_of(const std::string& path) { return hidden_name_beside(path, ".seen"); }

// A notice given now need not be given again at the next start: the marker
// touched after the file was written tells so.
void mark_seen(const std::string& path) {
    const std::string marker = marker_of(path);
    const int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        futimens(fd, nullptr);
        close(fd);
    }
}

bool later(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

struct KeptFile {
    bool present = false;
    bool regular = false;  // only a file is a kept session: not a link, not a folder
    bool seen = false;
    timespec modified{};
};

KeptFile kept_file(const std::string& path) {
    KeptFile file;
    struct stat save {};
    if (lstat(path.c_str(), &save) != 0) return file;
    file.present = true;
    file.regular = S_ISREG(save.st_mode);
    file.modified = save.st_mtim;
    struct stat seen {};
    file.seen = file.regular && stat(marker_of(path).c_str(), &seen) == 0 &&
                !later(save.st_mtim, seen.st_mtim);
    return file;
}

// Every kept name, looked at: one reading of the directory tells which names
// are there at all, and only those are looked at more closely.
std::array<KeptFile, kept_file_limit> kept_files() {
    const std::string first = save_path();
    const std::size_t base = first.rfind('/') + 1;  // 0 for a bare name
    std::array<std::string, kept_file_limit> names;
    names[0] = first.substr(base);
    static_assert(kept_file_limit <= 9, "one digit after the name");
    for (int number = 2; number <= kept_file_limit; ++number)
        names[std::size_t(number - 1)] = names[0] + "." + char('0' + number);
    const std::optional<std::uint32_t> there = names_in_directory(directory_of(first), names);
    std::array<KeptFile, kept_file_limit> files;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const bool there_now = !there || (*there & (std::uint32_t(1) << i)) != 0;
        if (there_now) files[i] = kept_file(kept_name(int(i) + 1));
    }
    return files;
}

// Every name in order, taken only when free; when all are taken, the oldest
// one whose notice was seen goes, and none whose notice was not.
SafeFile kept_session_file(const std::string& text) {
    SafeFile file = prepare_safe_file(save_path(), text);
    file.mode = 0600;
    file.target.clear();
    std::optional<timespec> oldest;
    const std::array<KeptFile, kept_file_limit> files = kept_files();
    for (int number = 1; number <= kept_file_limit; ++number) {
        const std::string name = kept_name(number);
        file.free_names[number - 1] = name;
        const KeptFile& kept = files[std::size_t(number - 1)];
        if (kept.present && kept.seen && (!oldest || later(*oldest, kept.modified))) {
            oldest = kept.modified;
            file.target = name;
        }
    }
    return file;
}

}  // namespace

void remember_definitions_at_start() {
    hangup.text_at_start = key_definitions_text();
    hangup.taken = true;
}

bool session_changed(const std::string& text) { return text != hangup.text_at_start; }

void forget_hangup_save() {
    hangup.prepared = false;
    hangup.prepared_text.clear();
    console_keep_session_on_hangup(nullptr);
}

void prepare_hangup_save() {
    // Until the first command has come, nothing can have changed.
    if (!hangup.taken) return;
    const std::string text = key_definitions_text();
    if (!session_changed(text)) {
        if (hangup.prepared) forget_hangup_save();
        return;
    }
    if (hangup.prepared && text == hangup.prepared_text) return;
    const SafeFile file = kept_session_file(text);
    console_keep_session_on_hangup(&file);
    hangup.prepared = true;
    hangup.prepared_text = text;
}

std::string hangup_save_path() { return save_path(); }

int keep_session_in_save_file(const std::string& text, std::string& path) {
    const SafeFile file = kept_session_file(text);
    const std::string* placed = nullptr;
    const int error = write_safe_file(file, Placement::free_name, &placed);
    if (error == 0 && placed != nullptr) path = *placed;
    return error;
}

// Once per file: a marker beside it, touched once the notice has been seen, tells
// a file already named (not newer than the marker) from one a later hang-up
// left. The kept files themselves are left exactly as they are.
bool report_hangup_save() {
    bool named = false;
    const std::array<KeptFile, kept_file_limit> files = kept_files();
    for (int number = 1; number <= kept_file_limit; ++number) {
        const KeptFile& file = files[std::size_t(number - 1)];
        if (!file.regular || file.seen) continue;
        put_text(stderr, "*** The session ended by a hang-up left its definitions in " +
                             kept_name(number) + "; rename it to vux.key to use them.\n");
        named = true;
    }
    return named;
}

void mark_kept_sessions_seen() {
    const std::array<KeptFile, kept_file_limit> files = kept_files();
    for (int number = 1; number <= kept_file_limit; ++number)
        if (files[std::size_t(number - 1)].regular) mark_seen(kept_name(number));
}

}  // namespace vux
