/*
 * Runs net::WriteAll in a child that shares this process's memory (CLONE_VM | CLONE_VFORK). The
 * child fills a WriteJob with the count written and the error, and the caller reads both once the
 * child has ended.
 */
#include "WriterChild.h"

#include "FileDescriptor.h"

#include <cerrno>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>

namespace {

// One write for the child, and what became of it.
struct WriteJob
{
    int fd = -1;
    const std::uint8_t *bytes = nullptr;
    std::size_t size = 0;
    std::size_t written = 0;
    int error = 0;
};

int WriteInChild(void *job)
{
    auto &write = *static_cast<WriteJob *>(job);
    // The child's return value goes unread; its results reach the caller through the shared
    // WriteJob.
    write.written = net::WriteAll(write.fd, write.bytes, write.size, write.error);
    return 0;
}

} // namespace

WriterChild::WriterChild()
    : m_stack(new std::uint8_t[StackSize])
{ }

std::size_t WriterChild::Write(int fd, const std::uint8_t *bytes, std::size_t size, int &error)
{
    WriteJob job;
    job.fd = fd;
    job.bytes = bytes;
    job.size = size;
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    // The child inherits this mask, so with every signal blocked it runs no handler. With
    // CLONE_VFORK the caller resumes only after the child ends, and only then is its own mask
    // restored.
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::uint8_t *const stackTop = m_stack.get() + StackSize;
    const pid_t child = ::clone(WriteInChild, stackTop, CLONE_VM | CLONE_VFORK | SIGCHLD, &job);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // Without a child, the write is made in this thread.
    if (child < 0)
        return net::WriteAll(fd, bytes, size, error);
    int status = 0;
    // __WALL reaps the child whatever signal it reports on exit, retrying after EINTR.
    while (::waitpid(child, &status, __WALL) < 0 && errno == EINTR) { }
    error = job.error;
    return job.written;
}
