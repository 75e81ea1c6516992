// The pane's line store on its own: what it holds after any mix of appends, edits and clears,
// the oldest lines leaving at its bound, the offsets of the text, and the memory it gives back or
// reuses.

#include "LineStore.h"

#include <QRandomGenerator>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <vector>

namespace {

// A line as the store gives it back: its line breaks as their control pictures.
QString Held(QString text)
{
    text.replace(QLatin1Char('\n'), QChar(0x240A));
    text.replace(QLatin1Char('\r'), QChar(0x240D));
    return text;
}

// A line of one of the kinds that the store holds differently, numbered so that lines differ.
QString RandomLine(QRandomGenerator &random, int serial)
{
    switch (random.bounded(10)) {
    case 0:
        return QString();
    case 1:
        return QStringLiteral("Czyść ekran %1").arg(serial); // UTF-16
    case 2:
        return QStringLiteral("a\r\n%1\n").arg(serial); // line breaks: UTF-16 as well
    case 3:
        // Now and then a line too long to share a chunk with others.
        if (random.bounded(50) == 0)
            return QString(20000, QLatin1Char('x')) + QString::number(serial);
        break;
    default:
        break;
    }
    return QStringLiteral("Obiekt: %1").arg(serial); // Latin-1
}

// Every line in order, and no memory held once no line is.
void CompareWithModel(const TLineStore &store, const std::vector<QString> &model)
{
    QCOMPARE(store.size(), qsizetype(model.size()));
    for (std::size_t i = 0; i < model.size(); ++i)
        QCOMPARE(store.at(qsizetype(i)), model[i]);
    if (model.empty())
        QCOMPARE(store.heldBytes(), std::size_t(0));
}

// The store's rule at its bound, on a plain list: once bound + block lines are held, the oldest
// block leaves.
void AppendToModel(std::vector<QString> &model, const QString &line, qsizetype bound,
                   qsizetype block)
{
    model.push_back(line);
    if (qsizetype(model.size()) >= bound + block)
        model.erase(model.begin(), model.begin() + block);
}

qsizetype Characters(const std::vector<QString> &lines, std::size_t from, std::size_t to)
{
    qsizetype characters = 0;
    for (std::size_t i = from; i < to; ++i)
        characters += lines[i].size();
    return characters;
}

} // namespace

class LineStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void storeKeepsOrderThroughEdits();
    void matchesAPlainListAfterEveryStep();
    void oldestLinesLeaveInBlocksAtTheBound_data();
    void oldestLinesLeaveInBlocksAtTheBound();
    void boundHoldsThroughEdits();
    void countsTheLinesThatLeftAtTheBound();
    void memoryStaysFlatAtTheBound_data();
    void memoryStaysFlatAtTheBound();
    void offsetsOfTheJoinedText_data();
    void offsetsOfTheJoinedText();
    void latin1LinesHeldAsTheirText_data();
    void latin1LinesHeldAsTheirText();
};

void LineStoreTest::storeKeepsOrderThroughEdits()
{
    // Single inserts and removals anywhere, across the index pages, against a plain list. (They
    // are too spread out to split a page; the runs of the next test do that.)
    TLineStore store;
    QStringList model;
    for (int i = 0; i < 10000; ++i) {
        store.append(QString::number(i));
        model.append(QString::number(i));
    }
    QRandomGenerator random(7);
    for (int step = 0; step < 6000; ++step) {
        const qsizetype line = random.bounded(int(model.size()) + 1);
        // Some lines need UTF-16, the others are held a byte a character.
        const QString text = (step % 3 ? QStringLiteral("e%1") : QStringLiteral("ż%1")).arg(step);
        switch (random.bounded(4)) {
        case 0:
        case 1:
            store.insert(line, text);
            model.insert(line, text);
            break;
        case 2:
            if (line < model.size()) {
                store.replace(line, text);
                model[line] = text;
            }
            break;
        default: {
            const qsizetype count = std::min<qsizetype>(random.bounded(5000), model.size() - line);
            store.remove(line, count);
            model.remove(line, count);
            break;
        }
        }
        QCOMPARE(store.size(), model.size());
    }
    for (qsizetype i = 0; i < model.size(); ++i)
        QCOMPARE(store.at(i), model[i]);
    store.remove(0, store.size());
    QCOMPARE(store.size(), qsizetype(0));
    QCOMPARE(store.heldBytes(), std::size_t(0));
}

void LineStoreTest::matchesAPlainListAfterEveryStep()
{
    // Runs of appends and inserts large enough to fill index pages and split them, removals that
    // empty pages, single replacements and clears, in a random order; after each step the store
    // holds exactly what a plain list holds.
    TLineStore store;
    std::vector<QString> model;
    QRandomGenerator random(11);
    int serial = 0;
    for (int step = 0; step < 600; ++step) {
        const qsizetype size = qsizetype(model.size());
        const qsizetype line = random.bounded(int(size) + 1);
        const int choice = random.bounded(100);
        QString what;
        if (choice < 30) {
            const int count = 1 + random.bounded(3000);
            what = QStringLiteral("append %1 lines").arg(count);
            for (int i = 0; i < count; ++i) {
                const QString text = RandomLine(random, serial++);
                store.append(text);
                model.push_back(Held(text));
            }
        } else if (choice < 60) {
            const int count = 1 + random.bounded(5000);
            what = QStringLiteral("insert %1 lines at %2").arg(count).arg(line);
            std::vector<QString> run;
            for (int i = 0; i < count; ++i) {
                const QString text = RandomLine(random, serial++);
                store.insert(line + i, text);
                run.push_back(Held(text));
            }
            model.insert(model.begin() + line, run.begin(), run.end());
        } else if (choice < 75) {
            if (line == size)
                continue;
            const QString text = RandomLine(random, serial++);
            what = QStringLiteral("replace line %1").arg(line);
            store.replace(line, text);
            model[std::size_t(line)] = Held(text);
        } else if (choice < 95) {
            const qsizetype count = std::min<qsizetype>(random.bounded(6000), size - line);
            what = QStringLiteral("remove %1 lines at %2").arg(count).arg(line);
            store.remove(line, count);
            model.erase(model.begin() + line, model.begin() + line + count);
        } else if (choice < 99) {
            what = QStringLiteral("clear");
            store.clear();
            model.clear();
        } else {
            what = QStringLiteral("remove all %1 lines").arg(size);
            store.remove(0, size);
            model.clear();
        }
        CompareWithModel(store, model);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("step %1: %2").arg(step).arg(what)));
    }
}

void LineStoreTest::oldestLinesLeaveInBlocksAtTheBound_data()
{
    QTest::addColumn<qsizetype>("bound");
    QTest::addColumn<qsizetype>("block");
    QTest::addColumn<int>("appended");

    // A block is a sixteenth of the bound, at least one line and at most an index page.
    QTest::newRow("one line") << qsizetype(1) << qsizetype(1) << 10;
    QTest::newRow("ten lines, one at a time") << qsizetype(10) << qsizetype(1) << 95;
    QTest::newRow("a hundred lines") << qsizetype(100) << qsizetype(6) << 1000;
    QTest::newRow("a block that is not a page") << qsizetype(20000) << qsizetype(1250) << 70001;
    QTest::newRow("a block of an index page") << qsizetype(100000) << qsizetype(4096) << 333333;
    QTest::newRow("not reached") << qsizetype(5000) << qsizetype(312) << 5311;
}

void LineStoreTest::oldestLinesLeaveInBlocksAtTheBound()
{
    QFETCH(qsizetype, bound);
    QFETCH(qsizetype, block);
    QFETCH(int, appended);
    TLineStore store;
    store.setBound(bound);
    QCOMPARE(store.bound(), bound);
    QCOMPARE(store.blockLines(), block);
    std::vector<QString> all;
    std::vector<QString> model;
    QRandomGenerator random(5);
    qsizetype leftLines = 0;
    qsizetype leftCharacters = 0;
    for (int i = 0; i < appended; ++i) {
        const QString line = RandomLine(random, i);
        all.push_back(Held(line));
        AppendToModel(model, Held(line), bound, block);
        const TLineStore::Left left = store.append(line);
        // Lines leave only a whole block at a time, and never below the bound.
        QVERIFY(left.lines == 0 || left.lines == block);
        QVERIFY(store.size() >= std::min<qsizetype>(i + 1, bound));
        QVERIFY(store.size() < bound + block);
        leftCharacters += left.characters;
        leftLines += left.lines;
    }
    // Exactly the newest lines, in order, and the count and characters of those that left.
    CompareWithModel(store, model);
    QCOMPARE(leftLines, qsizetype(all.size() - model.size()));
    QCOMPARE(leftCharacters, Characters(all, 0, std::size_t(leftLines)));
    QCOMPARE(store.characterCount(), Characters(all, std::size_t(leftLines), all.size()));
    // A lower bound takes effect at once with trim().
    store.setBound(1);
    const TLineStore::Left left = store.trim();
    QCOMPARE(store.size(), qsizetype(1));
    QCOMPARE(left.lines, qsizetype(model.size()) - 1);
    QCOMPARE(store.at(0), model.back());
}

void LineStoreTest::boundHoldsThroughEdits()
{
    // Edits anywhere among lines that keep leaving at a bound: the store holds what the plain
    // list holds, and trim() after an edit keeps it under bound + block.
    constexpr qsizetype Bound = 3000;
    TLineStore store;
    store.setBound(Bound);
    const qsizetype block = store.blockLines();
    std::vector<QString> model;
    QRandomGenerator random(3);
    int serial = 0;
    for (int step = 0; step < 400; ++step) {
        const qsizetype size = qsizetype(model.size());
        const qsizetype line = random.bounded(int(size) + 1);
        const int choice = random.bounded(10);
        if (choice < 5) {
            for (int i = 0, count = 1 + random.bounded(2000); i < count; ++i) {
                const QString text = RandomLine(random, serial++);
                store.append(text);
                AppendToModel(model, Held(text), Bound, block);
            }
        } else if (choice < 7) {
            // Now and then at the end, where an insert is an append that lets no line leave.
            const qsizetype at = random.bounded(3) == 0 ? size : line;
            const int count = 1 + random.bounded(500);
            for (int i = 0; i < count; ++i) {
                const QString text = RandomLine(random, serial++);
                store.insert(at + i, text);
                model.insert(model.begin() + at + i, Held(text));
            }
        } else if (choice < 8 && line < size) {
            const QString text = RandomLine(random, serial++);
            store.replace(line, text);
            model[std::size_t(line)] = Held(text);
        } else {
            const qsizetype count = std::min<qsizetype>(random.bounded(800), size - line);
            store.remove(line, count);
            model.erase(model.begin() + line, model.begin() + line + count);
        }
        const TLineStore::Left left = store.trim();
        const qsizetype over = qsizetype(model.size()) - (Bound + block - 1);
        const qsizetype leaving = over > 0 ? (over + block - 1) / block * block : 0;
        QCOMPARE(left.lines, leaving);
        QCOMPARE(left.characters, Characters(model, 0, std::size_t(leaving)));
        model.erase(model.begin(), model.begin() + leaving);
        CompareWithModel(store, model);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("step %1").arg(step)));
    }
}

void LineStoreTest::countsTheLinesThatLeftAtTheBound()
{
    // The count that the pane's notice shows: every line that left at the bound, by append and
    // by trim(), none that an edit removed, and none again after clear().
    TLineStore store;
    store.setBound(100); // blocks of six lines
    QCOMPARE(store.linesThatLeft(), qsizetype(0));
    qsizetype left = 0;
    for (int i = 0; i < 1000; ++i)
        left += store.append(QStringLiteral("Obiekt: %1").arg(i)).lines;
    QCOMPARE(left, qsizetype(1000) - store.size());
    QCOMPARE(store.linesThatLeft(), left);
    QCOMPARE(store.at(0), QStringLiteral("Obiekt: %1").arg(left));

    // The operator deletes the oldest lines and a line in the middle: not counted.
    store.remove(0, 10);
    store.remove(20, 1);
    QCOMPARE(store.linesThatLeft(), left);
    store.append(QLatin1StringView("Komunikat: Hello"));
    QCOMPARE(store.linesThatLeft(), left);

    // A lower bound lets lines leave at once.
    store.setBound(10);
    left += store.trim().lines;
    QCOMPARE(store.size(), qsizetype(10));
    QCOMPARE(store.linesThatLeft(), left);

    store.clear();
    QCOMPARE(store.linesThatLeft(), qsizetype(0));
    store.append(QStringLiteral("Obiekt: 1"));
    QCOMPARE(store.linesThatLeft(), qsizetype(0));
}

void LineStoreTest::memoryStaysFlatAtTheBound_data()
{
    QTest::addColumn<int>("kind"); // 0: decoded lines, 1: dump lines, 2: a mix with long ones
    QTest::newRow("decoded lines") << 0;
    QTest::newRow("dump lines of the longest datagrams") << 1;
    QTest::newRow("every kind of line, long ones in chunks of their own") << 2;
}

void LineStoreTest::memoryStaysFlatAtTheBound()
{
    // The memory held once the bound is first reached is all a run ever holds: appending three
    // times the bound more takes no more than a tenth on top (the chunks kept for reuse, the
    // last chunk half full).
    QFETCH(int, kind);
    constexpr qsizetype Bound = 200000;
    TLineStore store;
    store.setBound(Bound);
    QRandomGenerator random(17);
    int serial = 0;
    const auto line = [&]() -> QString {
        ++serial;
        switch (kind) {
        case 0:
            return QStringLiteral("Obiekt: %1   Podsystem: 03   Zdarzenie: 130   Sektor: 102 ")
                .arg(1000 + serial % 9000);
        case 1:
            return QStringLiteral("0C 01 ").repeated(32).left(192 - 6)
                   + QStringLiteral("%1 ").arg(serial % 256, 2, 16, QLatin1Char('0'));
        default:
            return RandomLine(random, serial);
        }
    };
    while (true) {
        if (store.append(line()).lines != 0)
            break;
    }
    const std::size_t atBound = store.heldBytes();
    std::size_t most = atBound;
    for (qsizetype i = 0; i < 3 * Bound; ++i) {
        store.append(line());
        most = std::max(most, store.heldBytes());
    }
    QVERIFY2(
        most <= atBound + atBound / 10,
        qPrintable(QStringLiteral("%1 bytes at the bound, then up to %2").arg(atBound).arg(most)));
    QVERIFY(store.size() >= Bound);
}

void LineStoreTest::offsetsOfTheJoinedText_data()
{
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("one line") << QStringList {"abc"};
    QTest::newRow("empty lines") << QStringList {"", "", ""};
    QTest::newRow("lines of every length")
        << QStringList {"a", "", "Czyść ekran", QString(300, QLatin1Char('x')), "zz"};
    QStringList many;
    for (int i = 0; i < 9000; ++i)
        many.append(QString(i % 7, QLatin1Char('a' + i % 26)));
    QTest::newRow("lines over several index pages") << many;
}

void LineStoreTest::offsetsOfTheJoinedText()
{
    // Every offset of the lines joined by '\n' against the joined text itself, with some lines
    // gone from the front as at the bound.
    QFETCH(QStringList, lines);
    for (const qsizetype leaving : {qsizetype(0), qsizetype(1)}) {
        TLineStore store;
        for (const QString &line : lines)
            store.append(line);
        if (leaving > 0 && store.size() > 1)
            store.remove(0, leaving);
        const QStringList held = lines.mid(store.size() == qsizetype(lines.size()) ? 0 : 1);
        const QString text = held.join(QLatin1Char('\n'));
        qsizetype before = 0;
        for (qsizetype line = 0; line < held.size(); ++line) {
            QCOMPARE(store.charactersBefore(line), before);
            before += held[line].size();
        }
        QCOMPARE(store.characterCount(), before);
        qsizetype line = 0;
        qsizetype col = 0;
        const qsizetype step = text.size() > 20000 ? 7 : 1;
        for (qsizetype offset = 0; offset <= text.size(); ++offset) {
            if (offset % step == 0 || offset == text.size()) {
                const auto found = store.lineAndColumn(offset);
                QCOMPARE(found.first, line);
                QCOMPARE(found.second, col);
            }
            if (offset < text.size() && text.at(offset) == QLatin1Char('\n')) {
                ++line;
                col = 0;
            } else {
                ++col;
            }
        }
        const auto past = store.lineAndColumn(text.size() + 5);
        QCOMPARE(past.first, held.size() - 1);
        QCOMPARE(past.second, held.back().size());
    }
}

void LineStoreTest::latin1LinesHeldAsTheirText_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("ascii") << QByteArray("Obiekt: 1631 Zdarzenie: E130");
    QTest::newRow("upper half") << QByteArray("\xB5 \xE9\xFF \xA0");
    QTest::newRow("line breaks") << QByteArray("a\r\n1\n");
    QTest::newRow("break and upper half") << QByteArray("\xE9\n");
    QTest::newRow("long") << QByteArray(20000, 'x');
}

// A Latin-1 line comes back as the same line appended as a QString, between other lines, at
// every offset of a chunk (narrow lines at odd offsets, wide ones after them).
void LineStoreTest::latin1LinesHeldAsTheirText()
{
    QFETCH(QByteArray, line);
    const QString expected = Held(QString::fromLatin1(line));
    TLineStore store;
    std::vector<QString> model;
    for (int i = 0; i < 3; ++i) {
        store.append(QLatin1StringView("abc"));
        model.push_back(QStringLiteral("abc"));
        store.append(QLatin1StringView(line));
        model.push_back(expected);
        store.append(QStringLiteral("Czyść %1").arg(i));
        model.push_back(QStringLiteral("Czyść %1").arg(i));
    }
    CompareWithModel(store, model);
    for (std::size_t i = 0; i < model.size(); ++i)
        QCOMPARE(store.lengthOf(qsizetype(i)), model[i].size());
    QCOMPARE(store.characterCount(), Characters(model, 0, model.size()));
}

QTEST_APPLESS_MAIN(LineStoreTest)
#include "LineStoreTest.moc"
