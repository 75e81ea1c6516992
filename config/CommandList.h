// The command list file "rozkazy.txt": Windows-1250 text, one command a line, read once at start.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

extern const char CommandListFileName[]; // "rozkazy.txt", in the working directory

// The items of the command list, read as the program always has: carriage returns dropped, a
// 0x1A byte ending the data, each line cut into pieces of at most 48 characters (a line of
// exactly 48 characters before its line feed also yields an empty item), the line feed removed,
// and an item ending at a zero byte. A file that cannot be opened gives no items.
std::vector<std::string> ReadCommandList(const std::string &path);

// The same rules over bytes already in memory.
std::vector<std::string> SplitCommandList(const std::string &bytes);

// The item selected at start: the second when there are two or more, the only one, or none (-1).
int InitialCommandIndex(std::size_t itemCount);
