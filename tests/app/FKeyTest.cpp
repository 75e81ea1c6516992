// The function-key lines: their file at start and at "Koniec", the editor window, the F buttons on
// the wire, and saves that cannot be written.

#include "Efki.h"
#include "Main.h"
#include "Memo.h"
#include "Support.h"
#include "SystemReason.h"
#include "TNMUDP.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>

namespace {

const QString FileName = QStringLiteral("VZL350TEST.DAT");
constexpr int FileSize = FKeyCount * FKeyRecordSize;

// The 768 bytes that the file holds for the table: bytes 0 to 63 of every entry.
QByteArray Records()
{
    QByteArray all;
    for (int k = 0; k < FKeyCount; ++k)
        all.append(reinterpret_cast<const char *>(FKeySeq[k]), FKeyRecordSize);
    return all;
}

bool EveryEntryEndsInZero()
{
    for (int k = 0; k < FKeyCount; ++k) {
        if (FKeySeq[k][FKeyRecordSize] != 0)
            return false;
    }
    return true;
}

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
    return bytes + QByteArray(FKeyRecordSize - bytes.size(), '\0');
}

QStringList FilesIn(const QString &path)
{
    return QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Types text as key presses, one character at a time, characters beyond Latin-1 included.
void Type(QWidget *widget, const QString &text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Every entry of a folder, folders, links and special files included.
QStringList EntriesIn(const QString &path)
{
    return QDir(path).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

struct stat StatusOf(const QString &path)
{
    struct stat status = {};
    if (::lstat(Native(path).constData(), &status) != 0)
        status.st_mode = 0;
    return status;
}

QString LinkText(const QString &path)
{
    char text[4096];
    const ssize_t length = ::readlink(Native(path).constData(), text, sizeof text);
    return length < 0 ? QString() : QFile::decodeName(QByteArray(text, length));
}

// The question that "Koniec" asks when the save fails for reason.
QString SaveQuestion(const QString &reason)
{
    return QStringLiteral("Nie można zapisać pliku VZL350TEST.DAT: ") + reason
           + QStringLiteral("\n\nZakończyć bez zapisywania?");
}

// The user that the permission cases run as when the test runs as root, for whom permissions do
// not bite: nobody. A test run by another user runs them as that user.
constexpr uid_t NobodyId = 65534;

// The test's program started with this option and a folder runs KoniecInFolder there.
constexpr char ChildOption[] = "-koniec-in";
constexpr char ChildText[] = "nowy tekst";

// The child's side: a window in folder, its entry 0 changed to ChildText, "Koniec" pressed and
// every question answered "Nie". Writes the questions to standard output (UTF-8); the exit status
// is 0 when the window closed, 1 when it stayed open.
int KoniecInFolder(const char *folder)
{
    if (::chdir(folder) != 0) {
        std::perror(folder);
        return 3;
    }
    TestWindow w;
    StoreFKeyText(0, ChildText);
    w.form->show();
    if (!QTest::qWaitForWindowExposed(w.form.get()))
        return 4;
    QTest::mouseClick(w.form->Button2, Qt::LeftButton);
    const QByteArray questions = w.boxes.questions.join(QLatin1Char('|')).toUtf8();
    std::fwrite(questions.constData(), 1, static_cast<std::size_t>(questions.size()), stdout);
    return w.form->isVisible() ? 1 : 0;
}

// Runs KoniecInFolder in a process of the unprivileged user: this test's own program, copied to a
// folder that user can reach, started through setpriv as nobody when the test runs as root.
class UnprivilegedKoniec
{
public:
    explicit UnprivilegedKoniec(const QString &scratch)
        : m_asRoot(::geteuid() == 0)
        , m_program(QDir(scratch).filePath(QStringLiteral("koniec")))
    {
        if (!QFile::copy(QCoreApplication::applicationFilePath(), m_program)
            || !QFile::setPermissions(
                m_program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                               | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther)) {
            m_whyNot = QStringLiteral("the test program cannot be copied to ") + scratch;
            return;
        }
        // A run in a folder that does not exist fails at once: it shows whether the user can start
        // the program at all.
        QString output;
        const int status = run(QStringLiteral("/nonexistent"), output);
        if (status != 3)
            m_whyNot = QStringLiteral("cannot run a process as user %1%2 (exit status %3): %4")
                           .arg(userId())
                           .arg(m_asRoot ? QStringLiteral(" through setpriv") : QString())
                           .arg(status)
                           .arg(m_errors.trimmed());
    }

    bool asRoot() const { return m_asRoot; }
    uid_t userId() const { return m_asRoot ? NobodyId : ::geteuid(); }
    gid_t groupId() const { return m_asRoot ? NobodyId : ::getegid(); }
    // Empty when the user's processes can be run; otherwise why not.
    const QString &whyNot() const { return m_whyNot; }

    // The exit status of KoniecInFolder in folder (-1 when it did not end), its output in output.
    int run(const QString &folder, QString &output)
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(environment);
        QStringList arguments {QString::fromLatin1(ChildOption), folder};
        if (m_asRoot) {
            arguments.prepend(m_program);
            arguments.prepend(QStringLiteral("--clear-groups"));
            arguments.prepend(QStringLiteral("--regid=%1").arg(NobodyId));
            arguments.prepend(QStringLiteral("--reuid=%1").arg(NobodyId));
            child.start(QStringLiteral("setpriv"), arguments);
        } else {
            child.start(m_program, arguments);
        }
        if (!child.waitForFinished(30000)) {
            m_errors = child.errorString();
            child.kill();
            child.waitForFinished();
            return -1;
        }
        output = QString::fromUtf8(child.readAllStandardOutput());
        m_errors = QString::fromLocal8Bit(child.readAllStandardError());
        return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    }

    const QString &errors() const { return m_errors; }

private:
    bool m_asRoot;
    QString m_program;
    QString m_whyNot;
    QString m_errors;
};

} // namespace

class FKeyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void withoutAFileEveryKeySendsNothingAndKoniecWritesZeros();
    void fileFillsTheTable_data();
    void fileFillsTheTable();
    void shortFileLeavesTheRestAsItWas();
    void fullSequenceComesBackWholeAfterARestart();
    void shorterSequenceKeepsTheOldTail();
    void polishLettersAreSingleBytes();
    void editorClosing_data();
    void editorClosing();
    void zapiszThenCloseBoxChangesTheTableNotTheFile();
    void f3SendsItsSequence();
    void datagramsAreDecodedWhileTheEditorIsOpen();
    void writeFailingHalfWayKeepsTheOldFile_data();
    void writeFailingHalfWayKeepsTheOldFile();
    void koniecAsksWhenTheSaveFails_data();
    void koniecAsksWhenTheSaveFails();
    void removedWorkingDirectoryFailsWithAReason();
    void saveKeepsTheFilesPermissions();
    void saveKeepsTheFilesOwner();
    void saveThroughASymbolicLink_data();
    void saveThroughASymbolicLink();
    void filesThatAreNotTheOperatorsAreLeftAlone_data();
    void filesThatAreNotTheOperatorsAreLeftAlone();
    void saveAsAnUnprivilegedUser_data();
    void saveAsAnUnprivilegedUser();
};

void FKeyTest::init()
{
    std::memset(FKeySeq, 0, sizeof FKeySeq);
}

void FKeyTest::withoutAFileEveryKeySendsNothingAndKoniecWritesZeros()
{
    WorkingDirectory dir;
    TestWindow w;
    TForm1 &f = *w.form;
    QCOMPARE(Records(), QByteArray(FileSize, '\0'));
    QVERIFY(EveryEntryEndsInZero());

    w.aimAtTerminal();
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
    QVERIFY(!QFile::exists(dir.file(FileName)));

    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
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

    const int used = std::min(size, FileSize);
    QCOMPARE(Records(), file.left(used) + QByteArray(FileSize - used, '\0'));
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
        const int length = std::clamp(used - from, 0, FKeyRecordSize);
        expected.append(QString::fromLatin1(file.mid(from, length)));
        QCOMPARE(FKeyText(k).size(), static_cast<std::size_t>(length));
    }
    QCOMPARE(shown, expected);
    QVERIFY(!Form2);
}

void FKeyTest::shortFileLeavesTheRestAsItWas()
{
    WorkingDirectory dir;
    for (int k = 0; k < FKeyCount; ++k)
        std::memset(FKeySeq[k], 'a' + k, FKeyRecordSize);
    const QByteArray before = Records();
    dir.write(FileName, Pattern(100));
    LoadFKeyFile();
    QCOMPARE(Records(), Pattern(100) + before.mid(100));
    QVERIFY(EveryEntryEndsInZero());
    QCOMPARE(FKeyText(1), Pattern(100).mid(64).toStdString() + std::string(28, 'b'));
}

void FKeyTest::fullSequenceComesBackWholeAfterARestart()
{
    WorkingDirectory dir;
    const QString full = QString::fromLatin1(Pattern(FKeyRecordSize));
    {
        TestWindow w;
        auto ran = WhenEditorShows(w.form.get(), [&](TForm2 &editor) {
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
    QCOMPARE(file.mid(4 * FKeyRecordSize, FKeyRecordSize), full.toLatin1());
    QCOMPARE(file.left(4 * FKeyRecordSize), QByteArray(4 * FKeyRecordSize, '\0'));
    QCOMPARE(file.mid(5 * FKeyRecordSize), QByteArray(7 * FKeyRecordSize, '\0'));

    // A new run in the same folder.
    std::memset(FKeySeq, 0, sizeof FKeySeq);
    TestWindow again;
    QCOMPARE(FKeyText(4), full.toStdString());
    QVERIFY(EveryEntryEndsInZero());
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
        QTest::keyClick(editor.Edits[0], Qt::Key_Delete);
        QTest::keyClicks(editor.Edits[0], QStringLiteral("vwxyz"));
        QTest::mouseClick(editor.Button1, Qt::LeftButton);
    });
    QTest::mouseClick(w.form->Button16, Qt::LeftButton);
    QVERIFY(*ran);

    const QByteArray expected = Record(QByteArray("vwxyz\0GHIJKLMNOPQRST", 20));
    QCOMPARE(Records().left(FKeyRecordSize), expected);
    QCOMPARE(FKeyText(0), std::string("vwxyz"));
    QTest::mouseClick(w.form->Button2, Qt::LeftButton);
    QCOMPARE(dir.read(FileName).left(FKeyRecordSize), expected);

    // Nothing shows the tail: the editor and F1 see the five characters only.
    std::memset(FKeySeq, 0, sizeof FKeySeq);
    TestWindow again;
    QCOMPARE(Records().left(FKeyRecordSize), expected);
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
        Type(editor.Edits[1], QStringLiteral("ąłś ĄŁŚ"));
        QCOMPARE(editor.Edits[1]->text(), QStringLiteral("ąłś ĄŁŚ"));
        QTest::mouseClick(editor.Button1, Qt::LeftButton);
    });
    QTest::mouseClick(w.form->Button16, Qt::LeftButton);
    QVERIFY(*ran);
    QCOMPARE(shown, QStringLiteral("ąłś"));
    QCOMPARE(Records().mid(FKeyRecordSize, 8), QByteArray("\xB9\xB3\x9C \xA5\xA3\x8C\0", 8));

    QTest::mouseClick(w.form->Button2, Qt::LeftButton);
    const QByteArray file = dir.read(FileName);
    QCOMPARE(file.size(), FileSize);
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
    QTest::newRow("close box") << QStringLiteral("close") << false;
}

void FKeyTest::editorClosing()
{
    QFETCH(QString, how);
    QFETCH(bool, stored);
    WorkingDirectory dir;
    TestWindow w;
    TForm1 &f = *w.form;
    StoreFKeyText(2, "stare");
    const QByteArray before = Records();
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));

    QPointer<TForm2> opened;
    bool stillOpen = false;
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
        QCOMPARE(FKeyText(11), Pattern(64).toStdString());
        QCOMPARE(Records().mid(2 * FKeyRecordSize, 6), QByteArray("nowe\0\0", 6));
    } else {
        QCOMPARE(Records(), before);
    }
    QVERIFY(EveryEntryEndsInZero());
    QVERIFY(f.isVisible());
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

    QVERIFY(f.close());
    QVERIFY(!f.isVisible());
    QCOMPARE(FKeyText(0), std::string("nowe"));
    QCOMPARE(dir.read(FileName), file);
    QCOMPARE(FilesIn(dir.path()), QStringList({FileName}));
}

void FKeyTest::f3SendsItsSequence()
{
    WorkingDirectory dir;
    dir.write(FileName, QByteArray(2 * FKeyRecordSize, '\0') + Record(frames::AtLine));
    TestWindow w;
    TForm1 &f = *w.form;
    w.aimAtTerminal();
    f.Edit1->setText(QStringLiteral("inne"));

    QCOMPARE(f.FKeyButtons[2]->objectName(), QStringLiteral("Button6"));
    QTest::mouseClick(f.FKeyButtons[2], Qt::LeftButton);
    QCOMPARE(f.Edit1->text(), QString(frames::AtLine));
    int source = 0;
    QCOMPARE(w.terminal.receive(3000, &source), Hex<QByteArray>(frames::AtDatagram));
    QCOMPARE(source, w.ethernetPort());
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
    QCOMPARE(Records(), QByteArray(FileSize, '\0'));
}

void FKeyTest::writeFailingHalfWayKeepsTheOldFile_data()
{
    QTest::addColumn<bool>("oldFile");
    QTest::newRow("over an old file") << true;
    QTest::newRow("without an old file") << false;
}

void FKeyTest::writeFailingHalfWayKeepsTheOldFile()
{
    QFETCH(bool, oldFile);
    WorkingDirectory dir;
    const QByteArray old = Pattern(FileSize);
    if (oldFile)
        dir.write(FileName, old);
    for (int k = 0; k < FKeyCount; ++k)
        StoreFKeyText(k, "nowy tekst");

    std::string reason;
    bool saved = true;
    {
        FileSizeLimit limit(100);
        QVERIFY(limit.isSet());
        saved = SaveFKeyFile(&reason);
    }
    QVERIFY(!saved);
    QCOMPARE(QString::fromStdString(reason), QString::fromLocal8Bit(std::strerror(EFBIG)));
    if (oldFile) {
        QCOMPARE(dir.read(FileName), old);
        QCOMPARE(FilesIn(dir.path()), QStringList({FileName}));
    } else {
        QCOMPARE(FilesIn(dir.path()), QStringList());
    }

    // Once the limit is gone, the same save succeeds and replaces the file whole.
    QVERIFY(SaveFKeyFile(nullptr));
    QCOMPARE(dir.read(FileName), Records());
    QCOMPARE(FilesIn(dir.path()), QStringList({FileName}));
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
    const QByteArray old = Pattern(FileSize);
    dir.write(FileName, old);
    TestWindow w;
    TForm1 &f = *w.form;
    StoreFKeyText(0, "zmieniony");
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));

    w.boxes.yesNoAnswers.push_back(answer);
    {
        FileSizeLimit limit(100);
        QVERIFY(limit.isSet());
        QTest::mouseClick(f.Button2, Qt::LeftButton);
    }
    const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG));
    QCOMPARE(w.boxes.questions,
             QStringList({QStringLiteral("Nie można zapisać pliku VZL350TEST.DAT: ") + reason
                          + QStringLiteral("\n\nZakończyć bez zapisywania?")}));
    QCOMPARE(f.isVisible(), !answer);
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
    const QString gone = dir.file(QStringLiteral("gone"));
    QVERIFY(QDir().mkdir(gone));
    QVERIFY(QDir::setCurrent(gone));
    QVERIFY(::rmdir(QFile::encodeName(gone).constData()) == 0);

    StoreFKeyText(0, "tekst");
    std::string reason;
    QVERIFY(!SaveFKeyFile(&reason));
    QCOMPARE(QString::fromStdString(reason), QString::fromLocal8Bit(std::strerror(ENOENT)));

    // The window starts there with empty sequences, and "Koniec" asks before leaving.
    std::memset(FKeySeq, 0, sizeof FKeySeq);
    TestWindow w;
    QCOMPARE(Records(), QByteArray(FileSize, '\0'));
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    w.boxes.yesNoAnswers.push_back(true);
    QTest::mouseClick(w.form->Button2, Qt::LeftButton);
    QCOMPARE(w.boxes.questions.size(), 1);
    QVERIFY(
        w.boxes.questions[0].startsWith(QStringLiteral("Nie można zapisać pliku VZL350TEST.DAT: ")
                                        + QString::fromStdString(reason)));
    QVERIFY(!w.form->isVisible());
    QCOMPARE(FilesIn(dir.path()), QStringList());
}

void FKeyTest::saveKeepsTheFilesPermissions()
{
    WorkingDirectory dir;
    const QByteArray path = QFile::encodeName(dir.file(FileName));

    // A new file gets the permissions that the process's mask leaves.
    const mode_t mask = ::umask(022);
    const bool created = SaveFKeyFile(nullptr);
    struct stat status = {};
    const int statResult = ::stat(path.constData(), &status);
    ::umask(mask);
    QVERIFY(created);
    QCOMPARE(statResult, 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0644));

    // A replaced file keeps those of the old one.
    QCOMPARE(::chmod(path.constData(), 0600), 0);
    StoreFKeyText(0, "nowy");
    QVERIFY(SaveFKeyFile(nullptr));
    QCOMPARE(::stat(path.constData(), &status), 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
    QCOMPARE(dir.read(FileName).left(5), QByteArray("nowy", 5));
}

void FKeyTest::saveKeepsTheFilesOwner()
{
    if (::geteuid() != 0)
        QSKIP("only root can give a file to another user; the unprivileged cases cover the rest");
    WorkingDirectory dir;
    const QByteArray path = Native(dir.file(FileName));
    dir.write(FileName, Pattern(FileSize));
    QCOMPARE(::chown(path.constData(), NobodyId, NobodyId), 0);
    QCOMPARE(::chmod(path.constData(), 0640), 0);

    // Saved by root, the operator's file stays the operator's.
    StoreFKeyText(0, "nowy");
    QVERIFY(SaveFKeyFile(nullptr));
    const struct stat status = StatusOf(dir.file(FileName));
    QCOMPARE(status.st_uid, NobodyId);
    QCOMPARE(status.st_gid, NobodyId);
    QCOMPARE(status.st_mode & 07777, mode_t(0640));
    QCOMPARE(dir.read(FileName), Records());
    QCOMPARE(FilesIn(dir.path()), QStringList({FileName}));
}

void FKeyTest::saveThroughASymbolicLink_data()
{
    QTest::addColumn<QString>("link"); // what VZL350TEST.DAT points to; "@" stands for the folder
    QTest::addColumn<QString>("second"); // cel/posrednik points to this, when not empty
    QTest::addColumn<QString>("file"); // the file that gets the content
    QTest::addColumn<bool>("exists");

    QTest::newRow("link beside its file") << "dane.dat"
                                          << ""
                                          << "dane.dat" << true;
    QTest::newRow("link into a subfolder") << "cel/dane.dat"
                                           << ""
                                           << "cel/dane.dat" << true;
    QTest::newRow("absolute link") << "@/cel/dane.dat"
                                   << ""
                                   << "cel/dane.dat" << true;
    QTest::newRow("link to a link, read from its own folder") << "cel/posrednik"
                                                              << "dane.dat"
                                                              << "cel/dane.dat" << true;
    QTest::newRow("link to a file not yet there") << "cel/nowy.dat"
                                                  << ""
                                                  << "cel/nowy.dat" << false;
}

void FKeyTest::saveThroughASymbolicLink()
{
    QFETCH(QString, link);
    QFETCH(QString, second);
    QFETCH(QString, file);
    QFETCH(bool, exists);
    WorkingDirectory dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("cel")));
    const QString target = link.replace(QLatin1Char('@'), dir.path());
    QCOMPARE(::symlink(Native(target).constData(), Native(dir.file(FileName)).constData()), 0);
    if (!second.isEmpty())
        QCOMPARE(::symlink(Native(second).constData(),
                           Native(dir.file(QStringLiteral("cel/posrednik"))).constData()),
                 0);
    const QByteArray old = Pattern(FileSize);
    if (exists) {
        dir.write(file, old);
        QCOMPARE(::chmod(Native(dir.file(file)).constData(), 0640), 0);
    }
    const QStringList entries = EntriesIn(dir.path());
    const QStringList inCel = EntriesIn(dir.file(QStringLiteral("cel")));

    const mode_t mask = ::umask(022);
    StoreFKeyText(0, "nowy");
    std::string reason;
    const bool saved = SaveFKeyFile(&reason);
    ::umask(mask);
    QVERIFY2(saved, reason.c_str());

    // The links stay links, pointing where they did; the file at the end of them has the content.
    QVERIFY(S_ISLNK(StatusOf(dir.file(FileName)).st_mode));
    QCOMPARE(LinkText(dir.file(FileName)), target);
    if (!second.isEmpty())
        QCOMPARE(LinkText(dir.file(QStringLiteral("cel/posrednik"))), second);
    const struct stat status = StatusOf(dir.file(file));
    QVERIFY(S_ISREG(status.st_mode));
    QCOMPARE(status.st_mode & 07777, mode_t(exists ? 0640 : 0644));
    QCOMPARE(dir.read(file), Records());
    // Nothing else: no temporary file left beside the link or beside the file.
    QCOMPARE(EntriesIn(dir.path()), entries);
    QStringList expectedInCel = inCel;
    if (!exists) {
        expectedInCel.append(QFileInfo(file).fileName());
        expectedInCel.sort();
    }
    QCOMPARE(EntriesIn(dir.file(QStringLiteral("cel"))), expectedInCel);
}

void FKeyTest::filesThatAreNotTheOperatorsAreLeftAlone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("link to itself") << "loop" << QString::fromUtf8(SystemReason(ELOOP));
    QTest::newRow("named pipe") << "fifo" << QStringLiteral("Nieprawidłowy argument");
    QTest::newRow("link to a device") << "device" << QStringLiteral("Nieprawidłowy argument");
}

// A name that does not lead to a regular file is not the operator's file: the save fails with a
// reason and leaves the name as it was.
void FKeyTest::filesThatAreNotTheOperatorsAreLeftAlone()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    WorkingDirectory dir;
    const QByteArray path = Native(dir.file(FileName));
    if (kind == QLatin1String("loop"))
        QCOMPARE(::symlink(FileName.toLatin1().constData(), path.constData()), 0);
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    else
        QCOMPARE(::symlink("/dev/null", path.constData()), 0);
    const struct stat before = StatusOf(dir.file(FileName));

    StoreFKeyText(0, "nowy");
    std::string given;
    QVERIFY(!SaveFKeyFile(&given));
    QCOMPARE(QString::fromUtf8(given), reason);
    const struct stat after = StatusOf(dir.file(FileName));
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(EntriesIn(dir.path()), QStringList({FileName}));
    QVERIFY(S_ISCHR(StatusOf(QStringLiteral("/dev/null")).st_mode));
}

void FKeyTest::saveAsAnUnprivilegedUser_data()
{
    QTest::addColumn<bool>("link"); // VZL350TEST.DAT a link to cel/dane.dat, else the file itself
    QTest::addColumn<bool>("folderOpen"); // the user may make files in the file's folder
    QTest::addColumn<QString>("owner"); // "user", "other" (root), or "" for no file
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("saved");

    QTest::newRow("closed folder, own writable file: written in place")
        << false << false << "user" << 0644 << true;
    QTest::newRow("closed folder, another's file writable by all: written in place")
        << false << false << "other" << 0666 << true;
    QTest::newRow("closed folder, no file: none can be made") << false << false << "" << 0 << false;
    QTest::newRow("own file without write permission: not replaced")
        << false << true << "user" << 0444 << false;
    QTest::newRow("another's file without write permission: not replaced")
        << false << true << "other" << 0644 << false;
    QTest::newRow("another's file writable by all: written, stays another's")
        << false << true << "other" << 0666 << true;
    QTest::newRow("link into a closed folder: the file written in place")
        << true << false << "user" << 0644 << true;
    QTest::newRow("link to a file without write permission: neither replaced")
        << true << true << "user" << 0444 << false;
}

// Permissions bite only for a user without privileges: each case runs "Koniec" in a window of
// such a user, in a process of its own.
void FKeyTest::saveAsAnUnprivilegedUser()
{
    QFETCH(bool, link);
    QFETCH(bool, folderOpen);
    QFETCH(QString, owner);
    QFETCH(int, mode);
    QFETCH(bool, saved);

    WorkingDirectory dir;
    // QTemporaryDir makes a private folder; the user must reach into it.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                  | QFile::ReadGroup | QFile::ExeGroup
                                                  | QFile::ReadOther | QFile::ExeOther));
    UnprivilegedKoniec user(dir.path());
    if (!user.whyNot().isEmpty())
        QSKIP(qPrintable(user.whyNot()));
    if (owner == QLatin1String("other") && !user.asRoot())
        QSKIP("a file of another user can only be made by root");

    // The working folder, and the folder that holds the file: the same one unless through a link.
    const QString work = dir.file(QStringLiteral("praca"));
    const QString folder = link ? QDir(work).filePath(QStringLiteral("cel")) : work;
    const QString file = QDir(folder).filePath(link ? QStringLiteral("dane.dat") : FileName);
    QVERIFY(QDir().mkpath(folder));
    if (link)
        QCOMPARE(::symlink("cel/dane.dat", Native(QDir(work).filePath(FileName)).constData()), 0);
    const QByteArray old = Pattern(FileSize);
    if (!owner.isEmpty()) {
        QFile written(file);
        QVERIFY(written.open(QIODevice::WriteOnly));
        QCOMPARE(written.write(old), qint64(FileSize));
        written.close();
        if (owner == QLatin1String("user") && user.asRoot())
            QCOMPARE(::chown(Native(file).constData(), user.userId(), user.groupId()), 0);
        QCOMPARE(::chmod(Native(file).constData(), static_cast<mode_t>(mode)), 0);
    }
    // Folders of the user's own, closed ones of root; closed for a user without privileges (the
    // test itself) by taking away their write permission.
    for (const QString &place : {work, folder}) {
        const bool open = place == folder ? folderOpen : true;
        if (user.asRoot() && open)
            QCOMPARE(::chown(Native(place).constData(), user.userId(), user.groupId()), 0);
        QCOMPARE(::chmod(Native(place).constData(), open ? 0755 : 0555), 0);
    }
    const struct stat before = StatusOf(file);
    const QStringList entries = EntriesIn(folder);

    QString questions;
    const int status = user.run(work, questions);
    // Write permission back, so that the test's folder can be removed.
    for (const QString &place : {work, folder})
        ::chmod(Native(place).constData(), 0755);
    QVERIFY2(status == 0 || status == 1, qPrintable(user.errors()));

    // Saved, the window closed without a question; else the question names the system's reason.
    QCOMPARE(status == 0, saved);
    QCOMPARE(questions, saved ? QString() : SaveQuestion(QStringLiteral("Brak dostępu")));
    if (link) {
        QVERIFY(S_ISLNK(StatusOf(QDir(work).filePath(FileName)).st_mode));
        QCOMPARE(LinkText(QDir(work).filePath(FileName)), QStringLiteral("cel/dane.dat"));
    }
    if (owner.isEmpty()) {
        QCOMPARE(EntriesIn(folder), QStringList());
        return;
    }
    // The same file as before, with its owner and permissions: written in place or not at all.
    const struct stat after = StatusOf(file);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(after.st_mode, before.st_mode);
    QFile content(file);
    QVERIFY(content.open(QIODevice::ReadOnly));
    const QByteArray expected = QByteArray(ChildText, sizeof ChildText) + old.mid(sizeof ChildText);
    QCOMPARE(content.readAll(), saved ? expected : old);
    QCOMPARE(EntriesIn(folder), entries);
}

// The test's program is also the child of the unprivileged cases.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    if (argc == 3 && std::strcmp(argv[1], ChildOption) == 0)
        return KoniecInFolder(argv[2]);
    FKeyTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "FKeyTest.moc"
