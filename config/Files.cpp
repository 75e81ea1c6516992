#include "Files.h"

#include "FileDescriptor.h"
#include "SystemReason.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::FILE *OpenRegularFileForReading(const char *path)
{
    net::FileDescriptor fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid())
        return nullptr;
    struct stat status
    { };
    if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        return nullptr;
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
    std::FILE *file = ::fdopen(fd.Get(), "rb");
    if (file)
        fd.Release();
    return file;
}

namespace {

// Symbolic links followed from the file's name before the chain counts as a loop, as the system
// itself counts them.
constexpr int MaxLinks = 40;

bool Fail(std::string *reason, int error)
{
    if (reason)
        *reason = SystemReason(error);
    return false;
}

// The folder part of path, with its slash; empty for a name in the working directory.
std::string FolderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows path through symbolic links to the file that gets the content: path itself when it is
// no link, else the end of the chain, which need not exist yet. status receives that file's
// status, or st_mode 0 when there is none. False with errno set when the chain cannot be followed.
bool FollowLinks(std::string &path, struct stat &status)
{
    for (int links = 0;; ++links) {
        if (::lstat(path.c_str(), &status) != 0) {
            if (errno != ENOENT)
                return false;
            status = {};
            return true;
        }
        if (!S_ISLNK(status.st_mode))
            return true;
        if (links == MaxLinks) {
            errno = ELOOP;
            return false;
        }
        std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0)
            return false;
        if (static_cast<std::size_t>(length) == target.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        target.resize(static_cast<std::size_t>(length));
        // A relative target is read from the link's own folder.
        path = target.front() == '/' ? target : FolderOf(path) + target;
    }
}

// Writes the content through file, flushes it to the disk and closes the file; 0, or the
// system's reason.
int WriteFlushAndClose(net::FileDescriptor &file, const std::uint8_t *data, std::size_t size)
{
    int error = 0;
    if (net::WriteAll(file.Get(), data, size, error) != size)
        return error;
    if (::fsync(file.Get()) != 0 || !file.Close())
        return errno;
    return 0;
}

// Writes the content over the file that file has open for writing: cut to nothing, written,
// flushed to the disk, closed.
bool SaveInPlace(net::FileDescriptor &file, const std::uint8_t *data, std::size_t size,
                 std::string *reason)
{
    const int error
        = ::ftruncate(file.Get(), 0) != 0 ? errno : WriteFlushAndClose(file, data, size);
    return error == 0 || Fail(reason, error);
}

} // namespace

bool SaveWholeFile(const std::string &name, const std::uint8_t *data, std::size_t size,
                   std::string *reason)
{
    // Through a symbolic link the file it points to gets the content; the link stays a link.
    std::string path = name;
    struct stat old = {};
    if (!FollowLinks(path, old))
        return Fail(reason, errno);
    // A folder, a named pipe or a device is not the operator's file: it is neither written nor
    // replaced, with the reason the system gives when such a file is to be cut.
    if (old.st_mode != 0 && !S_ISREG(old.st_mode))
        return Fail(reason, S_ISDIR(old.st_mode) ? EISDIR : EINVAL);

    // An old file is replaced only when it could be written itself: one without write permission
    // stays as it is, and the system's reason for that is the save's reason.
    net::FileDescriptor existing(
        ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!existing.Valid() && errno != ENOENT)
        return Fail(reason, errno);
    if (existing.Valid() && (::fstat(existing.Get(), &old) != 0 || !S_ISREG(old.st_mode)))
        return Fail(reason, EINVAL);

    // The new content goes to a temporary file beside the old one, which takes the old one's
    // place only once it is whole, so that a failure half-way leaves the old file intact.
    std::string temporary = path + ".XXXXXX";
    net::FileDescriptor fresh(::mkstemp(temporary.data()));
    if (!fresh.Valid()) {
        // No new file can be made in the folder: the old file, writable, is written where it is.
        if (!existing.Valid())
            return Fail(reason, errno);
        return SaveInPlace(existing, data, size, reason);
    }

    // A file made by mkstemp is private and its maker's. The new file takes the place of the old
    // one, so it takes the old one's permissions, owner and group; without an old file it gets
    // the permissions of a newly created file.
    if (existing.Valid()) {
        struct stat made = {};
        const bool sameOwner = ::fstat(fresh.Get(), &made) == 0 && made.st_uid == old.st_uid
                               && made.st_gid == old.st_gid;
        if (!sameOwner && ::fchown(fresh.Get(), old.st_uid, old.st_gid) != 0) {
            // The old file would pass to another owner: it is written where it is instead.
            fresh.Close();
            ::unlink(temporary.c_str());
            return SaveInPlace(existing, data, size, reason);
        }
        // After fchown, which may clear the set-user and set-group bits.
        ::fchmod(fresh.Get(), old.st_mode & 07777);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fresh.Get(), 0666 & ~mask);
    }

    int error = WriteFlushAndClose(fresh, data, size);
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return Fail(reason, error);
    }
    return true;
}
