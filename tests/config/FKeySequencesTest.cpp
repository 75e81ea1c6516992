// The function-key file without a window: a short file read into the table, and saves that keep
// the old file whole when they fail, keep its permissions, owner and links, leave alone what is
// not the operator's file, and run as a user without privileges.
#include "FKeySequences.h"
#include "FKeyRecords.h"
#include "FileSizeLimit.h"
#include "ScratchFolder.h"
#include "SystemReason.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string FileName = "VZL350TEST.DAT";
constexpr int FileSize = FKeyCount * FKeyRecordSize;

// n bytes without a zero byte among them, different from one record to the next.
std::string Pattern(int n)
{
    std::string bytes(static_cast<std::size_t>(n), '\0');
    for (int i = 0; i < n; ++i)
        bytes[static_cast<std::size_t>(i)]
            = static_cast<char>('A' + (i % 26) + (i / FKeyRecordSize) % 6);
    return bytes;
}

// The names in a folder, sorted: every entry but "." and "..", or only those that are no folder.
std::vector<std::string> Names(const std::string &path, bool folders)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(path)) {
        std::error_code ignored;
        if (folders || !entry.is_directory(ignored))
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The files of a folder, links and special files among them; no folders.
std::vector<std::string> FilesIn(const std::string &path)
{
    return Names(path, false);
}

// Every entry of a folder, folders, links and special files included.
std::vector<std::string> EntriesIn(const std::string &path)
{
    return Names(path, true);
}

struct stat StatusOf(const std::string &path)
{
    struct stat status = {};
    if (::lstat(path.c_str(), &status) != 0)
        status.st_mode = 0;
    return status;
}

std::string LinkText(const std::string &path)
{
    char text[4096];
    const ssize_t length = ::readlink(path.c_str(), text, sizeof text);
    return length < 0 ? std::string() : std::string(text, static_cast<std::size_t>(length));
}

using NameList = std::vector<std::string>;

class FKeyFile : public testing::Test
{
protected:
    // The table is the process's; every case starts from an empty one.
    void SetUp() override { std::memset(FKeySeq, 0, sizeof FKeySeq); }

    ScratchFolder dir;
};

TEST_F(FKeyFile, ShortFileLeavesTheRestAsItWas)
{
    for (int k = 0; k < FKeyCount; ++k)
        std::memset(FKeySeq[k], 'a' + k, FKeyRecordSize);
    const std::string before = Records<std::string>();
    ASSERT_TRUE(ScratchFolder::Write(dir.file(FileName), Pattern(100)));
    LoadFKeyFile();
    EXPECT_EQ(Records<std::string>(), Pattern(100) + before.substr(100));
    EXPECT_TRUE(EveryEntryEndsInZero());
    EXPECT_EQ(FKeyText(1), Pattern(100).substr(64) + std::string(28, 'b'));
}

class WriteFailingHalfWay : public FKeyFile, public testing::WithParamInterface<bool>
{ };

// A disk that fills up half-way: the old file stays whole, or there stays none; once there is
// room, the same save replaces the file whole.
TEST_P(WriteFailingHalfWay, KeepsTheOldFile)
{
    const bool oldFile = GetParam();
    const std::string old = Pattern(FileSize);
    if (oldFile) {
        ASSERT_TRUE(ScratchFolder::Write(dir.file(FileName), old));
    }
    for (int k = 0; k < FKeyCount; ++k)
        StoreFKeyText(k, "nowy tekst");

    std::string reason;
    bool saved = true;
    {
        FileSizeLimit limit(100);
        ASSERT_TRUE(limit.isSet());
        saved = SaveFKeyFile(&reason);
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(reason, std::strerror(EFBIG));
    if (oldFile) {
        EXPECT_EQ(ScratchFolder::Read(dir.file(FileName)), old);
        EXPECT_EQ(FilesIn(dir.path()), NameList {FileName});
    } else {
        EXPECT_EQ(FilesIn(dir.path()), NameList {});
    }

    EXPECT_TRUE(SaveFKeyFile(nullptr));
    EXPECT_EQ(ScratchFolder::Read(dir.file(FileName)), Records<std::string>());
    EXPECT_EQ(FilesIn(dir.path()), NameList {FileName});
}

INSTANTIATE_TEST_SUITE_P(FKeyFile, WriteFailingHalfWay, testing::Bool(), [](const auto &row) {
    return std::string(row.param ? "OverAnOldFile" : "WithoutAnOldFile");
});

TEST_F(FKeyFile, RemovedWorkingDirectoryFailsWithAReason)
{
    const std::string gone = dir.file("gone");
    ASSERT_EQ(::mkdir(gone.c_str(), 0700), 0);
    ASSERT_EQ(::chdir(gone.c_str()), 0);
    ASSERT_EQ(::rmdir(gone.c_str()), 0);

    StoreFKeyText(0, "tekst");
    std::string reason;
    EXPECT_FALSE(SaveFKeyFile(&reason));
    // In the operator's words, as the box gives them.
    EXPECT_EQ(reason, "Nie ma takiego pliku ani katalogu");
    EXPECT_EQ(FilesIn(dir.path()), NameList {});
}

TEST_F(FKeyFile, SaveKeepsTheFilesPermissions)
{
    const std::string path = dir.file(FileName);

    // A new file gets the permissions that the process's mask leaves.
    const mode_t mask = ::umask(022);
    const bool created = SaveFKeyFile(nullptr);
    struct stat status = {};
    const int statResult = ::stat(path.c_str(), &status);
    ::umask(mask);
    ASSERT_TRUE(created);
    ASSERT_EQ(statResult, 0);
    EXPECT_EQ(status.st_mode & 07777, mode_t(0644));

    // A replaced file keeps those of the old one.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    StoreFKeyText(0, "nowy");
    ASSERT_TRUE(SaveFKeyFile(nullptr));
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, mode_t(0600));
    EXPECT_EQ(ScratchFolder::Read(path).substr(0, 5), std::string("nowy", 5));
}

// The user that the permission cases run as when the test runs as root, for whom permissions do
// not bite: nobody. A test run by another user runs them as that user.
constexpr uid_t NobodyId = 65534;

TEST_F(FKeyFile, SaveKeepsTheFilesOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user; the unprivileged cases cover "
                        "the rest";
    const std::string path = dir.file(FileName);
    ASSERT_TRUE(ScratchFolder::Write(path, Pattern(FileSize)));
    ASSERT_EQ(::chown(path.c_str(), NobodyId, NobodyId), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

    // Saved by root, the operator's file stays the operator's.
    StoreFKeyText(0, "nowy");
    ASSERT_TRUE(SaveFKeyFile(nullptr));
    const struct stat status = StatusOf(path);
    EXPECT_EQ(status.st_uid, NobodyId);
    EXPECT_EQ(status.st_gid, NobodyId);
    EXPECT_EQ(status.st_mode & 07777, mode_t(0640));
    EXPECT_EQ(ScratchFolder::Read(path), Records<std::string>());
    EXPECT_EQ(FilesIn(dir.path()), NameList {FileName});
}

struct LinkRow
{
    const char *name;
    std::string link; // what VZL350TEST.DAT points to; "@" stands for the folder
    std::string second; // cel/posrednik points to this, when not empty
    std::string file; // the file that gets the content
    bool exists;
};

void PrintTo(const LinkRow &row, std::ostream *out)
{
    *out << row.name;
}

class SaveThroughASymbolicLink : public FKeyFile, public testing::WithParamInterface<LinkRow>
{ };

TEST_P(SaveThroughASymbolicLink, TheLinkStaysAndItsFileGetsTheContent)
{
    const LinkRow &row = GetParam();
    ASSERT_EQ(::mkdir(dir.file("cel").c_str(), 0755), 0);
    std::string target = row.link;
    if (target.front() == '@')
        target = dir.path() + target.substr(1);
    ASSERT_EQ(::symlink(target.c_str(), dir.file(FileName).c_str()), 0);
    if (!row.second.empty()) {
        ASSERT_EQ(::symlink(row.second.c_str(), dir.file("cel/posrednik").c_str()), 0);
    }
    const std::string old = Pattern(FileSize);
    if (row.exists) {
        ASSERT_TRUE(ScratchFolder::Write(dir.file(row.file), old));
        ASSERT_EQ(::chmod(dir.file(row.file).c_str(), 0640), 0);
    }
    const std::vector<std::string> entries = EntriesIn(dir.path());
    const std::vector<std::string> inCel = EntriesIn(dir.file("cel"));

    const mode_t mask = ::umask(022);
    StoreFKeyText(0, "nowy");
    std::string reason;
    const bool saved = SaveFKeyFile(&reason);
    ::umask(mask);
    ASSERT_TRUE(saved) << reason;

    // The links stay links, pointing where they did; the file at the end of them has the content.
    EXPECT_TRUE(S_ISLNK(StatusOf(dir.file(FileName)).st_mode));
    EXPECT_EQ(LinkText(dir.file(FileName)), target);
    if (!row.second.empty()) {
        EXPECT_EQ(LinkText(dir.file("cel/posrednik")), row.second);
    }
    const struct stat status = StatusOf(dir.file(row.file));
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, mode_t(row.exists ? 0640 : 0644));
    EXPECT_EQ(ScratchFolder::Read(dir.file(row.file)), Records<std::string>());
    // Nothing else: no temporary file left beside the link or beside the file.
    EXPECT_EQ(EntriesIn(dir.path()), entries);
    std::vector<std::string> expectedInCel = inCel;
    if (!row.exists) {
        expectedInCel.push_back(std::filesystem::path(row.file).filename().string());
        std::sort(expectedInCel.begin(), expectedInCel.end());
    }
    EXPECT_EQ(EntriesIn(dir.file("cel")), expectedInCel);
}

INSTANTIATE_TEST_SUITE_P(
    FKeyFile, SaveThroughASymbolicLink,
    testing::Values(LinkRow {"LinkBesideItsFile", "dane.dat", "", "dane.dat", true},
                    LinkRow {"LinkIntoASubfolder", "cel/dane.dat", "", "cel/dane.dat", true},
                    LinkRow {"AbsoluteLink", "@/cel/dane.dat", "", "cel/dane.dat", true},
                    LinkRow {"LinkToALinkReadFromItsOwnFolder", "cel/posrednik", "dane.dat",
                             "cel/dane.dat", true},
                    LinkRow {"LinkToAFileNotYetThere", "cel/nowy.dat", "", "cel/nowy.dat", false}),
    [](const auto &row) { return std::string(row.param.name); });

struct NotTheOperatorsRow
{
    const char *name;
    std::string reason;
};

void PrintTo(const NotTheOperatorsRow &row, std::ostream *out)
{
    *out << row.name;
}

class NotTheOperatorsFile : public FKeyFile, public testing::WithParamInterface<NotTheOperatorsRow>
{ };

// A name that does not lead to a regular file is not the operator's file: the save fails with a
// reason and leaves the name as it was.
TEST_P(NotTheOperatorsFile, IsLeftAlone)
{
    const std::string kind = GetParam().name;
    const std::string path = dir.file(FileName);
    if (kind == "LinkToItself") {
        ASSERT_EQ(::symlink(FileName.c_str(), path.c_str()), 0);
    } else if (kind == "NamedPipe") {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
        ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0);
    }
    const struct stat before = StatusOf(path);

    StoreFKeyText(0, "nowy");
    std::string given;
    EXPECT_FALSE(SaveFKeyFile(&given));
    EXPECT_EQ(given, GetParam().reason);
    const struct stat after = StatusOf(path);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(EntriesIn(dir.path()), NameList {FileName});
    EXPECT_TRUE(S_ISCHR(StatusOf("/dev/null").st_mode));
}

INSTANTIATE_TEST_SUITE_P(FKeyFile, NotTheOperatorsFile,
                         testing::Values(NotTheOperatorsRow {"LinkToItself", SystemReason(ELOOP)},
                                         NotTheOperatorsRow {"NamedPipe", "Nieprawidłowy argument"},
                                         NotTheOperatorsRow {"LinkToADevice",
                                                             "Nieprawidłowy argument"}),
                         [](const auto &row) { return std::string(row.param.name); });

// The test's program started with this option and a folder saves there as SaveInFolder does.
constexpr char ChildOption[] = "--save-in";
constexpr char ChildText[] = "nowy tekst";

// The child's side, as the program runs from start to "Koniec" in folder: the table read from
// the file there, entry 0 changed to ChildText, the table saved. Writes the save's reason to
// standard output; the exit status is 0 when it saved, 1 when it did not.
int SaveInFolder(const char *folder)
{
    if (::chdir(folder) != 0) {
        std::perror(folder);
        return 3;
    }
    LoadFKeyFile();
    StoreFKeyText(0, ChildText);
    std::string reason;
    const bool saved = SaveFKeyFile(&reason);
    std::fwrite(reason.data(), 1, reason.size(), stdout);
    return saved ? 0 : 1;
}

// Runs SaveInFolder in a process of the unprivileged user: this test's own program, copied to a
// folder that user can reach, started through setpriv as nobody when the test runs as root.
class UnprivilegedSave
{
public:
    explicit UnprivilegedSave(const std::string &scratch)
        : m_asRoot(::geteuid() == 0)
        , m_program(scratch + "/save")
    {
        std::error_code error;
        std::filesystem::copy_file("/proc/self/exe", m_program, error);
        if (!error)
            std::filesystem::permissions(m_program, std::filesystem::perms(0755), error);
        if (error) {
            m_whyNot = "the test program cannot be copied to " + scratch + ": " + error.message();
            return;
        }
        // A run in a folder that does not exist fails at once: it shows whether the user can start
        // the program at all.
        std::string output;
        const int status = run("/nonexistent", output);
        if (status != 3)
            m_whyNot = "cannot run a process as user " + std::to_string(userId())
                       + (m_asRoot ? " through setpriv" : "") + " (exit status "
                       + std::to_string(status) + "): " + output;
    }

    bool asRoot() const { return m_asRoot; }
    uid_t userId() const { return m_asRoot ? NobodyId : ::geteuid(); }
    gid_t groupId() const { return m_asRoot ? NobodyId : ::getegid(); }
    // Empty when the user's processes can be run; otherwise why not.
    const std::string &whyNot() const { return m_whyNot; }

    // The exit status of SaveInFolder in folder (-1 when it did not end normally); its standard
    // output, and its standard error after it, in output.
    int run(const std::string &folder, std::string &output) const
    {
        std::string command;
        if (m_asRoot)
            command = "setpriv --reuid=" + std::to_string(NobodyId)
                      + " --regid=" + std::to_string(NobodyId) + " --clear-groups ";
        command += "'" + m_program + "' " + ChildOption + " '" + folder + "' 2>&1";
        output.clear();
        std::FILE *child = ::popen(command.c_str(), "r");
        if (child == nullptr)
            return -1;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, child)) > 0;)
            output.append(buffer, n);
        const int status = ::pclose(child);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    bool m_asRoot;
    std::string m_program;
    std::string m_whyNot;
};

struct UnprivilegedRow
{
    const char *name;
    bool link; // VZL350TEST.DAT a link to cel/dane.dat, else the file itself
    bool folderOpen; // the user may make files in the file's folder
    std::string owner; // "user", "other" (root), or "" for no file
    mode_t mode;
    bool saved;
};

void PrintTo(const UnprivilegedRow &row, std::ostream *out)
{
    *out << row.name;
}

class SaveAsAnUnprivilegedUser : public FKeyFile,
                                 public testing::WithParamInterface<UnprivilegedRow>
{ };

// Permissions bite only for a user without privileges: each case saves as such a user, in a
// process of its own.
TEST_P(SaveAsAnUnprivilegedUser, WritesInPlaceOrNotAtAll)
{
    const UnprivilegedRow &row = GetParam();
    // A folder made by mkdtemp is private; the user must reach into it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const UnprivilegedSave user(dir.path());
    if (!user.whyNot().empty())
        GTEST_SKIP() << user.whyNot();
    if (row.owner == "other" && !user.asRoot())
        GTEST_SKIP() << "a file of another user can only be made by root";

    // The working folder, and the folder that holds the file: the same one unless through a link.
    const std::string work = dir.file("praca");
    const std::string folder = row.link ? work + "/cel" : work;
    const std::string file = folder + "/" + (row.link ? std::string("dane.dat") : FileName);
    std::filesystem::create_directories(folder);
    if (row.link) {
        ASSERT_EQ(::symlink("cel/dane.dat", (work + "/" + FileName).c_str()), 0);
    }
    const std::string old = Pattern(FileSize);
    if (!row.owner.empty()) {
        ASSERT_TRUE(ScratchFolder::Write(file, old));
        if (row.owner == "user" && user.asRoot()) {
            ASSERT_EQ(::chown(file.c_str(), user.userId(), user.groupId()), 0);
        }
        ASSERT_EQ(::chmod(file.c_str(), row.mode), 0);
    }
    // Folders of the user's own, closed ones of root; closed for a user without privileges (the
    // test itself) by taking away their write permission.
    for (const std::string &place : {work, folder}) {
        const bool open = place == folder ? row.folderOpen : true;
        if (user.asRoot() && open) {
            ASSERT_EQ(::chown(place.c_str(), user.userId(), user.groupId()), 0);
        }
        ASSERT_EQ(::chmod(place.c_str(), open ? 0755 : 0555), 0);
    }
    const struct stat before = StatusOf(file);
    const std::vector<std::string> entries = EntriesIn(folder);

    std::string reason;
    const int status = user.run(work, reason);
    // Write permission back, so that the test's folder can be removed.
    for (const std::string &place : {work, folder})
        ::chmod(place.c_str(), 0755);
    ASSERT_TRUE(status == 0 || status == 1) << "exit status " << status << ": " << reason;

    // Saved without a reason; else with the system's reason.
    EXPECT_EQ(status == 0, row.saved);
    EXPECT_EQ(reason, row.saved ? std::string() : std::string("Brak dostępu"));
    if (row.link) {
        EXPECT_TRUE(S_ISLNK(StatusOf(work + "/" + FileName).st_mode));
        EXPECT_EQ(LinkText(work + "/" + FileName), "cel/dane.dat");
    }
    if (row.owner.empty()) {
        EXPECT_EQ(EntriesIn(folder), NameList {});
        return;
    }
    // The same file as before, with its owner and permissions: written in place or not at all.
    const struct stat after = StatusOf(file);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    const std::string expected
        = std::string(ChildText, sizeof ChildText) + old.substr(sizeof ChildText);
    EXPECT_EQ(ScratchFolder::Read(file), row.saved ? expected : old);
    EXPECT_EQ(EntriesIn(folder), entries);
}

INSTANTIATE_TEST_SUITE_P(
    FKeyFile, SaveAsAnUnprivilegedUser,
    testing::Values(UnprivilegedRow {"ClosedFolderOwnWritableFileWrittenInPlace", false, false,
                                     "user", 0644, true},
                    UnprivilegedRow {"ClosedFolderAnothersFileWritableByAllWrittenInPlace", false,
                                     false, "other", 0666, true},
                    UnprivilegedRow {"ClosedFolderNoFileNoneCanBeMade", false, false, "", 0, false},
                    UnprivilegedRow {"OwnFileWithoutWritePermissionNotReplaced", false, true,
                                     "user", 0444, false},
                    UnprivilegedRow {"AnothersFileWithoutWritePermissionNotReplaced", false, true,
                                     "other", 0644, false},
                    UnprivilegedRow {"AnothersFileWritableByAllWrittenStaysAnothers", false, true,
                                     "other", 0666, true},
                    UnprivilegedRow {"LinkIntoAClosedFolderTheFileWrittenInPlace", true, false,
                                     "user", 0644, true},
                    UnprivilegedRow {"LinkToAFileWithoutWritePermissionNeitherReplaced", true, true,
                                     "user", 0444, false}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace

// The test's program is also the child of the unprivileged cases.
int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], ChildOption) == 0)
        return SaveInFolder(argv[2]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
