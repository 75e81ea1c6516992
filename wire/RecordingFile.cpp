#include "RecordingFile.h"

#include "SystemReason.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Why a file that is there is not one to record to; empty for a regular file. A folder keeps
// the system's own reason.
std::string NotARegularFile(mode_t mode)
{
    if (S_ISREG(mode))
        return std::string();
    if (S_ISDIR(mode))
        return SystemReason(EISDIR);
    if (S_ISFIFO(mode))
        return "to potok nazwany, a nie zwykły plik";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "to urządzenie, a nie zwykły plik";
    if (S_ISSOCK(mode))
        return "to gniazdo, a nie zwykły plik";
    return "to nie jest zwykły plik";
}

// Opens path for writing if it is a regular file, or creates it; -1 with failure set otherwise.
int OpenRegular(const std::string &path, RecordingFailure &failure)
{
    // Looked at before it is opened: opening a device may do something of its own, and a named
    // pipe without a reader would not open at all.
    struct stat status
    { };
    if (::stat(path.c_str(), &status) == 0) {
        const std::string refused = NotARegularFile(status.st_mode);
        if (!refused.empty()) {
            failure = FailureOf(RecordingFailure::Opening, path,
                                S_ISDIR(status.st_mode) ? EISDIR : 0, refused);
            return -1;
        }
    }
    // Never waiting, in case it became something else meanwhile; never emptied before it is
    // locked.
    const int fd
        = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_CREAT, 0666);
    if (fd < 0) {
        failure = FailureOf(RecordingFailure::Opening, path, errno);
        return -1;
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const std::string refused = NotARegularFile(status.st_mode);
        ::close(fd);
        failure = FailureOf(RecordingFailure::Opening, path, 0, refused);
        return -1;
    }
    return fd;
}

} // namespace

RecordingFailure FailureOf(RecordingFailure::Stage stage, const std::string &path, int error,
                           const std::string &reason)
{
    return {stage, path, error, reason.empty() ? SystemReason(error) : reason};
}

int OpenRecordingFile(const std::string &path, RecordingFailure &failure)
{
    const int fd = OpenRegular(path, failure);
    if (fd < 0)
        return -1;
    // The lock first: a file that another recorder holds is left exactly as it is.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            failure = FailureOf(RecordingFailure::Opening, path, 0,
                                "nagrywa do niego już inny program");
        else
            failure = FailureOf(RecordingFailure::Opening, path, error);
        return -1;
    }
    if (::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        failure = FailureOf(RecordingFailure::Opening, path, error);
        return -1;
    }
    return fd;
}

int CreateRecordingFile(const std::string &folder, const std::string &stem, int attempts,
                        std::string &path, RecordingFailure &failure)
{
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        path = folder;
        failure = FailureOf(RecordingFailure::Opening, folder, made.value());
        return -1;
    }
    path.clear();
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const std::string name
            = stem + (attempt == 1 ? std::string() : "-" + std::to_string(attempt)) + ".pcap";
        path = (std::filesystem::path(folder) / name).string();
        // O_EXCL: two programs started in the same second never share a file.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            failure = FailureOf(RecordingFailure::Opening, path, errno);
            return -1;
        }
        // New, so no one holds it yet; held from now on like any recording.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            failure = FailureOf(RecordingFailure::Opening, path, error);
            return -1;
        }
        return fd;
    }
    failure = FailureOf(RecordingFailure::Opening, path, EEXIST);
    return -1;
}
