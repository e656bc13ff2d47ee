#include "machine/dos_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "machine/machine.h"

namespace karomix::machine {

namespace {

// The host's failures as DOS reports them:
//
// | errno                     | DOS class                                      |
// |---------------------------|------------------------------------------------|
// | ENOENT                    | file not found; path not found when the        |
// |                           | directory part is missing (or removed)         |
// | ENOTDIR                   | path not found                                 |
// | EACCES, EPERM, EISDIR     | access denied                                  |
// | EWOULDBLOCK (flock), ETXTBSY, EBUSY | sharing violation                    |
// | EMFILE, ENFILE            | too many open files                            |
// | ENOSPC, EDQUOT, EFBIG     | disk full (creating: directory full)           |
// | EROFS                     | critical: write-protected                      |
// | ENOMEDIUM                 | critical: drive not ready                      |
// | EMEDIUMTYPE               | critical: unknown media                        |
// | ENXIO, ENODEV             | critical: unknown unit                         |
// | EIO                       | critical: general failure                      |
// | anything else             | the service's own default (`otherwise`)        |
//
// Opening also refuses what DOS could not open as a file: a directory or any
// other non-regular file (access denied). Locks are the host's advisory flock:
// a file that another process holds locked cannot be opened (sharing violation).
// The probe takes the lock and drops it at once, so the system itself never
// keeps anyone else out (compatibility mode).
DosError from_errno(int error, DosError otherwise) {
    switch (error) {
        case ENOENT: return DosError::file_not_found;
        case ENOTDIR: return DosError::path_not_found;
        case EACCES:
        case EPERM:
        case EISDIR: return DosError::access_denied;
        case EWOULDBLOCK:
        case ETXTBSY:
        case EBUSY: return DosError::sharing_violation;
        case EMFILE:
        case ENFILE: return DosError::too_many_open_files;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return DosError::disk_full;
        case EROFS: return DosError::write_protected;
        case ENOMEDIUM: return DosError::drive_not_ready;
        case EMEDIUMTYPE: return DosError::unknown_media;
        case ENXIO:
        case ENODEV: return DosError::unknown_unit;
        case EIO: return DosError::general_failure;
        default: return otherwise;
    }
}

std::string directory_of(const std::string& name) {
    const auto slash = name.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return name.substr(0, slash);
}

// ENOENT from an open: is it the file or a directory on its way that is missing?
// A current directory that has been removed still exists with no links left.
DosError missing_file_or_path(const std::string& name) {
    struct stat directory {};
    if (::stat(directory_of(name).c_str(), &directory) != 0 || !S_ISDIR(directory.st_mode) ||
        directory.st_nlink == 0) {
        return DosError::path_not_found;
    }
    return DosError::file_not_found;
}

// Another process's advisory lock, found by taking one and letting it go.
DosError probe_lock(int descriptor, int kind) {
    if (::flock(descriptor, kind | LOCK_NB) != 0) {
        // A file system without locks has none to violate.
        return errno == EWOULDBLOCK ? DosError::sharing_violation : DosError::none;
    }
    ::flock(descriptor, LOCK_UN);
    return DosError::none;
}

DosError refuse_non_file(const struct stat& status) {
    return S_ISREG(status.st_mode) ? DosError::none : DosError::access_denied;
}

// Temporary files are named "<file>.new." and six of these letters.
constexpr std::string_view temporary_infix = ".new.";
constexpr std::string_view temporary_letters = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t temporary_suffix_length = 6;

// A name beside `target` that nothing else uses, created empty with ordinary
// attributes (0666 less the umask).
int create_temporary(const std::string& target, std::string* path) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        std::string candidate = target + std::string(temporary_infix);
        std::uint64_t bits = seed >> 16;
        for (std::size_t i = 0; i < temporary_suffix_length; ++i, bits /= temporary_letters.size()) {
            candidate += temporary_letters[bits % temporary_letters.size()];
        }
        const int descriptor = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0 || errno != EEXIST) {
            *path = candidate;
            return descriptor;
        }
    }
    errno = EEXIST;
    return -1;
}

bool is_temporary_of(std::string_view entry, std::string_view base) {
    if (entry.size() != base.size() + temporary_infix.size() + temporary_suffix_length) return false;
    if (entry.substr(0, base.size()) != base || entry.substr(base.size(), temporary_infix.size()) != temporary_infix) {
        return false;
    }
    const std::string_view suffix = entry.substr(base.size() + temporary_infix.size());
    return suffix.find_first_not_of(temporary_letters) == std::string_view::npos;
}

// Every save of `target` holds its lock from before its temporary file is
// made until after it is renamed, so with the lock held any temporary file of
// `target` was left by a process that ended inside its save.
void remove_stale_temporaries(const std::string& target) {
    const auto slash = target.find_last_of('/');
    const std::string_view base = slash == std::string::npos ? std::string_view(target)
                                                             : std::string_view(target).substr(slash + 1);
    DIR* directory = ::opendir(directory_of(target).c_str());
    if (directory == nullptr) return;  // an unreadable folder: the leftovers stay, harmless
    while (const dirent* entry = ::readdir(directory)) {
        if (!is_temporary_of(entry->d_name, base)) continue;
        struct stat status {};
        if (::fstatat(::dirfd(directory), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(status.st_mode)) ::unlinkat(::dirfd(directory), entry->d_name, 0);
    }
    ::closedir(directory);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens the existing `target` for writing, without truncation, and takes its
// exclusive lock. `*status` is the file's status.
DosError open_and_lock_existing(const std::string& target, int* existing, struct stat* status) {
    // A save that ends meanwhile puts a new file in place of the one opened,
    // whose lock then guards nothing: open the name again.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (DosError refused = refuse_non_file(*status); refused != DosError::none) return refused;
        // The read-only attribute: no write permission for anyone. Checked on
        // the mode itself, since the superuser's open would not be refused.
        if ((status->st_mode & 0222) == 0) return DosError::access_denied;
        const int descriptor = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0) return from_errno(errno, DosError::too_many_open_files);
        // A file system without locks has no other writer to keep out.
        if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::close(descriptor);
            return DosError::sharing_violation;
        }
        struct stat opened {};
        struct stat named {};
        if (::fstat(descriptor, &opened) == 0 && ::stat(target.c_str(), &named) == 0 && same_file(opened, named)) {
            *existing = descriptor;
            *status = opened;
            return DosError::none;
        }
        ::close(descriptor);
        if (::stat(target.c_str(), status) != 0) return from_errno(errno, DosError::too_many_open_files);
    }
    return DosError::sharing_violation;
}

// Takes room for a file's growth; -1 and errno when it cannot. Emscripten's C
// library has only the POSIX form, which reports its error as its result.
int reserve_room(int descriptor, off_t from, off_t length) {
#ifdef __EMSCRIPTEN__
    const int error = ::posix_fallocate(descriptor, from, length);
    if (error != 0) errno = error;
    return error == 0 ? 0 : -1;
#else
    return ::fallocate(descriptor, 0, from, length);
#endif
}

// The new content over the old in the existing file itself. The room is taken
// first, so that a full disk fails before a byte of the old content is lost.
DosError rewrite_in_place(DosFile& file) {
    const std::vector<std::uint8_t>& content = file.content;
    struct stat status {};
    if (::fstat(file.existing, &status) != 0) return from_errno(errno, DosError::access_denied);
    const auto length = static_cast<off_t>(content.size());
    if (length > status.st_size && reserve_room(file.existing, status.st_size, length - status.st_size) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        return from_errno(errno, DosError::disk_full);
    }
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::pwrite(file.existing, content.data() + done, content.size() - done,
                                   static_cast<off_t>(done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return DosError::disk_full;
        if (errno == EINTR) continue;
        return from_errno(errno, DosError::access_denied);
    }
    if (::ftruncate(file.existing, length) != 0) return from_errno(errno, DosError::access_denied);
    if (::fsync(file.existing) != 0 && errno != EINVAL) return from_errno(errno, DosError::access_denied);
    return DosError::none;
}

void close_quietly(int descriptor) {
    if (descriptor >= 0) ::close(descriptor);
}

void sync_directory(const std::string& path) {
    const int directory = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return;
    // The rename is done either way; this only hurries it to the disk.
    ::fsync(directory);
    ::close(directory);
}

}  // namespace

DosError dos_open_file(Machine& machine, const std::string& name, DosFile* file) {
    machine.spend(Cost::dos_call);
    *file = DosFile{};
    // Non-blocking so that a FIFO in the file's place cannot hang the open.
    const int descriptor = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        const int error = errno;
        if (error == ENOENT) return missing_file_or_path(name);
        return from_errno(error, DosError::file_not_found);
    }
    struct stat status {};
    DosError result = ::fstat(descriptor, &status) == 0 ? refuse_non_file(status) : from_errno(errno, DosError::access_denied);
    if (result == DosError::none) result = probe_lock(descriptor, LOCK_SH);
    if (result == DosError::none && ::fcntl(descriptor, F_SETFL, 0) != 0) {
        result = from_errno(errno, DosError::access_denied);
    }
    if (result != DosError::none) {
        ::close(descriptor);
        return result;
    }
    file->descriptor = descriptor;
    return DosError::none;
}

DosError dos_create_file(Machine& machine, const std::string& name, DosFile* file) {
    machine.spend(Cost::dos_call);
    *file = DosFile{};
    std::string target = name;
    struct stat link {};
    if (::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // Writing through a link rewrites the file it names, not the link.
        if (char* resolved = ::realpath(name.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }

    struct stat status {};
    const bool exists = ::stat(target.c_str(), &status) == 0;
    if (!exists && errno != ENOENT) return from_errno(errno, DosError::too_many_open_files);
    int existing = -1;
    if (exists) {
        if (DosError refused = open_and_lock_existing(target, &existing, &status); refused != DosError::none) {
            return refused;
        }
        remove_stale_temporaries(target);
    }

    std::string temporary;
    const int descriptor = create_temporary(target, &temporary);
    if (descriptor < 0 && existing < 0) {
        const int error = errno;
        if (error == ENOENT) return DosError::path_not_found;
        if (error == ENOSPC || error == EDQUOT) return DosError::directory_full;
        return from_errno(error, DosError::too_many_open_files);
    }
    if (descriptor >= 0 && exists) {
        // The new file keeps the old one's attributes; giving it the old owner
        // only succeeds for the superuser and is not needed otherwise.
        ::fchmod(descriptor, status.st_mode & 07777);
        [[maybe_unused]] const int owner_kept = ::fchown(descriptor, status.st_uid, status.st_gid);
    }
    // No temporary file (a folder that may not be written, no free entry): the
    // existing file is rewritten in place at close.
    file->descriptor = descriptor;
    file->writing = true;
    file->temporary_path = descriptor >= 0 ? temporary : std::string();
    file->target_path = target;
    file->existing = existing;
    return DosError::none;
}

bool dos_read_replaced(const DosFile& file, std::vector<std::uint8_t>* content, std::size_t limit) {
    content->clear();
    if (file.existing < 0) return false;
    // The locked descriptor may be write-only: the same file opened again.
    const int descriptor = ::open(file.target_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return false;
    struct stat opened {};
    struct stat locked {};
    bool same = ::fstat(descriptor, &opened) == 0 && ::fstat(file.existing, &locked) == 0 &&
                same_file(opened, locked) && S_ISREG(opened.st_mode);
    std::uint8_t block[4096];
    while (same && content->size() < limit) {
        const ssize_t n = ::read(descriptor, block, std::min(sizeof block, limit - content->size()));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            same = false;
            break;
        }
        content->insert(content->end(), block, block + n);
    }
    ::close(descriptor);
    return same;
}

DosError dos_read_file(Machine& machine, DosFile& file, std::uint8_t* bytes, std::size_t count, std::size_t* done) {
    machine.spend(Cost::dos_call);
    *done = 0;
    for (;;) {
        const ssize_t n = ::read(file.descriptor, bytes, count);
        if (n >= 0) {
            *done = static_cast<std::size_t>(n);
            return DosError::none;
        }
        if (errno != EINTR) return from_errno(errno, DosError::access_denied);
    }
}

DosError dos_write_file(Machine& machine, DosFile& file, const std::uint8_t* bytes, std::size_t count,
                        std::size_t* done) {
    machine.spend(Cost::dos_call);
    *done = 0;
    if (file.writing) file.content.insert(file.content.end(), bytes, bytes + count);
    if (file.descriptor < 0) {
        *done = count;  // rewriting in place: written at close
        return DosError::none;
    }
    while (*done < count) {
        const ssize_t n = ::write(file.descriptor, bytes + *done, count - *done);
        if (n > 0) {
            *done += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return DosError::disk_full;
        if (errno == EINTR) continue;
        return from_errno(errno, DosError::access_denied);
    }
    return DosError::none;
}

DosError dos_close_file(Machine& machine, DosFile& file) {
    machine.spend(Cost::dos_call);
    if (!file.writing) {
        const int descriptor = file.descriptor;
        file = DosFile{};
        // Linux releases the descriptor even when close reports an error.
        if (descriptor >= 0 && ::close(descriptor) != 0 && errno != EINTR) {
            return from_errno(errno, DosError::access_denied);
        }
        return DosError::none;
    }

    // On the disk first, then in place of the old file: at every moment the
    // name holds either the old content or the whole new one.
    DosError result = DosError::none;
    bool in_place = file.descriptor < 0;
    if (!in_place) {
        if (::fsync(file.descriptor) != 0 && errno != EINVAL) result = from_errno(errno, DosError::access_denied);
        const int descriptor = file.descriptor;
        file.descriptor = -1;
        if (::close(descriptor) != 0 && errno != EINTR && result == DosError::none) {
            result = from_errno(errno, DosError::access_denied);
        }
        if (result == DosError::none && ::rename(file.temporary_path.c_str(), file.target_path.c_str()) != 0) {
            const int error = errno;
            // A sticky folder lets no one but the file's owner replace it.
            if ((error == EPERM || error == EACCES) && file.existing >= 0) {
                ::unlink(file.temporary_path.c_str());
                file.temporary_path.clear();
                in_place = true;
            } else {
                result = from_errno(error, DosError::access_denied);
            }
        }
    }
    if (in_place) result = rewrite_in_place(file);
    if (result != DosError::none) {
        dos_abandon_file(file);
        return result;
    }
    if (!in_place) sync_directory(file.target_path);
    close_quietly(file.existing);
    file = DosFile{};
    if (machine.on_file_saved) machine.on_file_saved(machine);
    return DosError::none;
}

void dos_abandon_file(DosFile& file) {
    close_quietly(file.descriptor);
    // Gone before the lock is let go, so that the next save finds nothing of it.
    if (file.writing && !file.temporary_path.empty()) ::unlink(file.temporary_path.c_str());
    close_quietly(file.existing);
    file = DosFile{};
}

}  // namespace karomix::machine
