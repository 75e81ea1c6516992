// The pane's line store on its own: what it holds after any mix of appends, edits and clears,
// and the memory it gives back.

#include "LineStore.h"

#include <QRandomGenerator>
#include <QStringList>
#include <QTest>

#include <algorithm>

class LineStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void storeKeepsOrderThroughEdits();
};

void LineStoreTest::storeKeepsOrderThroughEdits()
{
    // Inserts and removals anywhere, across the index pages and through their splits, against
    // a plain list.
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

QTEST_APPLESS_MAIN(LineStoreTest)
#include "LineStoreTest.moc"
