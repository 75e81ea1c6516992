// A fresh folder of the test's own as the working directory, for the files that the program keeps
// there; the old working directory again and the folder removed afterwards.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

class ScratchFolder
{
public:
    ScratchFolder()
        : m_previous(std::filesystem::current_path())
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ulmido-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::system_category(), "mkdtemp");
        m_path = pattern;
        std::filesystem::current_path(m_path);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }

    // The whole content of a file, or of none: empty.
    static std::string Read(const std::string &path)
    {
        std::string bytes;
        if (std::FILE *file = std::fopen(path.c_str(), "rb")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
                bytes.append(buffer, n);
            std::fclose(file);
        }
        return bytes;
    }
    // True when path now holds exactly bytes.
    static bool Write(const std::string &path, const std::string &bytes)
    {
        std::FILE *file = std::fopen(path.c_str(), "wb");
        if (file == nullptr)
            return false;
        const bool whole = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        return std::fclose(file) == 0 && whole;
    }

private:
    std::filesystem::path m_previous;
    std::string m_path;
};
