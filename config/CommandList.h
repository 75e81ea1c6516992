// The command list file "rozkazy.txt": Windows-1250 text, one command a line, read once at start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern const char CommandListFileName[]; // "rozkazy.txt", in the working directory

// Reading stops at these bounds. A real list has a few dozen commands in a few kilobytes; a file
// that is no list at all (a log, an image, a sparse file of a gigabyte) must not keep the window
// from appearing: 10,000 items and 1 MiB are read and made items in a few milliseconds.
constexpr std::size_t CommandListMostItems = 10000;
constexpr std::size_t CommandListMostBytes = std::size_t(1) << 20;

struct CommandListRead
{
    std::vector<std::string> items;
    // The bytes of the file from where reading stopped at a bound to its end: 0 when the data
    // ended (at the file's end or at a 0x1A byte) within the bounds.
    std::uint64_t bytesLeftOut = 0;
    std::uint64_t fileBytes = 0;
};

// The items of the command list, read as the program always has: carriage returns dropped, a
// 0x1A byte ending the data, each line cut into pieces of at most 48 characters (a line of
// exactly 48 characters before its line feed also yields an empty item), the line feed removed,
// and an item ending at a zero byte. A file that cannot be opened gives no items. The file is
// read as if it ended at the first of the bounds: where the first item past
// CommandListMostItems would begin, or after its first CommandListMostBytes bytes (a line cut
// there gives its piece so far).
CommandListRead ReadCommandList(const std::string &path);

// The same rules over bytes already in memory.
std::vector<std::string> SplitCommandList(const std::string &bytes);

// The item selected at start: the second when there are two or more, the only one, or none (-1).
int InitialCommandIndex(std::size_t itemCount);
