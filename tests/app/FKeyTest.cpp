// The function-key lines in the window: their file at start and at "Koniec", the editor window,
// the F buttons on the wire, and "Koniec" when the save fails (the save itself: tests/config).

#include "Efki.h"
#include "FKeyRecords.h"
#include "Main.h"
#include "Memo.h"
#include "Support.h"
#include "SystemReason.h"
#include "TNMUDP.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

namespace {

// This is the file that the "Koniec" question names, created in the test's working directory.
const QString FileName = QStringLiteral("VZL350TEST.DAT");
// There is one fixed-size record per key: twelve records of 64 bytes make the 768 bytes of the
// "whole" row below.
constexpr int FileSize = FKeyCount * FKeyRecordSize;

// n bytes without a zero byte among them, different from one record to the next.
QByteArray Pattern(int n)
{
    QByteArray bytes(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        bytes[i] = static_cast<char>('A' + (i % 26) + (i / FKeyRecordSize) % 6);
    return bytes;
}

// Bytes of a record: text, then zero bytes up to 64.
QByteArray Record(const QByteArray &bytes)
{
    // The text is padded with zero bytes to FKeyRecordSize, the length of one record in the file.
    return bytes + QByteArray(FKeyRecordSize - bytes.size(), '\0');
}

QStringList FilesIn(const QString &path)
{
    // Hidden and system files are listed too, sorted by name, so any stray file left beside the
    // data file shows in the comparison.
    return QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Types text as key presses, one character at a time, characters beyond Latin-1 included.
void Type(QWidget *widget, const QString &text)
{
    // Each character is sent as event text with Key_unknown, so letters that have no Qt key code,
    // such as 'ą', still arrive as typed characters.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

} // namespace

class FKeyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void withoutAFileEveryKeySendsNothingAndKoniecWritesZeros();
    void fileFillsTheTable_data();
    void fileFillsTheTable();
    void fullSequenceComesBackWholeAfterARestart();
    void shorterSequenceKeepsTheOldTail();
    void polishLettersAreSingleBytes();
    void editorClosing_data();
    void editorClosing();
    void zapiszThenCloseBoxChangesTheTableNotTheFile();
    void f3SendsItsSequence();
    void datagramsAreDecodedWhileTheEditorIsOpen();
    void koniecAsksWhenTheSaveFails_data();
    void koniecAsksWhenTheSaveFails();
    void removedWorkingDirectoryFailsWithAReason();
};

void FKeyTest::init()
{
    // The table is cleared before every test so each one starts from zeros and gets its values
    // only from its own file or its own steps.
    std::memset(FKeySeq, 0, sizeof FKeySeq);
}

void FKeyTest::withoutAFileEveryKeySendsNothingAndKoniecWritesZeros()
{
    WorkingDirectory dir;
    TestWindow w;
    TForm1 &f = *w.form;
    // With no file present, the whole table is zeros and every entry is terminated.
    QCOMPARE(Records<QByteArray>(), QByteArray(FileSize, '\0'));
    QVERIFY(EveryEntryEndsInZero());

    w.aimAtTerminal();
    // Each click on an empty key must clear Edit1 and aim NMUDP2 at the terminal's address and
    // port; these are reset first so the check proves that the click set them, and the 200 ms wait
    // after the loop proves nothing was sent.
    for (int k = 0; k < FKeyCount; ++k) {
        f.NMUDP2->RemoteHost = "unset";
        f.NMUDP2->RemotePort = 0;
        f.Edit1->setText(QStringLiteral("left over"));
        QTest::mouseClick(f.FKeyButtons[k], Qt::LeftButton);
        QVERIFY2(f.Edit1->text().isEmpty(), qPrintable(f.FKeyButtons[k]->text()));
        QCOMPARE(f.NMUDP2->RemoteHost, std::string("127.0.0.1"));
        QCOMPARE(f.NMUDP2->RemotePort, w.terminal.port());
    }
    QVERIFY(w.terminal.nothingWithin(200));
    QVERIFY(w.boxes.exceptions.isEmpty());
    // Pressing the F buttons writes no file; only "Koniec" does.
    QVERIFY(!QFile::exists(dir.file(FileName)));

    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    // "Koniec" closes the window and writes 768 zero bytes, and no file other than the data file
    // appears.
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    QVERIFY(!f.isVisible());
    QCOMPARE(dir.read(FileName), QByteArray(FileSize, '\0'));
    QCOMPARE(FilesIn(dir.path()), QStringList({FileName}));
    QVERIFY(w.boxes.questions.isEmpty());
}

void FKeyTest::fileFillsTheTable_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << 0;
    QTest::newRow("1 byte") << 1;
    // Short files fill the table from the start and leave the rest zero; a file longer than 768
    // bytes is read only up to FileSize.
    QTest::newRow("100 bytes: one record and 36 bytes") << 100;
    QTest::newRow("767 bytes: the last record one short") << 767;
    QTest::newRow("768 bytes: whole") << 768;
    QTest::newRow("1000 bytes: the rest is not read") << 1000;
}

void FKeyTest::fileFillsTheTable()
{
    QFETCH(int, size);
    WorkingDirectory dir;
    const QByteArray file = Pattern(size);
    dir.write(FileName, file);
    TestWindow w;

    // used is the part of the file that reaches the table: size 100 gives 100 pattern bytes and
    // 668 zeros, and size 1000 gives 768.
    const int used = std::min(size, FileSize);
    QCOMPARE(Records<QByteArray>(), file.left(used) + QByteArray(FileSize - used, '\0'));
    QVERIFY(EveryEntryEndsInZero());

    // The editor shows each entry's text: the record's bytes that the file held.
    QStringList shown;
    auto ran = WhenEditorShows(w.form.get(), [&](TForm2 &editor) {
        for (int k = 0; k < FKeyCount; ++k)
            shown.append(editor.Edits[k]->text());
    });
    QTest::mouseClick(w.form->Button16, Qt::LeftButton);
    QVERIFY(*ran);
    QStringList expected;
    for (int k = 0; k < FKeyCount; ++k) {
        const int from = k * FKeyRecordSize;
        // length is what record k got from the file, clamped to 0..64; for size 100, F1 gets 64,
        // F2 gets 36 and F3 gets -28, clamped to 0; for size 767, F12 gets 767 - 704 = 63.
        const int length = std::clamp(used - from, 0, FKeyRecordSize);
        // Pattern holds no zero byte, so an entry's text is every byte its record received.
        expected.append(QString::fromLatin1(file.mid(from, length)));
        QCOMPARE(FKeyText(k).size(), static_cast<std::size_t>(length));
    }
    QCOMPARE(shown, expected);
    // Once the click returns, no editor remains in Form2.
    QVERIFY(!Form2);
}

void FKeyTest::fullSequenceComesBackWholeAfterARestart()
{
    WorkingDirectory dir;
    // This sequence fills a whole 64-byte record, leaving no room in the file for a zero byte
    // after it.
    const QString full = QString::fromLatin1(Pattern(FKeyRecordSize));
    {
        TestWindow w;
        auto ran = WhenEditorShows(w.form.get(), [&](TForm2 &editor) {
            // The text goes into entry 4, the F5 field, and is stored with "Zapisz"; "Koniec" then
            // writes the file.
            QTest::keyClicks(editor.Edits[4], full);
            QTest::mouseClick(editor.Button1, Qt::LeftButton);
        });
        QTest::mouseClick(w.form->Button16, Qt::LeftButton);
        QVERIFY(*ran);
        QCOMPARE(FKeyText(4), full.toStdString());
        QTest::mouseClick(w.form->Button2, Qt::LeftButton);
        QVERIFY(w.boxes.questions.isEmpty());
    }
    const QByteArray file = dir.read(FileName);
    QCOMPARE(file.size(), FileSize);
    // Only record 4 holds bytes; the four records before it and the seven after it stay zero.
    QCOMPARE(file.mid(4 * FKeyRecordSize, FKeyRecordSize), full.toLatin1());
    QCOMPARE(file.left(4 * FKeyRecordSize), QByteArray(4 * FKeyRecordSize, '\0'));
    QCOMPARE(file.mid(5 * FKeyRecordSize), QByteArray(7 * FKeyRecordSize, '\0'));

    // A new run in the same folder.
    std::memset(FKeySeq, 0, sizeof FKeySeq);
    TestWindow again;
    QCOMPARE(FKeyText(4), full.toStdString());
    QVERIFY(EveryEntryEndsInZero());
    // The F5 button puts all 64 characters into Edit1.
    QTest::mouseClick(again.form->FKeyButtons[4], Qt::LeftButton);
    QCOMPARE(again.form->Edit1->text(), full);
}

void FKeyTest::shorterSequenceKeepsTheOldTail()
{
    WorkingDirectory dir;
    const QByteArray old = "ABCDEFGHIJKLMNOPQRST";
    dir.write(FileName, Record(old) + QByteArray(FileSize - FKeyRecordSize, '\0'));
    TestWindow w;
    QCOMPARE(FKeyText(0), old.toStdString());

    auto ran = WhenEditorShows(w.form.get(), [&](TForm2 &editor) {
        QCOMPARE(editor.Edits[0]->text(), QString::fromLatin1(old));
        editor.Edits[0]->selectAll();
        // Select-all and Delete empty the field, so only the five typed letters remain.
        QTest::keyClick(editor.Edits[0], Qt::Key_Delete);
        QTest::keyClicks(editor.Edits[0], QStringLiteral("vwxyz"));
        QTest::mouseClick(editor.Button1, Qt::LeftButton);
    });
    QTest::mouseClick(w.form->Button16, Qt::LeftButton);
    QVERIFY(*ran);

    // Storing the five letters writes them and one zero byte over the first six bytes, "ABCDEF",
    // and leaves the old bytes from "G" on in the record.
    const QByteArray expected = Record(QByteArray("vwxyz\0GHIJKLMNOPQRST", 20));
    QCOMPARE(Records<QByteArray>().left(FKeyRecordSize), expected);
    QCOMPARE(FKeyText(0), std::string("vwxyz"));
    QTest::mouseClick(w.form->Button2, Qt::LeftButton);
    QCOMPARE(dir.read(FileName).left(FKeyRecordSize), expected);

    // Nothing shows the tail: the editor and F1 see the five characters only.
    std::memset(FKeySeq, 0, sizeof FKeySeq);
    TestWindow again;
    // The file brings the tail back into the table, yet it stays behind the zero byte.
    QCOMPARE(Records<QByteArray>().left(FKeyRecordSize), expected);
    QTest::mouseClick(again.form->FKeyButtons[0], Qt::LeftButton);
    QCOMPARE(again.form->Edit1->text(), QStringLiteral("vwxyz"));
    QString shown;
    ran = WhenEditorShows(again.form.get(),
                          [&](TForm2 &editor) { shown = editor.Edits[0]->text(); });
    QTest::mouseClick(again.form->Button16, Qt::LeftButton);
    QVERIFY(*ran);
    QCOMPARE(shown, QStringLiteral("vwxyz"));
}

void FKeyTest::polishLettersAreSingleBytes()
{
    WorkingDirectory dir;
    // "ąłś" in Windows-1250, read from the file into entry 0.
    dir.write(FileName, Record("\xB9\xB3\x9C") + QByteArray(FileSize - FKeyRecordSize, '\0'));
    TestWindow w;
    QString shown;
    auto ran = WhenEditorShows(w.form.get(), [&](TForm2 &editor) {
        shown = editor.Edits[0]->text();
        editor.Edits[1]->setFocus();
        // Type is used because these letters lie outside Latin-1.
        Type(editor.Edits[1], QStringLiteral("ąłś ĄŁŚ"));
        QCOMPARE(editor.Edits[1]->text(), QStringLiteral("ąłś ĄŁŚ"));
        QTest::mouseClick(editor.Button1, Qt::LeftButton);
    });
    QTest::mouseClick(w.form->Button16, Qt::LeftButton);
    QVERIFY(*ran);
    QCOMPARE(shown, QStringLiteral("ąłś"));
    // The record holds eight bytes: the seven characters, one byte each, and the zero that ends
    // them.
    QCOMPARE(Records<QByteArray>().mid(FKeyRecordSize, 8),
             QByteArray("\xB9\xB3\x9C \xA5\xA3\x8C\0", 8));

    QTest::mouseClick(w.form->Button2, Qt::LeftButton);
    const QByteArray file = dir.read(FileName);
    QCOMPARE(file.size(), FileSize);
    // Record 0 is written back as it was read, and record 1 holds the typed text.
    QCOMPARE(file.left(2 * FKeyRecordSize),
             Record("\xB9\xB3\x9C") + Record("\xB9\xB3\x9C \xA5\xA3\x8C"));
}

void FKeyTest::editorClosing_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("stored");
    QTest::newRow("Zapisz") << QStringLiteral("Zapisz") << true;
    QTest::newRow("Porzuć") << QStringLiteral("Porzuć") << false;
    QTest::newRow("Esc") << QStringLiteral("Esc") << false;
    // "close" closes the editor through its close box; only "Zapisz" keeps the edits.
    QTest::newRow("close box") << QStringLiteral("close") << false;
}

void FKeyTest::editorClosing()
{
    QFETCH(QString, how);
    QFETCH(bool, stored);
    WorkingDirectory dir;
    TestWindow w;
    TForm1 &f = *w.form;
    // The entry is stored after the window is built, so it comes from no file; before records the
    // table so the rows that discard can be compared byte for byte.
    StoreFKeyText(2, "stare");
    const QByteArray before = Records<QByteArray>();
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));

    QPointer<TForm2> opened;
    bool stillOpen = false;
    // Seventy characters are more than a record holds, so the field and the table can be told
    // apart.
    const QString seventy = QString::fromLatin1(Pattern(70));
    auto ran = WhenEditorShows(&f, [&](TForm2 &editor) {
        opened = &editor;
        QCOMPARE(QApplication::activeModalWidget(), static_cast<QWidget *>(&editor));
        QCOMPARE(editor.parentWidget(), static_cast<QWidget *>(&f));
        QCOMPARE(editor.windowTitle(), QStringLiteral("Sekwencje sterujące"));
        QCOMPARE(editor.Button1->text(), QStringLiteral("&Zapisz"));
        QCOMPARE(editor.Button2->text(), QStringLiteral("&Porzuć"));
        QCOMPARE(editor.Labels[11]->text(), QStringLiteral("F12"));
        QCOMPARE(editor.Edits[2]->text(), QStringLiteral("stare"));
        editor.Edits[2]->selectAll();
        QTest::keyClicks(editor.Edits[2], QStringLiteral("nowe"));
        QTest::keyClicks(editor.Edits[11], seventy);
        // The field accepts all 70 characters; it is the store that cuts them down.
        QCOMPARE(editor.Edits[11]->text(), seventy);
        // Enter in a field does not close the window.
        QTest::keyClick(editor.Edits[11], Qt::Key_Return);
        stillOpen = editor.isVisible();
        if (how == QLatin1String("Zapisz"))
            QTest::mouseClick(editor.Button1, Qt::LeftButton);
        else if (how == QLatin1String("Porzuć"))
            QTest::mouseClick(editor.Button2, Qt::LeftButton);
        else if (how == QLatin1String("Esc"))
            QTest::keyClick(editor.Edits[11], Qt::Key_Escape);
        else
            editor.close();
        QVERIFY(!editor.isVisible());
    });
    QTest::mouseClick(f.Button16, Qt::LeftButton);
    QVERIFY(*ran);
    QVERIFY(stillOpen);
    QVERIFY(!opened); // destroyed once closed
    QVERIFY(!Form2);

    if (stored) {
        QCOMPARE(FKeyText(2), std::string("nowe"));
        // Only the first 64 characters are kept, and Pattern(64) equals the first 64 bytes of
        // Pattern(70) because the pattern depends on position alone.
        QCOMPARE(FKeyText(11), Pattern(64).toStdString());
        // "nowe" takes four bytes; byte 4 becomes zero over the 'e' of "stare", and byte 5 was
        // already the zero after "stare".
        QCOMPARE(Records<QByteArray>().mid(2 * FKeyRecordSize, 6), QByteArray("nowe\0\0", 6));
    } else {
        QCOMPARE(Records<QByteArray>(), before);
    }
    QVERIFY(EveryEntryEndsInZero());
    QVERIFY(f.isVisible());
    // Closing the editor, in any of the four ways, never writes the file.
    QVERIFY(!QFile::exists(dir.file(FileName)));

    // Every showing is built afresh from the table.
    QString shown;
    ran = WhenEditorShows(&f, [&](TForm2 &editor) { shown = editor.Edits[2]->text(); });
    QTest::mouseClick(f.Button16, Qt::LeftButton);
    QVERIFY(*ran);
    QCOMPARE(shown, stored ? QStringLiteral("nowe") : QStringLiteral("stare"));
}

void FKeyTest::zapiszThenCloseBoxChangesTheTableNotTheFile()
{
    WorkingDirectory dir;
    // Record 0 holds "stare" and the other records hold pattern bytes, so any rewrite of the file
    // would show.
    const QByteArray file = Record("stare") + Pattern(FileSize - FKeyRecordSize);
    dir.write(FileName, file);
    TestWindow w;
    TForm1 &f = *w.form;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));

    auto ran = WhenEditorShows(&f, [&](TForm2 &editor) {
        editor.Edits[0]->selectAll();
        QTest::keyClicks(editor.Edits[0], QStringLiteral("nowe"));
        QTest::mouseClick(editor.Button1, Qt::LeftButton);
    });
    QTest::mouseClick(f.Button16, Qt::LeftButton);
    QVERIFY(*ran);
    QCOMPARE(FKeyText(0), std::string("nowe"));

    // The new sequence is used at once.
    QTest::mouseClick(f.FKeyButtons[0], Qt::LeftButton);
    QCOMPARE(f.Edit1->text(), QStringLiteral("nowe"));

    // Closing the window through close() rather than "Koniec" leaves the file exactly as it was
    // read, and no other file appears.
    QVERIFY(f.close());
    QVERIFY(!f.isVisible());
    QCOMPARE(FKeyText(0), std::string("nowe"));
    QCOMPARE(dir.read(FileName), file);
    QCOMPARE(FilesIn(dir.path()), QStringList({FileName}));
}

void FKeyTest::f3SendsItsSequence()
{
    WorkingDirectory dir;
    // Only record 2, the F3 entry, holds text, taken from the file.
    dir.write(FileName, QByteArray(2 * FKeyRecordSize, '\0') + Record(frames::AtLine));
    TestWindow w;
    TForm1 &f = *w.form;
    w.aimAtTerminal();
    f.Edit1->setText(QStringLiteral("inne"));

    // The third entry of FKeyButtons is the widget named Button6.
    QCOMPARE(f.FKeyButtons[2]->objectName(), QStringLiteral("Button6"));
    QTest::mouseClick(f.FKeyButtons[2], Qt::LeftButton);
    QCOMPARE(f.Edit1->text(), QString(frames::AtLine));
    int source = 0;
    // The datagram must reach the terminal from the program's Ethernet port.
    QCOMPARE(w.terminal.receive(3000, &source), Hex<QByteArray>(frames::AtDatagram));
    QCOMPARE(source, w.ethernetPort());
    // Only one datagram is sent, and Edit1 goes on showing the sequence afterwards.
    QVERIFY(w.terminal.nothingWithin(100));
    QCOMPARE(f.Edit1->text(), QString(frames::AtLine));
    QVERIFY(w.boxes.exceptions.isEmpty());
}

void FKeyTest::datagramsAreDecodedWhileTheEditorIsOpen()
{
    WorkingDirectory dir;
    TestWindow w;
    TForm1 &f = *w.form;
    w.aimAtTerminal();
    f.ApplyTarget(); // the reply goes to the peer, not to the default port
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));

    QByteArray reply;
    bool openThroughout = false;
    // A datagram that arrives while the modal editor is open must still be decoded into Memo1 and
    // answered, with the editor still the active modal widget throughout.
    auto ran = WhenEditorShows(&f, [&](TForm2 &editor) {
        w.terminal.sendTo(w.ethernetPort(), Hex<QByteArray>(frames::EthernetText));
        QTRY_COMPARE_WITH_TIMEOUT(f.Memo1->Lines(), QStringList({frames::TextLine}), 3000);
        reply = w.terminal.receive(3000);
        openThroughout = editor.isVisible() && QApplication::activeModalWidget() == &editor;
        editor.close();
    });
    QTest::mouseClick(f.Button16, Qt::LeftButton);
    QVERIFY(*ran);
    QVERIFY(openThroughout);
    QCOMPARE(reply, Hex<QByteArray>(frames::EthernetText));
    QVERIFY(!Form2);
    // Closing through the close box leaves the table all zeros.
    QCOMPARE(Records<QByteArray>(), QByteArray(FileSize, '\0'));
}

void FKeyTest::koniecAsksWhenTheSaveFails_data()
{
    QTest::addColumn<bool>("answer");
    QTest::newRow("Nie: stay") << false;
    QTest::newRow("Tak: leave without saving") << true;
}

void FKeyTest::koniecAsksWhenTheSaveFails()
{
    QFETCH(bool, answer);
    WorkingDirectory dir;
    // The old file is all pattern bytes, so a partial or shifted write would show in the
    // comparison below.
    const QByteArray old = Pattern(FileSize);
    dir.write(FileName, old);
    TestWindow w;
    TForm1 &f = *w.form;
    // Entry 0 is changed in the table only, so saving would alter the file.
    StoreFKeyText(0, "zmieniony");
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));

    // The yes/no answer is queued before the click so the question box answers at once.
    w.boxes.yesNoAnswers.push_back(answer);
    {
        // While the limit is in scope, the save on "Koniec" fails with EFBIG, the reason the
        // question must give; leaving the block lifts it, so the second "Koniec" saves.
        FileSizeLimit limit(100);
        QVERIFY(limit.isSet());
        QTest::mouseClick(f.Button2, Qt::LeftButton);
    }
    const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG));
    QCOMPARE(w.boxes.questions,
             QStringList({QStringLiteral("Nie można zapisać pliku VZL350TEST.DAT: ") + reason
                          + QStringLiteral("\n\nZakończyć bez zapisywania?")}));
    QCOMPARE(f.isVisible(), !answer);
    // The failed save leaves the old file whole and creates no other file.
    QCOMPARE(dir.read(FileName), old);
    QCOMPARE(FilesIn(dir.path()), QStringList({FileName}));
    if (answer)
        return;

    // Staying keeps the sequences; "Koniec" once more saves them and leaves.
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    QVERIFY(!f.isVisible());
    QCOMPARE(w.boxes.questions.size(), 1);
    // The old record's bytes behind the new text and its zero byte stay.
    QCOMPARE(dir.read(FileName), QByteArray("zmieniony", 10) + old.mid(10));
}

void FKeyTest::removedWorkingDirectoryFailsWithAReason()
{
    WorkingDirectory dir;
    // The folder is made, made current and then removed, so the process works in a directory that
    // no longer exists.
    const QString gone = dir.file(QStringLiteral("gone"));
    QVERIFY(QDir().mkdir(gone));
    QVERIFY(QDir::setCurrent(gone));
    QVERIFY(::rmdir(QFile::encodeName(gone).constData()) == 0);

    // The window starts there with empty sequences, and "Koniec" asks before leaving, with the
    // system's reason.
    const std::string reason = SystemReason(ENOENT);
    TestWindow w;
    // The file cannot be read there, so the table starts as zeros.
    QCOMPARE(Records<QByteArray>(), QByteArray(FileSize, '\0'));
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    w.boxes.yesNoAnswers.push_back(true);
    QTest::mouseClick(w.form->Button2, Qt::LeftButton);
    QCOMPARE(w.boxes.questions.size(), 1);
    QVERIFY(
        w.boxes.questions[0].startsWith(QStringLiteral("Nie można zapisać pliku VZL350TEST.DAT: ")
                                        + QString::fromStdString(reason)));
    QVERIFY(!w.form->isVisible());
    // Nothing is written to the parent folder, which was left empty.
    QCOMPARE(FilesIn(dir.path()), QStringList());
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Qt is asked to assume 96 dpi, so sizes measured from fonts do not depend on the screen the
    // test runs on.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    FKeyTest test;
    // This sets the source directory that QTest uses to find test data, then all FKeyTest slots
    // run.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "FKeyTest.moc"
