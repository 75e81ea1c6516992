// SplitCommandList on any file content. The items are compared with a plain reading of the
// rules: the content with carriage returns dropped and cut at 0x1A, read with fgets and a 49-byte
// buffer, the last line feed of each read removed, each item a C string.

#include "CommandList.h"
#include "FuzzInput.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t ItemLength = 48;

// What the program reads in text mode: no carriage returns, nothing from a 0x1A byte on.
std::string TextMode(const std::string &bytes)
{
    std::string text;
    for (const char c : bytes) {
        if (c == '\x1A')
            break;
        if (c != '\r')
            text += c;
    }
    return text;
}

std::vector<std::string> ReadWithFgets(const std::string &text)
{
    std::vector<std::string> items;
    if (text.empty())
        return items;
    std::string copy = text;
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(
        fmemopen(copy.data(), copy.size(), "r"), &std::fclose);
    FUZZ_CHECK(file != nullptr);
    char line[ItemLength + 1];
    for (;;) {
        const long before = std::ftell(file.get());
        if (!std::fgets(line, sizeof line, file.get()))
            break;
        FUZZ_CHECK(std::ftell(file.get()) > before);
        if (char *feed = std::strrchr(line, '\n'))
            *feed = 0;
        items.emplace_back(line);
    }
    return items;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const std::vector<std::string> items = SplitCommandList(bytes);

    for (const std::string &item : items) {
        FUZZ_CHECK(item.size() <= ItemLength);
        FUZZ_CHECK(item.find_first_of(std::string("\n\r\x1A\0", 4)) == std::string::npos);
    }

    const std::string text = TextMode(bytes);
    if (text.find('\0') == std::string::npos) {
        // Re-joined, a line feed after every item shorter than 48 characters (it ended a line),
        // the items give back the text, with one more line feed when its last line had none.
        std::string joined;
        for (const std::string &item : items) {
            joined += item;
            if (item.size() < ItemLength)
                joined += '\n';
        }
        FUZZ_CHECK(joined == text || joined == text + '\n');
        FUZZ_CHECK(joined == text || (!text.empty() && text.back() != '\n'));
    }

    FUZZ_CHECK(items == ReadWithFgets(text));
    return 0;
}
