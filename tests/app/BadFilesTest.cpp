// Files in the working directory that the operator did not mean to be there: a binary or huge
// "rozkazy.txt", odd bytes in it, function-key files of every awkward size, folders where the files
// should be, and a working directory that cannot be written. The window must start, show what
// the reading rules give, and lose none of the operator's sequences. (Named pipes and devices in
// place of the files: tests/config.)

#include "CommandList.h"
#include "ComposeDatagram.h"
#include "Efki.h"
#include "FKeyRecords.h"
#include "Main.h"
#include "Support.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <unistd.h>

namespace {

const QString CommandFile = QStringLiteral("rozkazy.txt");
const QString FKeyFile = QStringLiteral("VZL350TEST.DAT");
constexpr int FileSize = FKeyCount * FKeyRecordSize;
constexpr int ItemLength = 48;

// size bytes from a fixed seed; every byte value, zero included, unless excluded.
QByteArray RandomBytes(int size, unsigned seed, const QByteArray &excluded = QByteArray())
{
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    QByteArray bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        const char c = static_cast<char>(byte(generator));
        if (!excluded.contains(c))
            bytes.append(c);
    }
    return bytes;
}

// The command list as the reading rules give it, read independently of the program: carriage
// returns dropped and nothing from a 0x1A byte on (text mode), then fgets with a 49-byte buffer,
// the last line feed of each read removed, each item a C string.
QStringList ExpectedItems(const QByteArray &file)
{
    QByteArray text;
    for (const char c : file) {
        if (c == '\x1A')
            break;
        if (c != '\r')
            text.append(c);
    }
    QStringList items;
    if (text.isEmpty())
        return items;
    std::FILE *stream = fmemopen(text.data(), static_cast<std::size_t>(text.size()), "r");
    char line[ItemLength + 1];
    while (std::fgets(line, sizeof line, stream)) {
        if (char *feed = std::strrchr(line, '\n'))
            *feed = 0;
        items.append(FromWin1250(line));
    }
    std::fclose(stream);
    return items;
}

QStringList Shown(const QComboBox &combo)
{
    QStringList items;
    for (int i = 0; i < combo.count(); ++i)
        items.append(combo.itemText(i));
    return items;
}

// Every item keeps to the rules: at most 48 characters, none of the bytes that end or cut a read.
bool ItemsKeepTheRules(const QStringList &items)
{
    for (const QString &item : items) {
        if (item.size() > ItemLength)
            return false;
        for (const QChar c : item) {
            if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x1A) || c.isNull())
                return false;
        }
    }
    return true;
}

// What the program writes on standard error while one of these lives.
class StandardErrorCapture
{
public:
    StandardErrorCapture()
        : m_saved(::dup(STDERR_FILENO))
        , m_file(std::tmpfile())
    {
        std::fflush(stderr);
        ::dup2(::fileno(m_file), STDERR_FILENO);
    }
    ~StandardErrorCapture()
    {
        restore();
        std::fclose(m_file);
    }
    StandardErrorCapture(const StandardErrorCapture &) = delete;
    StandardErrorCapture &operator=(const StandardErrorCapture &) = delete;

    QByteArray Text()
    {
        restore();
        std::rewind(m_file);
        QByteArray text;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0;)
            text.append(buffer, static_cast<qsizetype>(n));
        return text;
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    int m_saved;
    std::FILE *m_file;
};

QStringList FilesIn(const QString &path)
{
    return QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The window started in a working directory whose command list is at path: how long it took to
// be built and shown, what its list holds, and what it told.
struct StartWithList
{
    qint64 startMs = 0;
    QStringList shown;
    QStringList boxes;
    QByteArray standardError;
};

StartWithList StartWindow()
{
    StartWithList start;
    StandardErrorCapture capture;
    QElapsedTimer timer;
    timer.start();
    TestWindow w;
    w.form->show();
    if (!QTest::qWaitForWindowExposed(w.form.get()))
        qFatal("the window was not shown");
    start.startMs = timer.elapsed();
    start.standardError = capture.Text();
    QTest::qWait(50);
    start.shown = Shown(*w.form->ComboBox1);
    start.boxes = w.boxes.messages;
    return start;
}

} // namespace

class BadFilesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void commandListOddBytes_data();
    void commandListOddBytes();
    void commandListOfRandomBytes();
    void commandListOfOneTenMegabyteLine();
    void commandListPastItsBounds_data();
    void commandListPastItsBounds();
    void commandListOfASparseGigabyte();
    void commandListCutText_data();
    void commandListCutText();
    void commandListThatIsAFolder();
    void fKeyFileSizes_data();
    void fKeyFileSizes();
    void fKeyFileThatIsAFolder();
    void fKeyFileSaveToldInPolish_data();
    void fKeyFileSaveToldInPolish();
    void unwritableWorkingDirectoryLosesNothing_data();
    void unwritableWorkingDirectoryLosesNothing();
};

void BadFilesTest::init()
{
    // The table is the process's; every window in a run starts from an empty one.
    std::memset(FKeySeq, 0, sizeof FKeySeq);
}

void BadFilesTest::commandListOddBytes_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("shown");

    const QString none = QStringLiteral("Brak rozkazów");
    QTest::newRow("0x1A in the middle ends the data")
        << QByteArray("41 Test\nA1 Cz\x1A"
                      "as\nA0\n")
        << QStringList({"41 Test", "A1 Cz"}) << QStringLiteral("A1 Cz");
    QTest::newRow("0x1A first") << QByteArray("\x1A"
                                              "41 Test\n")
                                << QStringList() << none;
    QTest::newRow("carriage returns alone") << QByteArray("\r\r\r") << QStringList() << none;
    QTest::newRow("carriage returns inside a line")
        << QByteArray("41\r Te\rst\r\n\rA1\r") << QStringList({"41 Test", "A1"})
        << QStringLiteral("A1");
    QTest::newRow("carriage return and line feed pairs only")
        << QByteArray("\r\n\r\n") << QStringList({"", ""}) << QString();
    QTest::newRow("48 carriage returns and a letter")
        << QByteArray(48, '\r') + "A" << QStringList({"A"}) << QStringLiteral("A");
    QTest::newRow("zero byte cuts its item")
        << QByteArray("41 Te\0st\nA1\n", 12) << QStringList({"41 Te", "A1"})
        << QStringLiteral("A1");
    QTest::newRow("zero byte at a read's start")
        << QByteArray(48, 'X') + QByteArray("\0Y\n", 3)
        << QStringList({QString(48, QLatin1Char('X')), ""}) << QString();
}

void BadFilesTest::commandListOddBytes()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, items);
    QFETCH(QString, shown);

    WorkingDirectory dir;
    dir.write(CommandFile, file);
    TestWindow w;
    QCOMPARE(Shown(*w.form->ComboBox1), items);
    QCOMPARE(ExpectedItems(file), items);
    QCOMPARE(w.form->ComboBox1->currentText(), shown);
}

void BadFilesTest::commandListOfRandomBytes()
{
    WorkingDirectory dir;
    QByteArray file = RandomBytes(256 * 1024, 20240611, QByteArray("\x1A", 1));
    file.append(RandomBytes(1024, 7)); // somewhere in here a 0x1A ends the data
    dir.write(CommandFile, file);

    TestWindow w;
    const QStringList shown = Shown(*w.form->ComboBox1);
    QVERIFY(shown.size() > 1000);
    QVERIFY(ItemsKeepTheRules(shown));
    QCOMPARE(shown, ExpectedItems(file));
    QCOMPARE(w.form->ComboBox1->currentIndex(), 1);

    // The window works on: a command from the list is built and the window closes normally.
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    QTest::mouseClick(w.form->Button2, Qt::LeftButton);
    QVERIFY(!w.form->isVisible());
}

void BadFilesTest::commandListOfOneTenMegabyteLine()
{
    // Read up to the bound of items: the first 10,000 pieces of 48 characters, and a box (and a
    // line on standard error) about the rest of the file.
    constexpr int Size = 10 * 1024 * 1024;
    WorkingDirectory dir;
    QByteArray file(Size, Qt::Uninitialized);
    for (int i = 0; i < Size; ++i)
        file[i] = static_cast<char>('A' + i % 26);
    dir.write(CommandFile, file);

    QElapsedTimer timer;
    timer.start();
    const CommandListRead read = ReadCommandList(dir.file(CommandFile).toStdString());
    const qint64 readMs = timer.restart();
    TestWindow w;
    const qint64 startMs = timer.restart();
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    const qint64 showMs = timer.elapsed();
    qInfo("10 MB line: reading %lld ms, window built %lld ms, shown %lld ms", readMs, startMs,
          showMs);

    constexpr int expectedItems = int(CommandListMostItems);
    QCOMPARE(int(read.items.size()), expectedItems);
    QCOMPARE(read.bytesLeftOut, std::uint64_t(Size - expectedItems * ItemLength));
    QCOMPARE(w.form->ComboBox1->count(), expectedItems);
    for (int i : {0, 1, expectedItems / 2, expectedItems - 1})
        QCOMPARE(w.form->ComboBox1->itemText(i),
                 QString::fromLatin1(file.mid(qsizetype(i) * ItemLength, ItemLength)));
    QCOMPARE(w.form->ComboBox1->currentIndex(), 1);
    QTRY_COMPARE(w.boxes.messages,
                 QStringList({QStringLiteral(
                     "Plik rozkazy.txt jest za długi na listę rozkazów (najwyżej 10 000 pozycji z "
                     "pierwszego 1 MiB pliku). Wczytano: 10 000 pozycji. Pominięto resztę pliku: "
                     "10 005 760 bajtów.")}));
    // Generous for a loaded machine and a sanitizer build; the time is printed above.
    QVERIFY2(startMs + showMs < 10000, "the window took more than ten seconds to start");
}

void BadFilesTest::commandListPastItsBounds_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("items");
    QTest::addColumn<qint64>("leftOut"); // bytes; 0: no box

    constexpr int MiB = 1024 * 1024;
    const int most = int(CommandListMostItems);
    QTest::newRow("a million empty lines")
        << QByteArray(1000000, '\n') << most << qint64(1000000 - most);
    QByteArray lines;
    for (int i = 0; i < most + 5; ++i)
        lines += "41 Test " + QByteArray::number(i) + "\r\n";
    const qsizetype fifthFromLast = lines.size() - 5 * qsizetype(sizeof "41 Test 10000\r\n" - 1);
    QTest::newRow("five lines past the bound of items")
        << lines << most << qint64(lines.size() - fifthFromLast);
    QTest::newRow("the bound of items exactly") << lines.left(fifthFromLast) << most << qint64(0);
    QTest::newRow("the bound of items, then carriage returns and 0x1A")
        << lines.left(fifthFromLast) + "\r\r\x1A" + "41 Test\n"
        << most << qint64(0);
    // Lines of a letter and 200 carriage returns: the bound of bytes comes first, in a line.
    QByteArray sparse;
    while (sparse.size() < 2 * MiB)
        sparse += "A" + QByteArray(200, '\r') + "\n";
    QTest::newRow("two megabytes of few items")
        << sparse << int(ExpectedItems(sparse.left(MiB)).size()) << qint64(sparse.size() - MiB);
    QTest::newRow("carriage returns only") << QByteArray(MiB + 10, '\r') + "41 Test\n"
                                           << 0 << qint64(18);
    QTest::newRow("the bound of bytes exactly") << QByteArray(MiB - 8, '\r') + "41 Test\n"
                                                << 1 << qint64(0);
}

void BadFilesTest::commandListPastItsBounds()
{
    QFETCH(QByteArray, file);
    QFETCH(int, items);
    QFETCH(qint64, leftOut);
    WorkingDirectory dir;
    dir.write(CommandFile, file);

    const CommandListRead read = ReadCommandList(CommandFile.toStdString());
    QCOMPARE(int(read.items.size()), items);
    QCOMPARE(read.bytesLeftOut, std::uint64_t(leftOut));
    QCOMPARE(read.fileBytes, std::uint64_t(file.size()));

    // The window shows what the rules give for the file cut where reading stopped, and tells the
    // rest once, in a box and in the same words on standard error.
    const StartWithList start = StartWindow();
    const QStringList expected = ExpectedItems(file.left(1024 * 1024)).mid(0, items);
    QCOMPARE(start.shown, expected);
    QVERIFY2(start.startMs < 10000, qPrintable(QString::number(start.startMs)));
    if (leftOut == 0) {
        QVERIFY(start.boxes.isEmpty());
        QVERIFY(start.standardError.isEmpty());
        return;
    }
    const QString told = TForm1::CommandListCutText(std::size_t(items), std::uint64_t(leftOut));
    QCOMPARE(start.boxes, QStringList({told}));
    QCOMPARE(QString::fromUtf8(start.standardError), QStringLiteral("ulmido: ") + told + "\n");
}

void BadFilesTest::commandListOfASparseGigabyte()
{
    // A gigabyte of zero bytes taking no room on the disk: read up to the bound of items (pieces
    // of 48 zero bytes, each an empty item) and no further, so the window is up at once.
    constexpr qint64 GiB = qint64(1) << 30;
    WorkingDirectory dir;
    {
        QFile file(dir.file(CommandFile));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(GiB));
    }
    QElapsedTimer timer;
    timer.start();
    const CommandListRead read = ReadCommandList(CommandFile.toStdString());
    const qint64 readMs = timer.elapsed();
    QCOMPARE(read.items, std::vector<std::string>(CommandListMostItems));
    QCOMPARE(read.bytesLeftOut, std::uint64_t(GiB) - CommandListMostItems * ItemLength);

    const StartWithList start = StartWindow();
    qInfo("sparse gigabyte: reading %lld ms, window built and shown %lld ms", readMs,
          start.startMs);
    QVERIFY2(readMs < 1000, "reading the list took more than a second");
    QCOMPARE(start.shown.size(), int(CommandListMostItems));
    QCOMPARE(start.boxes,
             QStringList({QStringLiteral(
                 "Plik rozkazy.txt jest za długi na listę rozkazów (najwyżej 10 000 pozycji z "
                 "pierwszego 1 MiB pliku). Wczytano: 10 000 pozycji. Pominięto resztę pliku: "
                 "1 073 261 824 bajty.")}));
    QCOMPARE(start.standardError, QByteArray("ulmido: ") + start.boxes[0].toUtf8() + "\n");
    // Generous for a loaded machine and a sanitizer build; the time is printed above.
    QVERIFY2(start.startMs < 10000, "the window took more than ten seconds to start");
}

void BadFilesTest::commandListCutText_data()
{
    QTest::addColumn<qulonglong>("items");
    QTest::addColumn<qulonglong>("bytes");
    QTest::addColumn<QString>("counts");
    // The forms that Polish gives a noun after a number.
    QTest::newRow("one") << 1ULL << 1ULL
                         << QStringLiteral("1 pozycja. Pominięto resztę pliku: 1 bajt");
    QTest::newRow("two to four") << 2ULL << 4ULL
                                 << QStringLiteral("2 pozycje. Pominięto resztę pliku: 4 bajty");
    QTest::newRow("twelve to fourteen")
        << 12ULL << 14ULL << QStringLiteral("12 pozycji. Pominięto resztę pliku: 14 bajtów");
    QTest::newRow("twenty-two, a hundred and four")
        << 22ULL << 104ULL << QStringLiteral("22 pozycje. Pominięto resztę pliku: 104 bajty");
    QTest::newRow("none, five") << 0ULL << 5ULL
                                << QStringLiteral("0 pozycji. Pominięto resztę pliku: 5 bajtów");
    QTest::newRow("thousands") << 1000ULL << 1234567ULL
                               << QStringLiteral(
                                      "1 000 pozycji. Pominięto resztę pliku: 1 234 567 bajtów");
}

void BadFilesTest::commandListCutText()
{
    QFETCH(qulonglong, items);
    QFETCH(qulonglong, bytes);
    QFETCH(QString, counts);
    QCOMPARE(TForm1::CommandListCutText(std::size_t(items), bytes),
             QStringLiteral("Plik rozkazy.txt jest za długi na listę rozkazów (najwyżej 10 000 "
                            "pozycji z pierwszego 1 MiB pliku). Wczytano: ")
                 + counts + QLatin1Char('.'));
}

void BadFilesTest::commandListThatIsAFolder()
{
    WorkingDirectory dir;
    QVERIFY(QDir(dir.path()).mkdir(CommandFile));
    TestWindow w;
    QCOMPARE(w.form->ComboBox1->count(), 0);
    QCOMPARE(w.form->ComboBox1->currentText(), QStringLiteral("Brak rozkazów"));
    QVERIFY(w.boxes.messages.isEmpty());
    QVERIFY(w.boxes.exceptions.isEmpty());
}

void BadFilesTest::fKeyFileSizes_data()
{
    QTest::addColumn<int>("size");
    for (int size : {0, 1, 767, 768, 1000})
        QTest::addRow("%d bytes", size) << size;
}

void BadFilesTest::fKeyFileSizes()
{
    QFETCH(int, size);
    WorkingDirectory dir;
    // Any byte but the two whose reading the platform leaves open (carriage return, 0x1A).
    const QByteArray file = RandomBytes(size, 768 + static_cast<unsigned>(size), "\r\x1A");
    dir.write(FKeyFile, file);

    TestWindow w;
    TForm1 &f = *w.form;
    // Record k into entry k, as it stands; where the file ends, the entries stay empty.
    const QByteArray expected
        = file.left(FileSize) + QByteArray(FileSize - qMin(size, FileSize), 0);
    QCOMPARE(Records<QByteArray>(), expected);
    for (int k = 0; k < FKeyCount; ++k)
        QCOMPARE(FKeySeq[k][FKeyRecordSize], std::uint8_t(0));

    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));

    // Every key sends what its line composes to, a line of up to 64 characters.
    w.aimAtTerminal();
    for (int k = 0; k < FKeyCount; ++k) {
        QTest::mouseClick(f.FKeyButtons[k], Qt::LeftButton);
        const std::string text = FKeyText(k);
        QVERIFY(text.size() <= std::size_t(FKeyRecordSize));
        QCOMPARE(f.Edit1->text(), FromWin1250(text));
        const Datagram datagram = ComposeDatagram(text);
        if (datagram.length == 0) {
            QVERIFY(w.terminal.nothingWithin(50));
            continue;
        }
        QCOMPARE(
            w.terminal.receive(),
            QByteArray(reinterpret_cast<const char *>(datagram.bytes.data()), datagram.length));
    }
    QVERIFY(w.boxes.exceptions.isEmpty());

    // "Koniec" writes the table back: the first 768 bytes, zeros where the file ended.
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    QVERIFY(!f.isVisible());
    QCOMPARE(dir.read(FKeyFile), expected);
    QCOMPARE(FilesIn(dir.path()), QStringList({FKeyFile}));
}

void BadFilesTest::fKeyFileThatIsAFolder()
{
    WorkingDirectory dir;
    QVERIFY(QDir(dir.path()).mkdir(FKeyFile));
    TestWindow w;
    TForm1 &f = *w.form;
    QCOMPARE(Records<QByteArray>(), QByteArray(FileSize, 0));
    StoreFKeyText(2, frames::AtLine);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));

    // The folder cannot be replaced: "Koniec" asks, "Nie" stays with the sequences kept.
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    QCOMPARE(w.boxes.questions.size(), 1);
    QVERIFY(f.isVisible());
    QCOMPARE(FKeyText(2), std::string(frames::AtLine));
    QVERIFY(QFileInfo(dir.file(FKeyFile)).isDir());
    QCOMPARE(FilesIn(dir.path()), QStringList());

    // "Tak" leaves without saving; the folder is still there.
    w.boxes.yesNoAnswers.push_back(true);
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    QCOMPARE(w.boxes.questions.size(), 2);
    QVERIFY(!f.isVisible());
    QVERIFY(QFileInfo(dir.file(FKeyFile)).isDir());
    QCOMPARE(FilesIn(dir.path()), QStringList());
}

// Whatever stands in the file's way, "Koniec" gives the reason in Polish, as the other boxes do,
// and says it in one line on standard error too.
void BadFilesTest::fKeyFileSaveToldInPolish_data()
{
    QTest::addColumn<QString>("linkTarget"); // empty: a folder of the file's name
    QTest::addColumn<QString>("reason");
    QTest::newRow("a folder") << QString() << QStringLiteral("Jest katalogiem");
    QTest::newRow("a link to itself")
        << FKeyFile << QStringLiteral("Za duże zagnieżdżenie dowiązań symbolicznych");
    QTest::newRow("a link into a missing folder")
        << QStringLiteral("nowhere/") + FKeyFile
        << QStringLiteral("Nie ma takiego pliku ani katalogu");
}

void BadFilesTest::fKeyFileSaveToldInPolish()
{
    QFETCH(QString, linkTarget);
    QFETCH(QString, reason);
    WorkingDirectory dir;
    if (linkTarget.isEmpty())
        QVERIFY(QDir(dir.path()).mkdir(FKeyFile));
    else
        QVERIFY(::symlink(linkTarget.toUtf8().constData(), FKeyFile.toUtf8().constData()) == 0);
    TestWindow w;
    TForm1 &f = *w.form;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));

    StandardErrorCapture standardError;
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    const QString fault = QStringLiteral("Nie można zapisać pliku VZL350TEST.DAT: ") + reason;
    QCOMPARE(w.boxes.questions,
             QStringList({fault + QStringLiteral("\n\nZakończyć bez zapisywania?")}));
    QCOMPARE(QString::fromUtf8(standardError.Text()), QStringLiteral("ulmido: ") + fault + '\n');
    QVERIFY(f.isVisible());
}

void BadFilesTest::unwritableWorkingDirectoryLosesNothing_data()
{
    QTest::addColumn<bool>("removed");
    QTest::newRow("working directory removed") << true;
    QTest::newRow("no file may grow") << false;
}

void BadFilesTest::unwritableWorkingDirectoryLosesNothing()
{
    QFETCH(bool, removed);
    WorkingDirectory dir;
    const QByteArray old = RandomBytes(FileSize, 99, QByteArray("\0\r\x1A", 3));
    const QString place = dir.file(QStringLiteral("place"));
    QVERIFY(QDir().mkdir(place));
    QVERIFY(QDir::setCurrent(place));
    {
        QFile file(QDir(place).filePath(FKeyFile));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(old), qint64(FileSize));
    }
    TestWindow w;
    TForm1 &f = *w.form;
    QCOMPARE(Records<QByteArray>(), old);
    StoreFKeyText(0, "zmieniony");
    const QByteArray sequences = Records<QByteArray>();
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));

    if (removed) {
        QVERIFY(QFile::remove(QDir(place).filePath(FKeyFile)));
        QVERIFY(QDir().rmdir(place));
        QTest::mouseClick(f.Button2, Qt::LeftButton);
    } else {
        FileSizeLimit limit(0);
        QVERIFY(limit.isSet());
        QTest::mouseClick(f.Button2, Qt::LeftButton);
    }

    // Asked, answered "Nie": the window stays and the sequences are as they were.
    QCOMPARE(w.boxes.questions.size(), 1);
    QVERIFY(w.boxes.questions[0].startsWith(QStringLiteral("Nie można zapisać pliku ")));
    QVERIFY(f.isVisible());
    QCOMPARE(Records<QByteArray>(), sequences);
    QCOMPARE(FKeyText(0), std::string("zmieniony"));
    if (!removed) {
        // Nothing half-written: the old file whole, no temporary file left behind.
        QFile file(QDir(place).filePath(FKeyFile));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), old);
        QCOMPARE(FilesIn(place), QStringList({FKeyFile}));
    }

    // Once there is somewhere to write, "Koniec" saves them all and leaves.
    const QString elsewhere = dir.file(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkdir(elsewhere));
    QVERIFY(QDir::setCurrent(elsewhere));
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    QCOMPARE(w.boxes.questions.size(), 1);
    QVERIFY(!f.isVisible());
    QFile saved(QDir(elsewhere).filePath(FKeyFile));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), sequences);
}

QTEST_MAIN(BadFilesTest)
#include "BadFilesTest.moc"
