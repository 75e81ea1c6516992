#include "Efki.h"

#include "Files.h"
#include "SystemReason.h"
#include "Vcl.h"

#include <QLabel>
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

// The editor's place on screen (its frame's corner) and its client size: the outer size
// 525 x 381 less a classic window frame (4 pixels a side and a 23-pixel caption).
constexpr int EditorLeft = 289, EditorTop = 268, EditorWidth = 517, EditorHeight = 354;

// Label k - 1 ("F<k>"): its place and size.
QRect LabelGeometry(int k)
{
    return QRect(16, 20 + 24 * k, k < 9 ? 12 : 18, 13);
}

} // namespace

TForm2::TForm2(QWidget *owner)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Sekwencje sterujące"));
    setFont(WindowFont());
    // move() places the frame, as the main window does; setGeometry() would place the client area.
    move(EditorLeft, EditorTop);
    resize(EditorWidth, EditorHeight);
    setSizeGripEnabled(false);

    for (int k = 0; k < FKeyCount; ++k) {
        Labels[k] = new QLabel(QStringLiteral("F%1").arg(k + 1), this);
        Labels[k]->setObjectName(QStringLiteral("Label%1").arg(k + 1));
        Labels[k]->setGeometry(LabelGeometry(k));
        Edits[k] = new QLineEdit(FromWin1250(FKeyText(k)), this);
        Edits[k]->setObjectName(QStringLiteral("Edit%1").arg(k + 1));
        Edits[k]->setGeometry(40, 16 + 24 * k, 457, 21);
    }
    Button1 = new QPushButton(QStringLiteral("&Zapisz"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(328, 320, 75, 25);
    Button2 = new QPushButton(QStringLiteral("&Porzuć"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(424, 320, 75, 25);
    // Neither button is the default: Enter in a field does not close the window. Enter on a
    // button that has the focus presses that button.
    Button1->setAutoDefault(false);
    Button2->setAutoDefault(false);
    PressOnEnter(Button1);
    PressOnEnter(Button2);

    for (int k = 0; k + 1 < FKeyCount; ++k)
        QWidget::setTabOrder(Edits[k], Edits[k + 1]);
    QWidget::setTabOrder(Edits[FKeyCount - 1], Button1);
    QWidget::setTabOrder(Button1, Button2);
    Edits[0]->setFocus();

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
    std::vector<CaptionPlace> places;
    for (int k = 0; k < FKeyCount; ++k) {
        const QRect place = LabelGeometry(k);
        places.push_back({QStringLiteral("F%1").arg(k + 1), place.width(), place.height()});
    }
    return places;
}

void TForm2::Button1Click(QObject *)
{
    for (int k = 0; k < FKeyCount; ++k)
        StoreFKeyText(k, ToWin1250(Edits[k]->text()));
}
