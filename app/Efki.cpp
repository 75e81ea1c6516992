#include "Efki.h"

#include "ControlTable.h"
#include "Files.h"
#include "SystemReason.h"
#include "Vcl.h"

#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

std::uint8_t FKeySeq[FKeyCount][FKeyRecordSize + 1] = {};
const char FKeyFileName[] = "VZL350TEST.DAT";
TForm2 *Form2 = nullptr;

void ReadFKeyRecords(const std::uint8_t *data, std::size_t size)
{
    for (int k = 0; k < FKeyCount; ++k) {
        const std::size_t offset = static_cast<std::size_t>(k) * FKeyRecordSize;
        if (offset < size) {
            const std::size_t got = std::min<std::size_t>(FKeyRecordSize, size - offset);
            std::memcpy(FKeySeq[k], data + offset, got);
        }
        FKeySeq[k][FKeyRecordSize] = 0;
    }
}

void LoadFKeyFile()
{
    std::FILE *file = OpenRegularFileForReading(FKeyFileName);
    if (!file)
        return;
    std::uint8_t records[FKeyCount * FKeyRecordSize];
    const std::size_t got = std::fread(records, 1, sizeof records, file);
    std::fclose(file);
    ReadFKeyRecords(records, got);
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

bool WriteAll(int fd, const std::uint8_t *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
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

// Closes its descriptor on every way out.
class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    { }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now and tells whether the close reported the data written.
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// Writes the records over the file that file has open for writing: cut to nothing, written,
// flushed to the disk, closed.
bool SaveInPlace(Descriptor &file, const std::uint8_t *data, std::size_t size, std::string *reason)
{
    if (::ftruncate(file.get(), 0) != 0 || !WriteAll(file.get(), data, size)
        || ::fsync(file.get()) != 0 || !file.close())
        return Fail(reason, errno);
    return true;
}

} // namespace

bool SaveFKeyFile(std::string *reason)
{
    std::uint8_t records[FKeyCount * FKeyRecordSize];
    for (int k = 0; k < FKeyCount; ++k)
        std::memcpy(records + k * FKeyRecordSize, FKeySeq[k], FKeyRecordSize);

    // Through a symbolic link the file it points to gets the content; the link stays a link.
    std::string path = FKeyFileName;
    struct stat old = {};
    if (!FollowLinks(path, old))
        return Fail(reason, errno);
    // A folder, a named pipe or a device is not the operator's file: it is neither written nor
    // replaced, with the reason the system gives when such a file is to be cut.
    if (old.st_mode != 0 && !S_ISREG(old.st_mode))
        return Fail(reason, S_ISDIR(old.st_mode) ? EISDIR : EINVAL);

    // An old file is replaced only when it could be written itself: one without write permission
    // stays as it is, and the system's reason for that is the save's reason.
    Descriptor existing(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!existing.valid() && errno != ENOENT)
        return Fail(reason, errno);
    if (existing.valid() && (::fstat(existing.get(), &old) != 0 || !S_ISREG(old.st_mode)))
        return Fail(reason, EINVAL);

    // The new content goes to a temporary file beside the old one, which takes the old one's
    // place only once it is whole, so that a failure half-way leaves the old file intact.
    std::string temporary = path + ".XXXXXX";
    Descriptor fresh(::mkstemp(temporary.data()));
    if (!fresh.valid()) {
        // No new file can be made in the folder: the old file, writable, is written where it is.
        if (!existing.valid())
            return Fail(reason, errno);
        return SaveInPlace(existing, records, sizeof records, reason);
    }

    // A file made by mkstemp is private and its maker's. The new file takes the place of the old
    // one, so it takes the old one's permissions, owner and group; without an old file it gets
    // the permissions of a newly created file.
    if (existing.valid()) {
        struct stat made = {};
        const bool sameOwner = ::fstat(fresh.get(), &made) == 0 && made.st_uid == old.st_uid
                               && made.st_gid == old.st_gid;
        if (!sameOwner && ::fchown(fresh.get(), old.st_uid, old.st_gid) != 0) {
            // The old file would pass to another owner: it is written where it is instead.
            fresh.close();
            ::unlink(temporary.c_str());
            return SaveInPlace(existing, records, sizeof records, reason);
        }
        // After fchown, which may clear the set-user and set-group bits.
        ::fchmod(fresh.get(), old.st_mode & 07777);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fresh.get(), 0666 & ~mask);
    }

    if (!WriteAll(fresh.get(), records, sizeof records) || ::fsync(fresh.get()) != 0
        || !fresh.close() || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return Fail(reason, error);
    }
    return true;
}

std::string FKeyText(int entry)
{
    const auto *bytes = reinterpret_cast<const char *>(FKeySeq[entry]);
    return std::string(bytes, ::strnlen(bytes, FKeyRecordSize));
}

void StoreFKeyText(int entry, const std::string &text)
{
    const std::size_t length = std::min<std::size_t>(text.size(), FKeyRecordSize);
    std::memcpy(FKeySeq[entry], text.data(), length);
    FKeySeq[entry][length] = 0;
}

namespace {

// Where each row's control is kept; the member's type is the control's.
using Keeper = std::variant<Element<TForm2, QLabel, FKeyCount>,
                            Element<TForm2, QLineEdit, FKeyCount>, Member<TForm2, QPushButton>>;

// The label "F<entry + 1>" and the field of the entry.
constexpr Element<TForm2, QLabel, FKeyCount> FKeyLabel(std::size_t entry)
{
    return {&TForm2::Labels, entry};
}
constexpr Element<TForm2, QLineEdit, FKeyCount> FKeyField(std::size_t entry)
{
    return {&TForm2::Edits, entry};
}

// The editor's controls, captions, places, sizes and focus order. A field's text is its entry's,
// set when the window is built; the label before it names it.
constexpr ControlRow<Keeper> Controls[] = {
    CaptionRow<Keeper>(FKeyLabel(0), "Label1", "F1", {16, 20, 12, 13}, "Edit1"),
    {FKeyField(0), "Edit1", "", {40, 16, 457, 21}, 0},
    CaptionRow<Keeper>(FKeyLabel(1), "Label2", "F2", {16, 44, 12, 13}, "Edit2"),
    {FKeyField(1), "Edit2", "", {40, 40, 457, 21}, 1},
    CaptionRow<Keeper>(FKeyLabel(2), "Label3", "F3", {16, 68, 12, 13}, "Edit3"),
    {FKeyField(2), "Edit3", "", {40, 64, 457, 21}, 2},
    CaptionRow<Keeper>(FKeyLabel(3), "Label4", "F4", {16, 92, 12, 13}, "Edit4"),
    {FKeyField(3), "Edit4", "", {40, 88, 457, 21}, 3},
    CaptionRow<Keeper>(FKeyLabel(4), "Label5", "F5", {16, 116, 12, 13}, "Edit5"),
    {FKeyField(4), "Edit5", "", {40, 112, 457, 21}, 4},
    CaptionRow<Keeper>(FKeyLabel(5), "Label6", "F6", {16, 140, 12, 13}, "Edit6"),
    {FKeyField(5), "Edit6", "", {40, 136, 457, 21}, 5},
    CaptionRow<Keeper>(FKeyLabel(6), "Label7", "F7", {16, 164, 12, 13}, "Edit7"),
    {FKeyField(6), "Edit7", "", {40, 160, 457, 21}, 6},
    CaptionRow<Keeper>(FKeyLabel(7), "Label8", "F8", {16, 188, 12, 13}, "Edit8"),
    {FKeyField(7), "Edit8", "", {40, 184, 457, 21}, 7},
    CaptionRow<Keeper>(FKeyLabel(8), "Label9", "F9", {16, 212, 12, 13}, "Edit9"),
    {FKeyField(8), "Edit9", "", {40, 208, 457, 21}, 8},
    CaptionRow<Keeper>(FKeyLabel(9), "Label10", "F10", {16, 236, 18, 13}, "Edit10"),
    {FKeyField(9), "Edit10", "", {40, 232, 457, 21}, 9},
    CaptionRow<Keeper>(FKeyLabel(10), "Label11", "F11", {16, 260, 18, 13}, "Edit11"),
    {FKeyField(10), "Edit11", "", {40, 256, 457, 21}, 10},
    CaptionRow<Keeper>(FKeyLabel(11), "Label12", "F12", {16, 284, 18, 13}, "Edit12"),
    {FKeyField(11), "Edit12", "", {40, 280, 457, 21}, 11},
    {&TForm2::Button1, "Button1", "&Zapisz", {328, 320, 75, 25}, 12},
    {&TForm2::Button2, "Button2", "&Porzuć", {424, 320, 75, 25}, 13},
};
static_assert(FocusOrderIsWhole(Controls), "every control that takes the focus has one turn");

// The editor's place on the screen and its outer size.
constexpr WindowPlace Place = {289, 268, 525, 381};

} // namespace

TForm2::TForm2(QWidget *owner)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Sekwencje sterujące"));
    setFont(WindowFont());
    setSizeGripEnabled(false);
    PlaceWindow(*this, Place);
    BuildControls(*this, Controls);
    for (int k = 0; k < FKeyCount; ++k)
        Edits[k]->setText(FromWin1250(FKeyText(k)));

    connect(Button1, &QPushButton::clicked, this, [this] {
        Button1Click(Button1);
        accept();
    });
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    Form2 = this;
}

TForm2::~TForm2()
{
    if (Form2 == this)
        Form2 = nullptr;
}

std::vector<CaptionPlace> TForm2::LabelPlaces()
{
    return LabelPlacesOf(Controls);
}

void TForm2::Button1Click(QObject *)
{
    for (int k = 0; k < FKeyCount; ++k)
        StoreFKeyText(k, ToWin1250(Edits[k]->text()));
}
