/*
 * Converts between Windows-1250 bytes and Qt text, and shows the real message, input and question
 * boxes. OneBoxPerText keeps a set of the texts whose boxes are open and skips repeats. RunHandler
 * turns a handler's exception into an exception box.
 */
#include "Vcl.h"

#include "Win1250.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <cstdint>
#include <cstdio>
#include <cstring>

QString FromWin1250(const std::string &bytes)
{
    // Straight into the QString: every received line passes here.
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char byte : bytes)
        *out++ = QChar(Win1250ToUnicode(static_cast<std::uint8_t>(byte)));
    return text;
}

bool IsAscii(const std::string &bytes)
{
    // Eight bytes at a time: every received line passes here.
    const char *at = bytes.data();
    const char *const end = at + bytes.size();
    std::uint64_t all = 0;
    for (; end - at >= 8; at += 8) {
        std::uint64_t eight = 0;
        // memcpy reads eight bytes without an alignment requirement.
        std::memcpy(&eight, at, sizeof eight);
        all |= eight;
    }
    // Tail bytes land in the lowest byte, whose high bit the mask also tests.
    for (; at != end; ++at)
        all |= static_cast<unsigned char>(*at);
    // The mask holds the high bit of each of the eight bytes; any byte of 0x80 or more sets one of
    // them.
    return (all & 0x8080808080808080u) == 0;
}

std::string ToWin1250(const QString &text)
{
    return Utf16ToWin1250(text.toStdU16String());
}

namespace {

QWidget *BoxParent()
{
    // The modal box is preferred, so a new box stacks above it. With neither, the box has no
    // parent.
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

QString ApplicationTitle()
{
    return QApplication::applicationDisplayName();
}

} // namespace

void QtDialogs::ShowMessage(const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), text, QMessageBox::Ok, BoxParent());
    box.exec();
}

bool QtDialogs::InputQuery(const QString &caption, const QString &prompt, QString &value)
{
    QInputDialog dialog(BoxParent());
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextValue(value);
    dialog.setOkButtonText(QStringLiteral("OK"));
    dialog.setCancelButtonText(QStringLiteral("Anuluj"));
    // The dialog's own line edit is reached here to cap input at 255 characters and select the old
    // value.
    if (auto *edit = dialog.findChild<QLineEdit *>()) {
        edit->setMaxLength(255);
        edit->selectAll();
    }
    if (dialog.exec() != QDialog::Accepted)
        return false;
    value = dialog.textValue();
    return true;
}

void QtDialogs::ShowException(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), message, QMessageBox::Ok,
                    BoxParent());
    box.exec();
}

bool QtDialogs::AskYesNo(const QString &text)
{
    QMessageBox box(QMessageBox::Question, ApplicationTitle(), text, QMessageBox::NoButton,
                    BoxParent());
    QPushButton *yes = box.addButton(QStringLiteral("Tak"), QMessageBox::YesRole);
    QPushButton *no = box.addButton(QStringLiteral("Nie"), QMessageBox::NoRole);
    // Enter and Escape both answer "Nie". The close box leaves clickedButton not equal to yes,
    // which also gives false.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

bool OneBoxPerText::open(const QString &text, const std::function<void()> &show)
{
    // The same text is already on screen, so nothing opens and false is returned.
    if (m_open.contains(text))
        return false;
    m_open.insert(text);
    try {
        if (BeforeOpen)
            BeforeOpen();
        show();
    } catch (...) {
        // The text is removed before rethrowing, so a later box with it can still open.
        m_open.remove(text);
        throw;
    }
    m_open.remove(text);
    return true;
}

void OneBoxPerText::ShowMessage(const QString &text)
{
    open(text, [&] { m_boxes.ShowMessage(text); });
}

// Not deduplicated, since the caller needs an answer each time.
bool OneBoxPerText::InputQuery(const QString &caption, const QString &prompt, QString &value)
{
    if (BeforeOpen)
        BeforeOpen();
    return m_boxes.InputQuery(caption, prompt, value);
}

void OneBoxPerText::ShowException(const QString &message)
{
    open(message, [&] { m_boxes.ShowException(message); });
}

bool OneBoxPerText::AskYesNo(const QString &text)
{
    if (BeforeOpen)
        BeforeOpen();
    return m_boxes.AskYesNo(text);
}

void TellOnStandardError(const QString &text)
{
    QString line = text;
    // Keeps the whole text on one stderr line.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fprintf(stderr, "ulmido: %s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

void RunHandler(Dialogs &boxes, const std::function<void()> &handler)
{
    QString message;
    try {
        handler();
        return;
    } catch (const std::exception &e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("Nieznany wyjątek");
    }
    // Showing the box may itself throw, so it gets its own guard.
    try {
        boxes.ShowException(message);
    } catch (...) {
        // The box itself failed (out of memory and the like); the program must go on.
    }
}
