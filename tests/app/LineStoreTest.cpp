// The pane's line store on its own: what it holds after any mix of appends, edits and clears,
// and the memory it gives back.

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

} // namespace

class LineStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void storeKeepsOrderThroughEdits();
    void matchesAPlainListAfterEveryStep();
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

QTEST_APPLESS_MAIN(LineStoreTest)
#include "LineStoreTest.moc"
