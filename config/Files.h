// The program's data files in the working directory: opened for reading only when they are
// regular files, and saved whole, so that a save that fails half-way leaves the old file intact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Opens path for reading in binary mode, but only when it is a regular file: a named pipe would
// wait for a writer forever and a device may never end, so both count as missing. Never blocks;
// nullptr when the file cannot be opened or is not a regular file.
std::FILE *OpenRegularFileForReading(const char *path);

// Makes the size bytes at data the whole content of the file at path. The new content goes to a
// temporary file in the same folder, which replaces the old file only once it is whole and then
// keeps the old file's permissions, owner and group; a new file gets the permissions that the
// process's mask leaves. Where no temporary file can be made, or the old file would change its
// owner, the old file is written in place. A symbolic link stays: the file it points to gets the
// content. An old file that cannot be written, or one that is not a regular file (a folder, a
// named pipe, a device), is left alone and the save fails. On failure reason (when given)
// receives the system's reason (SystemReason, UTF-8), and the old file stays as it was unless
// writing in place failed half-way.
bool SaveWholeFile(const std::string &path, const std::uint8_t *data, std::size_t size,
                   std::string *reason);
