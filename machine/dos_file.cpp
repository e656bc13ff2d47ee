#include "machine/dos_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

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

// A name beside `target` that nothing else uses, created empty with ordinary
// attributes (0666 less the umask).
int create_temporary(const std::string& target, std::string* path) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
    constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        std::string candidate = target + ".new.";
        std::uint64_t bits = seed >> 16;
        for (int i = 0; i < 6; ++i, bits /= 36) candidate += letters[bits % 36];
        const int descriptor = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0 || errno != EEXIST) {
            *path = candidate;
            return descriptor;
        }
    }
    errno = EEXIST;
    return -1;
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
    if (exists) {
        if (DosError refused = refuse_non_file(status); refused != DosError::none) return refused;
        // The read-only attribute: no write permission for anyone. Checked on
        // the mode itself, since the superuser's open would not be refused.
        if ((status.st_mode & 0222) == 0) return DosError::access_denied;
        // Opened without truncation: it only asks whether the file may be written.
        const int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) return from_errno(errno, DosError::too_many_open_files);
        const DosError locked = probe_lock(probe, LOCK_EX);
        ::close(probe);
        if (locked != DosError::none) return locked;
    }

    std::string temporary;
    const int descriptor = create_temporary(target, &temporary);
    if (descriptor < 0) {
        const int error = errno;
        if (error == ENOENT) return DosError::path_not_found;
        if (error == ENOSPC || error == EDQUOT) return DosError::directory_full;
        return from_errno(error, DosError::too_many_open_files);
    }
    if (exists) {
        // The new file keeps the old one's attributes; giving it the old owner
        // only succeeds for the superuser and is not needed otherwise.
        ::fchmod(descriptor, status.st_mode & 07777);
        [[maybe_unused]] const int owner_kept = ::fchown(descriptor, status.st_uid, status.st_gid);
    }
    file->descriptor = descriptor;
    file->writing = true;
    file->temporary_path = temporary;
    file->target_path = target;
    return DosError::none;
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
    if (::fsync(file.descriptor) != 0 && errno != EINVAL) result = from_errno(errno, DosError::access_denied);
    const int descriptor = file.descriptor;
    file.descriptor = -1;
    if (::close(descriptor) != 0 && errno != EINTR && result == DosError::none) {
        result = from_errno(errno, DosError::access_denied);
    }
    if (result == DosError::none && ::rename(file.temporary_path.c_str(), file.target_path.c_str()) != 0) {
        result = from_errno(errno, DosError::access_denied);
    }
    if (result != DosError::none) {
        dos_abandon_file(file);
        return result;
    }
    sync_directory(file.target_path);
    file = DosFile{};
    if (machine.on_file_saved) machine.on_file_saved(machine);
    return DosError::none;
}

void dos_abandon_file(DosFile& file) {
    close_quietly(file.descriptor);
    if (file.writing && !file.temporary_path.empty()) ::unlink(file.temporary_path.c_str());
    file = DosFile{};
}

}  // namespace karomix::machine
