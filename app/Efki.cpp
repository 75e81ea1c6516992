#include "Efki.h"

#include "Files.h"
#include "Vcl.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cerrno>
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

bool Fail(std::string *reason, int error)
{
    if (reason)
        *reason = std::strerror(error);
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

mode_t NewFileMode()
{
    struct stat old = {};
    if (::stat(FKeyFileName, &old) == 0 && S_ISREG(old.st_mode))
        return old.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

bool SaveFKeyFile(std::string *reason)
{
    std::uint8_t records[FKeyCount * FKeyRecordSize];
    for (int k = 0; k < FKeyCount; ++k)
        std::memcpy(records + k * FKeyRecordSize, FKeySeq[k], FKeyRecordSize);

    std::string temporary = std::string(FKeyFileName) + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return Fail(reason, errno);

    // A file made by mkstemp is private. The new file takes the place of the old one, so it keeps
    // the old file's permissions; without an old file it gets those of a newly created file.
    ::fchmod(fd, NewFileMode());

    if (!WriteAll(fd, records, sizeof records) || ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return Fail(reason, error);
    }
    if (::close(fd) != 0 || ::rename(temporary.c_str(), FKeyFileName) != 0) {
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
