// The twelve function-key lines, their file "VZL350TEST.DAT", and the window that edits them.
#pragma once

#include "Look.h"

#include <QDialog>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

constexpr int FKeyCount = 12;
constexpr int FKeyRecordSize = 64; // characters of an entry, and bytes of its file record

// Entry k - 1 belongs to the k-th of "F1" ... "F12": up to 64 Windows-1250 characters, a zero
// byte after them when fewer, and byte 64 always zero. Bytes behind the first zero keep what they
// held: neither the editor nor the file reading clears an entry, and the file keeps them too.
extern std::uint8_t FKeySeq[FKeyCount][FKeyRecordSize + 1];

extern const char FKeyFileName[]; // "VZL350TEST.DAT", in the working directory

// Fills the table from the file, record k into entry k; a short file fills what it holds and
// leaves the rest as it was; a missing or unreadable file changes nothing.
void LoadFKeyFile();
// The same over bytes already read: at most 12 records of 64 bytes.
void ReadFKeyRecords(const std::uint8_t *data, std::size_t size);

// Writes the 12 records (768 bytes) to the file. The new content goes to a temporary file in the
// same folder, which replaces the old file only once it is whole and then keeps the old file's
// permissions, owner and group. Where no temporary file can be made, or the old file would change
// its owner, the old file is written in place. A symbolic link stays: the file it points to gets
// the content. An old file that cannot be written, or one that is not a regular file, is left
// alone and the save fails. On failure reason (when given) receives the system's reason
// (SystemReason, UTF-8), and the old file stays as it was unless writing in place failed
// half-way.
bool SaveFKeyFile(std::string *reason);

// The entry's text: its bytes up to the first zero byte.
std::string FKeyText(int entry);
// Stores at most 64 bytes of text and a zero byte behind them; the bytes after stay.
void StoreFKeyText(int entry, const std::string &text);

// "Sekwencje sterujące": one field per function key. "Zapisz" copies the fields into the table;
// "Porzuć", Esc and the close box leave it unchanged.
class TForm2 : public QDialog
{
    Q_OBJECT

public:
    explicit TForm2(QWidget *owner);
    ~TForm2() override;

    // Every label's caption ("F1" ... "F12") and the size the control table gives it.
    static std::vector<CaptionPlace> LabelPlaces();

    QLabel *Labels[FKeyCount]; // Label1 ... Label12
    QLineEdit *Edits[FKeyCount]; // Edit1 ... Edit12
    QPushButton *Button1; // "Zapisz"
    QPushButton *Button2; // "Porzuć"

    void Button1Click(QObject *Sender);
};

extern TForm2 *Form2;
