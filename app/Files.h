// Opening the program's data files for reading.
#pragma once

#include <cstdio>

// Opens path for reading in binary mode, but only when it is a regular file: a named pipe would
// wait for a writer forever and a device may never end, so both count as missing. Never blocks;
// nullptr when the file cannot be opened or is not a regular file.
std::FILE *OpenRegularFileForReading(const char *path);
