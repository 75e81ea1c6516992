// The text pane: what it holds, how it wraps, how the operator edits and scrolls it, when it
// paints, its bound, and what assistive technology reads and hears of it. What an appended line
// costs is measured in bench/pane.cpp.

#include "Memo.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QWheelEvent>

namespace {

// The window around a pane: it sees the keys that the pane leaves alone.
class Host : public QWidget
{
public:
    int escapes = 0;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape)
            ++escapes;
        QWidget::keyPressEvent(event);
    }
};

// A pane of the main window's size with a field after it in the focus chain.
struct Pane
{
    // The host is a value member, so it goes with the Pane; the pane and the field are its
    // children, so Qt deletes them with it and the raw pointers are never freed here.
    Host host;
    TMemo *memo;
    QLineEdit *next;

    // Lines are appended before the window is shown, so a test can start from a pane that already
    // holds text none of which has been painted yet.
    explicit Pane(const QStringList &lines = {})
    {
        host.resize(400, 300);
        memo = new TMemo(&host);
        memo->setGeometry(8, 8, 329, 209);
        // The field is created after the pane, so it follows the pane in the default focus chain;
        // tabMovesTheFocus relies on that order.
        next = new QLineEdit(&host);
        next->setGeometry(8, 240, 200, 21);
        for (const QString &line : lines)
            memo->AddLine(line);
    }

    // Returns false when the window never becomes active or the pane cannot take the focus, so
    // each test's QVERIFY stops before keys go to a widget that would not get them.
    bool show()
    {
        host.show();
        if (!QTest::qWaitForWindowActive(&host))
            return false;
        memo->setFocus();
        // Flush paints the lines queued by the constructor, so the view, the rows and the caret's
        // box are settled before a test measures them.
        memo->Flush();
        return memo->hasFocus();
    }

    // The caret's box at the start of the first line: where row 0 begins, and a row's height.
    QRect firstRow()
    {
        // Ctrl+Home also moves the caret to the text's start and the view to its top, so every
        // call of firstRow or at leaves the caret there.
        QTest::keyClick(memo, Qt::Key_Home, Qt::ControlModifier);
        return memo->cursorRect();
    }

    // The point for a click on view row `row`, just after the text `before`, at the row's vertical
    // middle. It takes each line to be one row of equal height. Example: with 16-pixel rows and
    // row 0 at top 5, row 2 gives y = 5 + 32 + 8 = 45. A `before` wider than its line lands past
    // the line's end, where a click puts the caret at that end.
    QPoint at(int row, const QString &before)
    {
        const QRect first = firstRow();
        return QPoint(first.left() + memo->fontMetrics().horizontalAdvance(before),
                      first.top() + row * first.height() + first.height() / 2);
    }
};

// Counts the paint events that reach the watched widget. Install it only after the pane has
// painted once, or the paints that follow show are counted too.
class PaintCounter : public QObject
{
public:
    int paints = 0;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Returning the base result lets every paint go on to the widget.
        return QObject::eventFilter(watched, event);
    }
};

// A decoded line of the usual length, 60 characters.
QString EventLine(int i)
{
    // i % 9000 + 1000 keeps the number between 1000 and 9999, so every line has four digits and
    // the same length; i = 9000 wraps back to 1000.
    return QStringLiteral("Obiekt: %1   Podsystem: 03   Zdarzenie: 130   Sektor: 102 ")
        .arg(1000 + i % 9000);
}

// An accessibility event as assistive technology receives it, for the pane's own.
struct Told
{
    QAccessible::Event type;
    // The character offset into the pane's plain text where the change happened, or where the
    // caret now is.
    int position;
    QString text; // inserted, or removed (blanks as long as the text)
};

// Only events whose object is this one are recorded; null while no Listener lives.
QObject *g_listenedTo = nullptr;
// The recorded events in arrival order; take drains it, and one test reads its size directly so as
// not to drain it.
QList<Told> g_told;

// Registered with the pane as its accessibility listener: it keeps insertions, removals and caret
// moves of the listened-to object and drops every other type. Each static_cast relies on Qt
// pairing these types with QAccessibleTextInsertEvent, QAccessibleTextRemoveEvent and
// QAccessibleTextCursorEvent.
void Listen(QAccessibleEvent *event)
{
    if (event->object() != g_listenedTo)
        return;
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto *inserted = static_cast<QAccessibleTextInsertEvent *>(event);
        g_told.append({event->type(), inserted->changePosition(), inserted->textInserted()});
        break;
    }
    case QAccessible::TextRemoved: {
        const auto *removed = static_cast<QAccessibleTextRemoveEvent *>(event);
        g_told.append({event->type(), removed->changePosition(), removed->textRemoved()});
        break;
    }
    case QAccessible::TextCaretMoved: {
        const auto *moved = static_cast<QAccessibleTextCursorEvent *>(event);
        // A caret move carries no text, only the caret's new offset.
        g_told.append({event->type(), moved->cursorPosition(), QString()});
        break;
    }
    default:
        break;
    }
}

// While it lives, it stands for an active screen reader, and the pane's events are recorded.
class Listener
{
public:
    explicit Listener(QObject *pane)
    {
        g_listenedTo = pane;
        // Records left by an earlier Listener are dropped, so each test counts from zero.
        g_told.clear();
        TMemo::SetAccessibilityListener(&Listen);
    }
    ~Listener()
    {
        // Unregistering comes first, so the pane stops calling Listen before the object it filters
        // on is reset.
        TMemo::SetAccessibilityListener(nullptr);
        g_listenedTo = nullptr;
    }

    // Returns the recorded events of one type in arrival order, then discards every record, those
    // of other types too, so a later take sees only what was recorded after this call.
    QList<Told> take(QAccessible::Event type)
    {
        QList<Told> taken;
        for (const Told &told : std::as_const(g_told))
            if (told.type == type)
                taken.append(told);
        g_told.clear();
        return taken;
    }
};

} // namespace

// Each slot builds its own pane; the slots ending in _data supply the rows for the slot of the
// same name.
class MemoTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyPaneHoldsNoLine();
    void linesAreHeldAsAppended_data();
    void linesAreHeldAsAppended();
    void clearEmptiesThePaneAndGivesMemoryBack();
    void wrapRows_data();
    void wrapRows();
    void paneWrapsAtItsWidth();
    void typingInsertsAtTheCaret();
    void enterSplitsAndBackspaceJoins();
    void deleteJoinsWithTheNextLine();
    void keysMoveTheCaret();
    void keysEdit_data();
    void keysEdit();
    void homeAndEndKeepToTheCaretsRow();
    void shiftSelectsAndTypingReplaces();
    void selectAllCopiesEveryLine();
    void mouseDragSelects();
    void cutAndPaste();
    void tabMovesTheFocus();
    void escapeIsLeftToTheWindow();
    void followsTheNewestLine();
    void staysWhereTheOperatorMovedUp();
    void wheelScrolls();
    void paintsOnceForABurst();
    void aFloodOfLinesStillPaints();
    void flushPaintsAtOnce();
    void holdsEveryLineOfALongRun();
    void oldestLinesLeaveAtTheBound();
    void defaultBound_data();
    void defaultBound();
    void caretSelectionAndViewFollowTheirLinesWhenLinesLeave();
    void leftNoticeText_data();
    void leftNoticeText();
    void noticeTellsOfTheLinesThatLeft();
    void assistiveTechnologyReadsThePane();
    void assistiveTechnologyHearsOfLinesOncePerPaint();
    void assistiveTechnologyHearsOfEditsAndCaretMoves();
};

void MemoTest::emptyPaneHoldsNoLine()
{
    // A pane that has never had a line holds none and follows the newest line from the start.
    TMemo memo(nullptr);
    QCOMPARE(memo.LineCount(), 0);
    QVERIFY(memo.Lines().isEmpty());
    QVERIFY(memo.toPlainText().isEmpty());
    QVERIFY(memo.FollowsNewest());
}

void MemoTest::linesAreHeldAsAppended_data()
{
    QTest::addColumn<QStringList>("appended");
    QTest::addColumn<QStringList>("held");

    QTest::newRow("one line") << QStringList {"one"} << QStringList {"one"};
    QTest::newRow("an empty line is a line") << QStringList {""} << QStringList {""};
    QTest::newRow("empty lines between")
        << QStringList {"one", "", "", "two"} << QStringList {"one", "", "", "two"};
    // A line feed inside an appended line does not start a new line: it is held as its control
    // picture, so in these rows one AddLine makes one line.
    QTest::newRow("line feed shown as its picture")
        << QStringList {"a\nb"} << QStringList {QStringLiteral("a\u240Ab")};
    QTest::newRow("carriage return shown as its picture")
        << QStringList {"\r\n", "x\r"}
        << QStringList {QStringLiteral("\u240D\u240A"), QStringLiteral("x\u240D")};
    // Tab and other control bytes pass through unchanged; in these rows only CR and LF are
    // replaced.
    QTest::newRow("other control characters kept")
        << QStringList {QStringLiteral("a\tb\x01")} << QStringList {QStringLiteral("a\tb\x01")};
    QTest::newRow("Polish letters") << QStringList {QStringLiteral("Czyść ekran żółw")}
                                    << QStringList {QStringLiteral("Czyść ekran żółw")};
    // One line of 200000 characters, with short neighbours that must come back unchanged around
    // it.
    QTest::newRow("a line longer than a chunk's share")
        << QStringList {"a", QString(200000, QLatin1Char('x')), "b"}
        << QStringList {"a", QString(200000, QLatin1Char('x')), "b"};
}

void MemoTest::linesAreHeldAsAppended()
{
    QFETCH(QStringList, appended);
    QFETCH(QStringList, held);
    TMemo memo(nullptr);
    for (const QString &line : appended)
        memo.AddLine(line);
    QCOMPARE(memo.Lines(), held);
    QCOMPARE(memo.LineCount(), held.size());
    // toPlainText is the held lines joined by line feeds, with none after the last.
    QCOMPARE(memo.toPlainText(), held.join(QLatin1Char('\n')));
}

void MemoTest::clearEmptiesThePaneAndGivesMemoryBack()
{
    TMemo memo(nullptr);
    for (int i = 0; i < 20000; ++i)
        memo.AddLine(EventLine(i));
    QCOMPARE(memo.LineCount(), 20000);
    // Each of the 20000 lines has 60 characters, so more than 1,200,000 bytes means at least a
    // byte a character; after Clear it must be exactly zero, and the pane still takes new lines.
    QVERIFY(memo.HeldBytes() > 20000 * 60);
    memo.Clear();
    QCOMPARE(memo.LineCount(), 0);
    QVERIFY(memo.Lines().isEmpty());
    QCOMPARE(memo.HeldBytes(), std::size_t(0));
    memo.AddLine(QStringLiteral("after"));
    QCOMPARE(memo.Lines(), QStringList({"after"}));
}

void MemoTest::wrapRows_data()
{
    QTest::addColumn<QString>("text");
    // The width is set by a sample text instead of pixels, so the expected rows hold for any font.
    QTest::addColumn<QString>("widest"); // the widest text that fits a row
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("fits") << "aaa bbb"
                          << "aaa bbb ccc" << QStringList {"aaa bbb"};
    // The row breaks after the blank, which stays at the end of the first row, so joining the rows
    // gives the line back.
    QTest::newRow("breaks after a blank") << "aaa bbb ccc"
                                          << "aaa bbb" << QStringList {"aaa bbb ", "ccc"};
    // Twelve x's at a width of five give rows of 5, 5 and 2.
    QTest::newRow("a word too long for a row breaks anywhere")
        << "xxxxxxxxxxxx"
        << "xxxxx" << QStringList {"xxxxx", "xxxxx", "xx"};
    // The short word keeps a row of its own instead of being filled up with the start of the long
    // word: "ab ", then five x's and five x's.
    QTest::newRow("a long word after a short one")
        << "ab xxxxxxxxxx"
        << "xxxxx" << QStringList {"ab ", "xxxxx", "xxxxx"};
    QTest::newRow("empty line is one row") << ""
                                           << "xxxxx" << QStringList {""};
}

void MemoTest::wrapRows()
{
    QFETCH(QString, text);
    QFETCH(QString, widest);
    QFETCH(QStringList, rows);
    const QFont font = QApplication::font();
    // The half pixel keeps the sample inside the width despite rounding, while one more character,
    // wider than half a pixel, would not fit.
    const qreal width = QFontMetricsF(font).horizontalAdvance(widest) + 0.5;
    QCOMPARE(TMemo::WrapRows(text, font, width), rows);
}

void MemoTest::paneWrapsAtItsWidth()
{
    // Forty "word " make a 200-character line that wraps at the pane's 329-pixel width; "short"
    // checks that a line that fits takes one row.
    const QString line = QStringLiteral("word ").repeated(40);
    Pane pane({line, "short"});
    QVERIFY(pane.show());
    const int narrow = pane.memo->VisualRows(0);
    QVERIFY2(narrow > 3, qPrintable(QString::number(narrow)));
    QCOMPARE(pane.memo->VisualRows(1), 1);
    // The rows are those of the wrapping function at the pane's text width.
    const QStringList rows
        = TMemo::WrapRows(line, pane.memo->font(), pane.memo->contentsRect().width() - 2 * 3);
    // The pane's rows must equal the function's at the same width: the contents width less a
    // 3-pixel margin on each side.
    QCOMPARE(rows.size(), narrow);
    // A new width rewraps at once: 2000 pixels hold the whole line in one row, 100 pixels need
    // more rows than 329 did.
    pane.memo->resize(2000, 209);
    QCOMPARE(pane.memo->VisualRows(0), 1);
    pane.memo->resize(100, 209);
    QVERIFY(pane.memo->VisualRows(0) > narrow);
}

void MemoTest::typingInsertsAtTheCaret()
{
    Pane pane;
    QVERIFY(pane.show());
    QTest::keyClicks(pane.memo, QStringLiteral("abc"));
    QCOMPARE(pane.memo->Lines(), QStringList({"abc"}));
    // Left puts the caret between b and c, so X goes there.
    QTest::keyClick(pane.memo, Qt::Key_Left);
    QTest::keyClicks(pane.memo, QStringLiteral("X"));
    QCOMPARE(pane.memo->Lines(), QStringList({"abXc"}));
    // A line that arrives while the operator types goes after the text, the caret stays put.
    pane.memo->AddLine(QStringLiteral("received"));
    QTest::keyClicks(pane.memo, QStringLiteral("Y"));
    // Y follows X because the caret stayed, and the received line is a second line of its own.
    QCOMPARE(pane.memo->Lines(), QStringList({"abXYc", "received"}));
}

void MemoTest::enterSplitsAndBackspaceJoins()
{
    Pane pane({"hello world", "ab", "cd"});
    QVERIFY(pane.show());
    // The click after "hello" puts the caret before the blank; Return splits there, so the blank
    // starts the new line.
    QTest::mouseClick(pane.memo, Qt::LeftButton, {}, pane.at(0, QStringLiteral("hello")));
    QTest::keyClick(pane.memo, Qt::Key_Return);
    QCOMPARE(pane.memo->Lines(), QStringList({"hello", " world", "ab", "cd"}));
    // The caret is at the new line's start, so Backspace removes the break it has just made.
    QTest::keyClick(pane.memo, Qt::Key_Backspace);
    QCOMPARE(pane.memo->Lines(), QStringList({"hello world", "ab", "cd"}));
    // After the join the lines are "hello world", "ab", "cd"; row 2 is "cd", and a click at x of
    // empty text lands at its start.
    QTest::mouseClick(pane.memo, Qt::LeftButton, {}, pane.at(2, QString()));
    QTest::keyClick(pane.memo, Qt::Key_Backspace);
    QCOMPARE(pane.memo->Lines(), QStringList({"hello world", "abcd"}));
    // The join leaves the caret between "ab" and "cd", so the next Backspace takes the b.
    QTest::keyClick(pane.memo, Qt::Key_Backspace);
    QCOMPARE(pane.memo->Lines(), QStringList({"hello world", "acd"}));
}

void MemoTest::deleteJoinsWithTheNextLine()
{
    Pane pane({"ab", "cd"});
    QVERIFY(pane.show());
    // "abcdefgh" is wider than "ab", so the click lands past the end and the caret goes to the end
    // of the first line.
    QTest::mouseClick(pane.memo, Qt::LeftButton, {}, pane.at(0, QStringLiteral("abcdefgh")));
    QTest::keyClick(pane.memo, Qt::Key_Delete);
    QCOMPARE(pane.memo->Lines(), QStringList({"abcd"}));
    // After the join the caret sits between b and c, so Delete takes the c.
    QTest::keyClick(pane.memo, Qt::Key_Delete);
    QCOMPARE(pane.memo->Lines(), QStringList({"abd"}));
    // Removing all text leaves no line, as in a fresh pane.
    QTest::keyClick(pane.memo, Qt::Key_Home, Qt::ControlModifier);
    // "abd" has three characters, so three Deletes from its start remove all of them.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(pane.memo, Qt::Key_Delete);
    QCOMPARE(pane.memo->LineCount(), 0);
}

void MemoTest::keysMoveTheCaret()
{
    Pane pane({"abc", "def", "ghi"});
    QVERIFY(pane.show());
    QTest::keyClick(pane.memo, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(pane.memo, Qt::Key_Down);
    QTest::keyClick(pane.memo, Qt::Key_Right);
    QTest::keyClicks(pane.memo, QStringLiteral("1"));
    QTest::keyClick(pane.memo, Qt::Key_End);
    QTest::keyClicks(pane.memo, QStringLiteral("2"));
    QTest::keyClick(pane.memo, Qt::Key_Up);
    QTest::keyClick(pane.memo, Qt::Key_Home);
    QTest::keyClicks(pane.memo, QStringLiteral("3"));
    QTest::keyClick(pane.memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(pane.memo, QStringLiteral("4"));
    for (int i = 0; i < 5; ++i) // to the end of the line before
        QTest::keyClick(pane.memo, Qt::Key_Left);
    QTest::keyClicks(pane.memo, QStringLiteral("5"));
    // Down and Right put "1" after d; End adds "2"; Up and Home put "3" before abc; Ctrl+End adds
    // "4" to ghi; four Lefts reach the start of "ghi4" and the fifth crosses to after "2".
    QCOMPARE(pane.memo->Lines(), QStringList({"3abc", "d1ef25", "ghi4"}));
}

void MemoTest::keysEdit_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QTestEventList>("keys");
    QTest::addColumn<QStringList>("after");

    using Press = std::pair<Qt::Key, Qt::KeyboardModifiers>;
    // Builds the key sequence: each press with its modifiers in order, then the typed text if any;
    // a typed "|" marks where the caret ended up.
    const auto keys = [](std::initializer_list<Press> presses, const QString &typed = QString()) {
        QTestEventList events;
        for (const auto &[key, modifiers] : presses)
            events.addKeyClick(key, modifiers);
        if (!typed.isEmpty())
            events.addKeyClicks(typed);
        return events;
    };
    const Press left {Qt::Key_Left, Qt::NoModifier};
    const Press right {Qt::Key_Right, Qt::NoModifier};
    const Press up {Qt::Key_Up, Qt::NoModifier};
    const Press home {Qt::Key_Home, Qt::NoModifier};
    const Press end {Qt::Key_End, Qt::NoModifier};
    const Press backspace {Qt::Key_Backspace, Qt::NoModifier};
    const Press del {Qt::Key_Delete, Qt::NoModifier};
    const Press enter {Qt::Key_Enter, Qt::NoModifier};
    const Press ctrlLeft {Qt::Key_Left, Qt::ControlModifier};
    const Press ctrlRight {Qt::Key_Right, Qt::ControlModifier};
    const Press ctrlHome {Qt::Key_Home, Qt::ControlModifier};
    const Press ctrlEnd {Qt::Key_End, Qt::ControlModifier};
    const Press shiftLeft {Qt::Key_Left, Qt::ShiftModifier};
    const Press shiftRight {Qt::Key_Right, Qt::ShiftModifier};
    const Press shiftHome {Qt::Key_Home, Qt::ShiftModifier};

    // Ctrl+Left from the end and Ctrl+Right from the start both stop at the start of "beta", just
    // after the blank.
    QTest::newRow("Ctrl+Left steps back over a word")
        << QStringList {"alpha beta"} << keys({ctrlEnd, ctrlLeft}, "|")
        << QStringList {"alpha |beta"};
    QTest::newRow("Ctrl+Right steps on over a word")
        << QStringList {"alpha beta"} << keys({ctrlHome, ctrlRight}, "|")
        << QStringList {"alpha |beta"};
    QTest::newRow("Left from a line's start goes to the end of the line before")
        << QStringList {"ab", "cd"} << keys({ctrlEnd, home, left}, "|")
        << QStringList {"ab|", "cd"};
    QTest::newRow("Right from a line's end goes to the start of the next")
        << QStringList {"ab", "cd"} << keys({ctrlHome, end, right}, "|")
        << QStringList {"ab", "|cd"};
    QTest::newRow("Left at the start of the text stays")
        << QStringList {"ab"} << keys({ctrlHome, left}, "|") << QStringList {"|ab"};
    QTest::newRow("Right at the end of the text stays")
        << QStringList {"ab"} << keys({ctrlEnd, right}, "|") << QStringList {"ab|"};
    // Two Shift+Lefts select "lo" and leave the caret at 3; the plain Left drops the selection and
    // moves to 2, so nothing is deleted and the mark lands at he|llo.
    QTest::newRow("Left without Shift ends the selection")
        << QStringList {"hello"} << keys({ctrlEnd, shiftLeft, shiftLeft, left}, "|")
        << QStringList {"he|llo"};
    // Shift+Home from the end selects all of "hello", which the typed X then replaces.
    QTest::newRow("Shift+Home selects to the start of the row")
        << QStringList {"hello"} << keys({ctrlEnd, shiftHome}, "X") << QStringList {"X"};
    // Left puts the caret after "abcde" on the last line; the first Up can only reach the end of
    // "ab", and the second Up goes back to the x after "abcde", so the mark lands before f.
    QTest::newRow("Up keeps the caret's x over a shorter line")
        << QStringList {"abcdef", "ab", "abcdef"} << keys({ctrlEnd, left, up, up}, "|")
        << QStringList {"abcde|f", "ab", "abcdef"};
    // The emoji is one character in two UTF-16 units; the caret starts between it and b, and one
    // Backspace takes both units.
    QTest::newRow("Backspace takes a surrogate pair whole")
        << QStringList {QStringLiteral("a\U0001F600b")} << keys({ctrlEnd, left, backspace})
        << QStringList {"ab"};
    // Backspace after the e with its acute mark takes only the mark, leaving a plain e.
    QTest::newRow("Backspace takes a combining mark alone")
        << QStringList {QStringLiteral("e\u0301x")} << keys({ctrlEnd, left, backspace})
        << QStringList {"ex"};
    // Delete from the start takes the e and its mark together, as one letter.
    QTest::newRow("Delete takes a letter with its marks")
        << QStringList {QStringLiteral("e\u0301x")} << keys({ctrlHome, del}) << QStringList {"x"};
    QTest::newRow("Backspace at the start of the text does nothing")
        << QStringList {"ab"} << keys({ctrlHome, backspace}) << QStringList {"ab"};
    QTest::newRow("Delete at the end of the text does nothing")
        << QStringList {"ab"} << keys({ctrlEnd, del}) << QStringList {"ab"};
    // Two Shift moves select two letters; the key removes just those and no character beyond them.
    QTest::newRow("Backspace removes the selection only")
        << QStringList {"hello"} << keys({ctrlEnd, shiftLeft, shiftLeft, backspace})
        << QStringList {"hel"};
    QTest::newRow("Delete removes the selection only")
        << QStringList {"hello"} << keys({ctrlHome, shiftRight, shiftRight, del})
        << QStringList {"llo"};
    // Shift+Right selects the h; the keypad Enter replaces it with a break, leaving an empty first
    // line and the caret at the start of "ello".
    QTest::newRow("Enter replaces the selection with a line break")
        << QStringList {"hello"} << keys({ctrlHome, shiftRight, enter}, "|")
        << QStringList {"", "|ello"};
}

void MemoTest::keysEdit()
{
    QFETCH(QStringList, lines);
    QFETCH(QTestEventList, keys);
    QFETCH(QStringList, after);
    Pane pane(lines);
    QVERIFY(pane.show());
    // The prepared presses go in order to the pane, which holds the focus after show.
    keys.simulate(pane.memo);
    QCOMPARE(pane.memo->Lines(), after);
}

void MemoTest::homeAndEndKeepToTheCaretsRow()
{
    const QString line = QStringLiteral("word ").repeated(40);
    Pane pane({line});
    QVERIFY(pane.show());
    const QStringList rows
        = TMemo::WrapRows(line, pane.memo->font(), pane.memo->contentsRect().width() - 2 * 3);
    // At least three rows, so Down from the first row stays inside the same line and Up comes back
    // to row 0.
    QVERIFY(rows.size() > 2);
    QVERIFY(rows[0].endsWith(QLatin1Char(' ')));
    // Home goes to the start of the row, End stops before the blank that the row broke at.
    QTest::keyClick(pane.memo, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(pane.memo, Qt::Key_Down);
    QTest::keyClick(pane.memo, Qt::Key_Home);
    QTest::keyClicks(pane.memo, QStringLiteral("#"));
    QTest::keyClick(pane.memo, Qt::Key_Up);
    QTest::keyClick(pane.memo, Qt::Key_End);
    QTest::keyClicks(pane.memo, QStringLiteral("|"));
    // firstEnd is the index of the blank that ends row 0: "|" goes just before it and "#" at the
    // start of row 1 just after it, which gives "| #" in the joined line.
    const qsizetype firstEnd = rows[0].size() - 1;
    QCOMPARE(pane.memo->Lines(),
             QStringList({line.left(firstEnd) + "| #" + line.mid(rows[0].size())}));
}

void MemoTest::shiftSelectsAndTypingReplaces()
{
    Pane pane({"hello"});
    QVERIFY(pane.show());
    QTest::keyClick(pane.memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(pane.memo, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(pane.memo, Qt::Key_Left, Qt::ShiftModifier);
    // Two Shift+Lefts select "lo", and "p!" replaces it: "hel" + "p!".
    QTest::keyClicks(pane.memo, QStringLiteral("p!"));
    QCOMPARE(pane.memo->Lines(), QStringList({"help!"}));
}

void MemoTest::selectAllCopiesEveryLine()
{
    Pane pane({"one", "", "two"});
    QVERIFY(pane.show());
    // The clipboard is emptied first, so the text compared can only come from this copy.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(pane.memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(pane.memo, Qt::Key_C, Qt::ControlModifier);
    // The empty middle line shows as two line feeds in a row, and copying leaves the lines
    // untouched.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("one\n\ntwo"));
    QCOMPARE(pane.memo->Lines(), QStringList({"one", "", "two"}));
}

void MemoTest::mouseDragSelects()
{
    Pane pane({"hello world", "second"});
    QVERIFY(pane.show());
    const QPoint from = pane.at(0, QString());
    const QPoint to = pane.at(1, QStringLiteral("sec"));
    QTest::mousePress(pane.memo, Qt::LeftButton, {}, from);
    // The move halfway lets the drag pass over the text before it reaches its end point.
    QTest::mouseMove(pane.memo, (from + to) / 2);
    QTest::mouseMove(pane.memo, to);
    QTest::mouseRelease(pane.memo, Qt::LeftButton, {}, to);
    QTest::keyClick(pane.memo, Qt::Key_C, Qt::ControlModifier);
    // The selection covers all of the first line, its break and "sec".
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("hello world\nsec"));
}

void MemoTest::cutAndPaste()
{
    Pane pane({"abc"});
    QVERIFY(pane.show());
    QTest::keyClick(pane.memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(pane.memo, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("abc"));
    // Cutting everything leaves no line at all, as deleting everything did.
    QCOMPARE(pane.memo->LineCount(), 0);
    QTest::keyClick(pane.memo, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(pane.memo, Qt::Key_V, Qt::ControlModifier);
    // Each paste inserts at the caret, so two pastes give the text twice on one line.
    QCOMPARE(pane.memo->Lines(), QStringList({"abcabc"}));
    // A CR LF pair in pasted text becomes one line break, not the pictures that AddLine keeps.
    QGuiApplication::clipboard()->setText(QStringLiteral("x\r\ny"));
    QTest::keyClick(pane.memo, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(pane.memo->Lines(), QStringList({"abcabcx", "y"}));
}

void MemoTest::tabMovesTheFocus()
{
    Pane pane({"text"});
    QVERIFY(pane.show());
    // Tab moves the focus to the field instead of inserting a tab, and Shift+Backtab brings it
    // back; the text stays unchanged.
    QTest::keyClick(pane.memo, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(pane.next));
    QTest::keyClick(pane.next, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(pane.memo));
    QCOMPARE(pane.memo->Lines(), QStringList({"text"}));
}

void MemoTest::escapeIsLeftToTheWindow()
{
    Pane pane({"text"});
    QVERIFY(pane.show());
    // The event goes straight to the pane; since the pane leaves it unaccepted, Qt passes it on to
    // the host, whose count goes to one.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(pane.memo, &escape);
    QVERIFY(!escape.isAccepted());
    QCOMPARE(pane.host.escapes, 1);
    QCOMPARE(pane.memo->Lines(), QStringList({"text"}));
}

void MemoTest::followsTheNewestLine()
{
    Pane pane;
    QVERIFY(pane.show());
    for (int i = 0; i < 200; ++i)
        pane.memo->AddLine(QStringLiteral("line %1").arg(i));
    pane.memo->Flush();
    // The whole rows that fit the text area, its height less 3 pixels above and below, divided by
    // the line spacing; e.g. 201 pixels of text and a spacing of 16 give 12 rows.
    const int rows
        = (pane.memo->contentsRect().height() - 2 * 3) / pane.memo->fontMetrics().lineSpacing();
    QVERIFY(pane.memo->FollowsNewest());
    // Following puts the newest line on the last visible row: with 12 rows over 200 lines, the top
    // line is 188.
    QCOMPARE(pane.memo->TopLine(), 200 - rows);
    for (int i = 0; i < 10; ++i)
        pane.memo->AddLine(QStringLiteral("more %1").arg(i));
    // TopLine is current right after AddLine, with no Flush: ten more lines move it ten further.
    QCOMPARE(pane.memo->TopLine(), 210 - rows);
    // Lines that wrap push the view up by their rows.
    pane.memo->AddLine(QStringLiteral("word ").repeated(30));
    QCOMPARE(pane.memo->TopLine(), 211 - rows + pane.memo->VisualRows(210) - 1);
}

void MemoTest::staysWhereTheOperatorMovedUp()
{
    Pane pane;
    QVERIFY(pane.show());
    for (int i = 0; i < 200; ++i)
        pane.memo->AddLine(QStringLiteral("line %1").arg(i));
    pane.memo->Flush();
    const int newest = pane.memo->TopLine();
    // PageUp leaves the bottom, so the pane stops following the newest line.
    QTest::keyClick(pane.memo, Qt::Key_PageUp);
    QVERIFY(!pane.memo->FollowsNewest());
    const int top = pane.memo->TopLine();
    QVERIFY(top < newest);
    // While the operator is up in the text, new lines leave the view where it is.
    for (int i = 0; i < 100; ++i)
        pane.memo->AddLine(QStringLiteral("more %1").arg(i));
    pane.memo->Flush();
    QCOMPARE(pane.memo->TopLine(), top);
    QVERIFY(!pane.memo->FollowsNewest());
    // Back at the bottom the view follows again.
    QTest::keyClick(pane.memo, Qt::Key_End, Qt::ControlModifier);
    QVERIFY(pane.memo->FollowsNewest());
    QCOMPARE(pane.memo->TopLine(), newest + 100);
    // Ctrl+Up scrolls the view one line up.
    QTest::keyClick(pane.memo, Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(pane.memo->TopLine(), newest + 99);
    // Ten pages down reach the bottom from one line up, where following starts again, so the next
    // line moves the top by one more.
    for (int i = 0; i < 10; ++i)
        QTest::keyClick(pane.memo, Qt::Key_PageDown);
    QVERIFY(pane.memo->FollowsNewest());
    pane.memo->AddLine(QStringLiteral("last"));
    QCOMPARE(pane.memo->TopLine(), newest + 101);
}

void MemoTest::wheelScrolls()
{
    Pane pane;
    QVERIFY(pane.show());
    for (int i = 0; i < 200; ++i)
        pane.memo->AddLine(QStringLiteral("line %1").arg(i));
    const int newest = pane.memo->TopLine();
    // Sends a vertical wheel event of the given angle, in eighths of a degree, at a point inside
    // the pane; 120 is one notch.
    const auto turn = [&](int angle) {
        const QPointF inside(50, 50);
        QWheelEvent wheel(inside, pane.memo->mapToGlobal(inside), QPoint(), QPoint(0, angle),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(pane.memo, &wheel);
    };
    // One notch up scrolls by the application's wheelScrollLines and stops following.
    turn(120);
    QCOMPARE(pane.memo->TopLine(), newest - QApplication::wheelScrollLines());
    QVERIFY(!pane.memo->FollowsNewest());
    // Two notches down would go past the bottom; the view stops there and follows again instead.
    turn(-240);
    QVERIFY(pane.memo->FollowsNewest());
    QCOMPARE(pane.memo->TopLine(), newest);
}

void MemoTest::paintsOnceForABurst()
{
    Pane pane;
    QVERIFY(pane.show());
    // The short wait lets the paints that follow show pass before counting starts.
    QTest::qWait(50);
    PaintCounter counter;
    pane.memo->installEventFilter(&counter);
    for (int i = 0; i < 10000; ++i)
        pane.memo->AddLine(EventLine(i));
    // None of the ten thousand AddLine calls paints by itself: no paint comes until the event loop
    // runs.
    QCOMPARE(counter.paints, 0);
    QTRY_VERIFY(counter.paints >= 1);
    QTest::qWait(100);
    // QTRY waited for the deferred paint; another 100 ms may add at most one more, so the burst is
    // painted once and not per line.
    QVERIFY2(counter.paints <= 2, qPrintable(QString::number(counter.paints)));
}

void MemoTest::aFloodOfLinesStillPaints()
{
    // Lines keep arriving between every pass of the event loop; the pane still paints about
    // every frame, and never more often.
    Pane pane;
    QVERIFY(pane.show());
    QTest::qWait(50);
    PaintCounter counter;
    pane.memo->installEventFilter(&counter);
    QElapsedTimer clock;
    clock.start();
    int i = 0;
    // Each pass adds fifty lines and then lets the event loop run once, for 400 ms in all.
    while (clock.elapsed() < 400) {
        for (int k = 0; k < 50; ++k)
            pane.memo->AddLine(EventLine(i++));
        QCoreApplication::processEvents();
    }
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(counter.paints >= 3, qPrintable(QString::number(counter.paints)));
    // At most one paint per 16 ms, about one frame at 60 Hz, plus two for the ends: 400 ms allow
    // up to 27.
    QVERIFY2(counter.paints <= elapsed / 16 + 2,
             qPrintable(QStringLiteral("%1 paints in %2 ms").arg(counter.paints).arg(elapsed)));
}

void MemoTest::flushPaintsAtOnce()
{
    Pane pane;
    QVERIFY(pane.show());
    QTest::qWait(50);
    PaintCounter counter;
    pane.memo->installEventFilter(&counter);
    pane.memo->AddLine(QStringLiteral("before the box"));
    // AddLine alone has not painted; Flush paints what is pending at once, and a second Flush with
    // nothing new paints nothing.
    QCOMPARE(counter.paints, 0);
    pane.memo->Flush();
    QCOMPARE(counter.paints, 1);
    pane.memo->Flush();
    QCOMPARE(counter.paints, 1);
}

void MemoTest::holdsEveryLineOfALongRun()
{
    // Lines for dozens of chunks and hundreds of index pages, into a pane on screen: every one is
    // counted, the view still follows the newest, and Clear empties the pane.
    Pane pane;
    QVERIFY(pane.show());
    QStringList lines;
    // A thousand different lines are built once and reused, so making strings does not dominate
    // the run.
    for (int i = 0; i < 1000; ++i)
        lines.append(EventLine(i));
    constexpr int First = 200000;
    constexpr int Then = 1000000;
    for (int i = 0; i < First; ++i)
        pane.memo->AddLine(lines[i % 1000]);
    // Counts stay exact only while the pane's default bound is above 1,200,000 lines;
    // defaultBound_data gives more than that for 2 GiB and for unknown memory.
    QCOMPARE(pane.memo->LineCount(), First);
    for (int i = 0; i < Then; ++i)
        pane.memo->AddLine(lines[i % 1000]);
    QCOMPARE(pane.memo->LineCount(), First + Then);
    PaintCounter counter;
    pane.memo->installEventFilter(&counter);
    // The counter is installed after all the lines, so the one paint counted is the one that Flush
    // makes for all 1,200,000.
    pane.memo->Flush();
    QCOMPARE(counter.paints, 1);
    QVERIFY(pane.memo->FollowsNewest());
    QVERIFY(pane.memo->TopLine() > First + Then - 20);
    pane.memo->Clear();
    QCOMPARE(pane.memo->LineCount(), 0);
    QCOMPARE(pane.memo->HeldBytes(), std::size_t(0));
}

void MemoTest::oldestLinesLeaveAtTheBound()
{
    TMemo memo(nullptr);
    memo.SetLineLimit(100);
    QCOMPARE(memo.LineLimit(), qsizetype(100));
    // A thousand numbered lines go into a bound of 100, so the line's text tells which ones
    // stayed.
    for (int i = 0; i < 1000; ++i)
        memo.AddLine(QString::number(i));
    // The newest hundred at least, and no more than a block (a sixteenth of the bound) over.
    const int held = memo.LineCount();
    QVERIFY2(held >= 100 && held < 100 + 6, qPrintable(QString::number(held)));
    QStringList newest;
    for (int i = 1000 - held; i < 1000; ++i)
        newest.append(QString::number(i));
    QCOMPARE(memo.Lines(), newest);
    // A lower bound takes effect at once.
    memo.SetLineLimit(10);
    // Lowering the bound to 10 drops the excess at once, with no new line; the ten newest remain.
    QCOMPARE(memo.Lines(), newest.mid(held - 10));
}

void MemoTest::defaultBound_data()
{
    QTest::addColumn<qulonglong>("memory");
    QTest::addColumn<qsizetype>("lines");
    constexpr qulonglong GiB = qulonglong(1) << 30;
    // Zero stands for memory not known, which gives the cap of 10,000,000 lines.
    QTest::newRow("memory unknown") << qulonglong(0) << qsizetype(10000000);
    QTest::newRow("24 GiB") << 24 * GiB << qsizetype(10000000);
    // 10,240,000,000 bytes are exactly 10,000,000 KiB, where a line a kilobyte meets the cap; 24
    // GiB would give 25,165,824 lines and is capped.
    QTest::newRow("10 GB exactly") << qulonglong(10240000000) << qsizetype(10000000);
    // 8 GiB are 8,388,608 KiB, so one line per kilobyte gives 8 * 1024 * 1024 lines.
    QTest::newRow("8 GiB: a line a kilobyte") << 8 * GiB << qsizetype(8 * 1024 * 1024);
    QTest::newRow("2 GiB") << 2 * GiB << qsizetype(2 * 1024 * 1024);
}

void MemoTest::defaultBound()
{
    QFETCH(qulonglong, memory);
    QFETCH(qsizetype, lines);
    QCOMPARE(TMemo::DefaultLineLimit(std::size_t(memory)), lines);
    TMemo memo(nullptr);
    // A new pane takes the default that DefaultLineLimit() gives for this machine.
    QCOMPARE(memo.LineLimit(), TMemo::DefaultLineLimit());
}

void MemoTest::caretSelectionAndViewFollowTheirLinesWhenLinesLeave()
{
    // A bound of 160 lines lets them leave ten at a time.
    QStringList lines;
    for (int i = 0; i < 160; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    Pane pane(lines);
    // The bound is set before show, and 160 lines are exactly at it, so nothing has left before
    // the test's own moves; 160 / 16 = 10 lines a block.
    pane.memo->SetLineLimit(160);
    QVERIFY(pane.show());
    // The operator goes a page up from the newest line and selects the caret's line.
    QTest::keyClick(pane.memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(pane.memo, Qt::Key_PageUp);
    QTest::keyClick(pane.memo, Qt::Key_Home);
    // Home then Shift+End select the caret's whole line, and copying it tells which line the view
    // went to.
    QTest::keyClick(pane.memo, Qt::Key_End, Qt::ShiftModifier);
    QTest::keyClick(pane.memo, Qt::Key_C, Qt::ControlModifier);
    const QString selected = QGuiApplication::clipboard()->text();
    QVERIFY(selected.startsWith(QLatin1String("line ")));
    // "line " is five characters, so mid(5) is the line's number, also its index while no line has
    // left.
    const int number = selected.mid(5).toInt();
    const int top = pane.memo->TopLine();
    QVERIFY(!pane.memo->FollowsNewest());

    // Twenty lines arrive and twenty leave above the view: the view, the caret and the selection
    // stay on their lines.
    for (int i = 160; i < 180; ++i)
        pane.memo->AddLine(QStringLiteral("line %1").arg(i));
    pane.memo->Flush();
    QCOMPARE(pane.memo->Lines().constFirst(), QStringLiteral("line 20"));
    QCOMPARE(pane.memo->TopLine(), top - 20);
    QVERIFY(!pane.memo->FollowsNewest());
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(pane.memo, Qt::Key_C, Qt::ControlModifier);
    // A second copy gives the same text, so the selection moved with its line.
    QCOMPARE(QGuiApplication::clipboard()->text(), selected);
    QTest::keyClicks(pane.memo, QStringLiteral("#"));
    // Typing replaces the selection, so the line at number - 20 is now just "#".
    QCOMPARE(pane.memo->Lines().at(number - 20), QStringLiteral("#"));

    // The caret's line and the view's top line leave too: both go to the oldest line left.
    for (int i = 180; i < 400; ++i)
        pane.memo->AddLine(QStringLiteral("line %1").arg(i));
    pane.memo->Flush();
    QCOMPARE(pane.memo->TopLine(), 0);
    QVERIFY(!pane.memo->FollowsNewest());
    // "@" goes where the caret now is, the start of the oldest line held.
    QTest::keyClicks(pane.memo, QStringLiteral("@"));
    const QString first = pane.memo->Lines().constFirst();
    QVERIFY2(first.startsWith(QLatin1Char('@')), qPrintable(first));
    // Back at the newest line the view follows again.
    QTest::keyClick(pane.memo, Qt::Key_End, Qt::ControlModifier);
    QVERIFY(pane.memo->FollowsNewest());
}

void MemoTest::leftNoticeText_data()
{
    QTest::addColumn<qsizetype>("lines");
    QTest::addColumn<QString>("text");
    // The noun takes the form that Polish gives it after the number.
    const QString one = QStringLiteral("\u2026 usunięto %1 starszy wiersz \u2026");
    const QString few = QStringLiteral("\u2026 usunięto %1 starsze wiersze \u2026");
    const QString many = QStringLiteral("\u2026 usunięto %1 starszych wierszy \u2026");
    QTest::newRow("1") << qsizetype(1) << one.arg(1);
    QTest::newRow("2") << qsizetype(2) << few.arg(2);
    QTest::newRow("4") << qsizetype(4) << few.arg(4);
    QTest::newRow("5") << qsizetype(5) << many.arg(5);
    QTest::newRow("12") << qsizetype(12) << many.arg(12);
    QTest::newRow("14") << qsizetype(14) << many.arg(14);
    QTest::newRow("22") << qsizetype(22) << few.arg(22);
    // Numbers of more than three digits come grouped by three, as the expected strings are
    // written.
    QTest::newRow("4096") << qsizetype(4096) << many.arg(QStringLiteral("4 096"));
    QTest::newRow("1234567") << qsizetype(1234567) << many.arg(QStringLiteral("1 234 567"));
    QTest::newRow("1000000000") << qsizetype(1000000000)
                                << many.arg(QStringLiteral("1 000 000 000"));
}

void MemoTest::leftNoticeText()
{
    QFETCH(qsizetype, lines);
    QFETCH(QString, text);
    QCOMPARE(TMemo::LeftNoticeText(lines), text);
}

void MemoTest::noticeTellsOfTheLinesThatLeft()
{
    // Text black, the notice's colour red, so that a paint shows which rows are whose.
    Pane pane;
    // The notice is drawn in the PlaceholderText colour, so making that red and the text black
    // tells the notice's pixels from the text's.
    QPalette palette = pane.memo->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::PlaceholderText, Qt::red);
    pane.memo->setPalette(palette);
    for (int i = 0; i < 50; ++i)
        pane.memo->AddLine(QStringLiteral("line %1").arg(i));
    QVERIFY(pane.show());
    // Until lines leave there is no notice.
    QTest::keyClick(pane.memo, Qt::Key_Home, Qt::ControlModifier);
    QVERIFY(pane.memo->LeftNotice().isEmpty());
    QVERIFY(!pane.memo->LeftNoticeShown());

    pane.memo->SetLineLimit(100); // blocks of six lines
    for (int i = 50; i < 1000; ++i)
        pane.memo->AddLine(QStringLiteral("line %1").arg(i));
    pane.memo->Flush();
    const int held = pane.memo->LineCount();
    // 950 lines arrive over a bound of 100, so between 100 and 105 stay and the notice counts 1000
    // - held.
    QCOMPARE(pane.memo->LeftNotice(), TMemo::LeftNoticeText(1000 - held));

    // The notice is no line of the text: Select All and Copy take the lines alone.
    QCOMPARE(pane.memo->Lines().constFirst(), QStringLiteral("line %1").arg(1000 - held));
    QTest::keyClick(pane.memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(pane.memo, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), pane.memo->toPlainText());

    // Out of sight while the view follows the newest line; Ctrl+Home shows it above the oldest
    // line, the caret at that line's start.
    QTest::keyClick(pane.memo, Qt::Key_End, Qt::ControlModifier);
    QVERIFY(!pane.memo->LeftNoticeShown());
    QTest::keyClick(pane.memo, Qt::Key_Home, Qt::ControlModifier);
    QVERIFY(pane.memo->LeftNoticeShown());
    QCOMPARE(pane.memo->TopLine(), 0);
    QTest::keyClicks(pane.memo, QStringLiteral("#"));
    QCOMPARE(pane.memo->Lines().constFirst(), QStringLiteral("#line %1").arg(1000 - held));

    // Drawn as the first row, in the notice's colour; the text's rows below it are not.
    const QImage image = pane.memo->grab().toImage();
    // The text area inside the 3-pixel margins; each row band is one line spacing high, and count
    // tallies the pixels of a band that pass a test.
    const QRect area = pane.memo->contentsRect().adjusted(3, 3, -3, -3);
    const int pitch = pane.memo->fontMetrics().lineSpacing();
    const auto count = [&](int row, const auto &counted) {
        int pixels = 0;
        for (int y = area.top() + row * pitch; y < area.top() + (row + 1) * pitch; ++y) {
            for (int x = area.left(); x <= area.right(); ++x)
                pixels += counted(image.pixelColor(x, y)) ? 1 : 0;
        }
        return pixels;
    };
    // Reddish: red above green by more than 100, as in red glyphs and their edges; dark: red and
    // green both under 100, as in black glyphs.
    const auto reddish = [](const QColor &c) { return c.red() - c.green() > 100; };
    const auto dark = [](const QColor &c) { return c.red() < 100 && c.green() < 100; };
    // Row 0 is the notice, with red in it; row 1, the first line of text, has no red but dark
    // pixels.
    QVERIFY(count(0, reddish) > 20);
    QCOMPARE(count(1, reddish), 0);
    QVERIFY(count(1, dark) > 20);

    // Up on the first line keeps the caret where it is, in the text; a click on the notice puts
    // it at the text's start.
    QTest::keyClicks(pane.memo, QStringLiteral("MMMMMMM"));
    QTest::keyClick(pane.memo, Qt::Key_Up);
    QTest::keyClicks(pane.memo, QStringLiteral("%"));
    QCOMPARE(pane.memo->Lines().constFirst(), QStringLiteral("#MMMMMMM%line %1").arg(1000 - held));
    QVERIFY(pane.memo->LeftNoticeShown());
    // 40 pixels in and 2 below the area's top is on the notice row; the click puts the caret at
    // the text's start, before "#".
    QTest::mouseClick(pane.memo, Qt::LeftButton, {}, QPoint(area.left() + 40, area.top() + 2));
    QTest::keyClicks(pane.memo, QStringLiteral("@"));
    QCOMPARE(pane.memo->Lines().constFirst(), QStringLiteral("@#MMMMMMM%line %1").arg(1000 - held));

    // From the newest line, pages up reach it too.
    QTest::keyClick(pane.memo, Qt::Key_End, Qt::ControlModifier);
    // At most 200 pages, so the loop ends even if the notice never shows.
    for (int i = 0; i < 200 && !pane.memo->LeftNoticeShown(); ++i)
        QTest::keyClick(pane.memo, Qt::Key_PageUp);
    QVERIFY(pane.memo->LeftNoticeShown());

    // Lines that leave later are counted with the earlier ones; a lower bound lets them leave
    // at once.
    for (int i = 1000; i < 1100; ++i)
        pane.memo->AddLine(QStringLiteral("line %1").arg(i));
    // Up to 205 lines over a bound of 10 leave at once, and the notice counts them with those that
    // left before: 1090 in all.
    pane.memo->SetLineLimit(10);
    QCOMPARE(pane.memo->LineCount(), 10);
    QCOMPARE(pane.memo->LeftNotice(), TMemo::LeftNoticeText(1100 - 10));
    // Everything fits the pane now: the notice first, the lines below it.
    QTest::keyClick(pane.memo, Qt::Key_End, Qt::ControlModifier);
    QVERIFY(pane.memo->FollowsNewest());
    // Ten lines and the notice fit the view, so the notice shows even while the view follows the
    // newest line.
    QVERIFY(pane.memo->LeftNoticeShown());

    // "Czyść ekran" clears the notice with the lines.
    pane.memo->Clear();
    QVERIFY(pane.memo->LeftNotice().isEmpty());
    QVERIFY(!pane.memo->LeftNoticeShown());
}

void MemoTest::assistiveTechnologyReadsThePane()
{
    Pane pane({"Obiekt: 1234", "a\nb", "Komunikat: Hello"});
    pane.memo->setAccessibleName(QStringLiteral("Opis odebranych datagramów"));
    QVERIFY(pane.show());
    QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(pane.memo);
    QVERIFY(reader);
    QCOMPARE(reader->role(), QAccessible::EditableText);
    QCOMPARE(reader->text(QAccessible::Name), QStringLiteral("Opis odebranych datagramów"));
    // The description carries the line count, three here.
    QCOMPARE(reader->text(QAccessible::Description), QStringLiteral("Wierszy: 3"));
    QVERIFY(reader->state().multiLine);
    QVERIFY(reader->state().editable);
    QVERIFY(reader->state().focused);
    QAccessibleTextInterface *text = reader->textInterface();
    QVERIFY(text);

    // The text as the pane shows it: a received line feed as its picture.
    const QString all = QStringLiteral("Obiekt: 1234\na\u240Ab\nKomunikat: Hello");
    // The offsets: "Obiekt: 1234" is 0 to 11, its break 12, "a", the picture and "b" 13 to 15, the
    // break 16, and the last line starts at 17.
    QCOMPARE(text->characterCount(), int(all.size()));
    QCOMPARE(text->text(0, text->characterCount()), all);
    // "Obiekt: " is eight characters, so 8 to 12 is the number.
    QCOMPARE(text->text(8, 12), QStringLiteral("1234"));

    // Line by line, as a reader counts lines.
    int start = -1;
    int end = -1;
    // Offset 15 is the b; the line comes back with its break, from 13 to 17.
    QCOMPARE(text->textAtOffset(15, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("a\u240Ab\n"));
    QCOMPARE(start, 13);
    QCOMPARE(end, 17);
    QStringList read;
    int offset = 0;
    // Stepping to each line's end reads every line once; three reads show that the picture does
    // not split a line.
    while (offset < text->characterCount()) {
        read.append(text->textAtOffset(offset, QAccessible::LineBoundary, &start, &end));
        offset = end;
    }
    QCOMPARE(read.size(), pane.memo->LineCount());
    // After offset 0, in the first line, comes the second; before offset 20, in the third line, is
    // the second too.
    QCOMPARE(text->textAfterOffset(0, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("a\u240Ab\n"));
    QCOMPARE(text->textBeforeOffset(20, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("a\u240Ab\n"));
    QCOMPARE(text->textAtOffset(9, QAccessible::WordBoundary, &start, &end),
             QStringLiteral("1234"));
    QCOMPARE(text->textAtOffset(14, QAccessible::CharBoundary, &start, &end),
             QStringLiteral("\u240A"));

    // The caret and the selection.
    QTest::keyClick(pane.memo, Qt::Key_End, Qt::ControlModifier);
    // Ctrl+End puts the caret after the last character, and five Shift+Lefts then select "Hello".
    QCOMPARE(text->cursorPosition(), int(all.size()));
    QCOMPARE(text->selectionCount(), 0);
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(pane.memo, Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    QCOMPARE(text->text(start, end), QStringLiteral("Hello"));
    QVERIFY(text->characterRect(start).isValid());

    // And the reader can move them: what the operator types then goes there.
    text->setCursorPosition(3);
    QCOMPARE(text->cursorPosition(), 3);
    QCOMPARE(text->selectionCount(), 0);
    QTest::keyClicks(pane.memo, QStringLiteral("X"));
    QCOMPARE(pane.memo->Lines().constFirst(), QStringLiteral("ObiXekt: 1234"));
    // The selection 0 to 3 covers "Obi", which Y replaces.
    text->setSelection(0, 0, 3);
    QTest::keyClicks(pane.memo, QStringLiteral("Y"));
    QCOMPARE(pane.memo->Lines().constFirst(), QStringLiteral("YXekt: 1234"));
}

void MemoTest::assistiveTechnologyHearsOfLinesOncePerPaint()
{
    Pane pane;
    QVERIFY(pane.show());
    // The listener starts after show, so what the pane told while it was built and first painted
    // is not recorded.
    Listener listener(pane.memo);

    // A burst of lines is told once, at the paint, whole.
    QStringList burst;
    for (int i = 0; i < 300; ++i) {
        burst.append(EventLine(i));
        pane.memo->AddLine(burst.last());
    }
    // Three hundred lines and nothing told before the paint.
    QVERIFY(listener.take(QAccessible::TextInserted).isEmpty());
    pane.memo->Flush();
    QList<Told> told = listener.take(QAccessible::TextInserted);
    QCOMPARE(told.size(), 1);
    QCOMPARE(told[0].position, 0);
    // One insertion at 0 holds all 300 lines joined by breaks, with no break before the first,
    // since the pane was empty.
    QCOMPARE(told[0].text, burst.join(QLatin1Char('\n')));

    // The next lines after the text told, with their breaks, control bytes as the pane shows
    // them; and lines that arrive on their own are told at the next beat.
    const int length = int(pane.memo->toPlainText().size());
    pane.memo->AddLine(QStringLiteral("x\ry"));
    pane.memo->AddLine(QStringLiteral("z"));
    // No Flush here: QTRY waits for the pane's own timed paint, reading g_told directly so as not
    // to drain it.
    QTRY_COMPARE(g_told.size(), 1);
    told = listener.take(QAccessible::TextInserted);
    QCOMPARE(told.size(), 1);
    QCOMPARE(told[0].position, length);
    // Appended after the existing text, the insertion starts with a break; the carriage return
    // comes as its picture.
    QCOMPARE(told[0].text, QStringLiteral("\nx\u240Dy\nz"));
    QCOMPARE(pane.memo->toPlainText().size(), length + told[0].text.size());

    // Lines that leave at the bound are told as the text removed from the start.
    const QString before = pane.memo->toPlainText();
    // From 302 lines to a bound of 100: the removal is told once, at offset 0, as long as the text
    // that went.
    pane.memo->SetLineLimit(100);
    const QString after = pane.memo->toPlainText();
    QVERIFY(before.endsWith(after));
    told = listener.take(QAccessible::TextRemoved);
    QCOMPARE(told.size(), 1);
    QCOMPARE(told[0].position, 0);
    QCOMPARE(told[0].text.size(), before.size() - after.size());
}

void MemoTest::assistiveTechnologyHearsOfEditsAndCaretMoves()
{
    Pane pane({"abc", "def"});
    QVERIFY(pane.show());
    Listener listener(pane.memo);
    QTest::keyClick(pane.memo, Qt::Key_Home, Qt::ControlModifier);
    QList<Told> told = listener.take(QAccessible::TextCaretMoved);
    // One event per caret move; Ctrl+Home reports offset 0.
    QCOMPARE(told.size(), 1);
    QCOMPARE(told[0].position, 0);
    QTest::keyClick(pane.memo, Qt::Key_Down);
    told = listener.take(QAccessible::TextCaretMoved);
    QCOMPARE(told.size(), 1);
    // Down goes to the start of "def": "abc" plus its break make 4.
    QCOMPARE(told[0].position, 4);

    // Typing is told where it goes; a line that arrives meanwhile first.
    pane.memo->AddLine(QStringLiteral("ghi"));
    QTest::keyClicks(pane.memo, QStringLiteral("Z"));
    QCOMPARE(pane.memo->Lines(), QStringList({"abc", "Zdef", "ghi"}));
    const QList<Told> inserted = listener.take(QAccessible::TextInserted);
    // Both insertions are told in the order they happen: the arriving line first at 7, the end of
    // "abc\ndef", then Z at 4.
    QCOMPARE(inserted.size(), 2);
    QCOMPARE(inserted[0].position, 7);
    QCOMPARE(inserted[0].text, QStringLiteral("\nghi"));
    QCOMPARE(inserted[1].position, 4);
    QCOMPARE(inserted[1].text, QStringLiteral("Z"));

    // Backspace at a line's start removes the break; Clear removes everything.
    QTest::keyClick(pane.memo, Qt::Key_Home);
    // Backspace at the start of "Zdef" removes the break at offset 3, told as a removal one
    // character long.
    QTest::keyClick(pane.memo, Qt::Key_Backspace);
    QCOMPARE(pane.memo->Lines(), QStringList({"abcZdef", "ghi"}));
    told = listener.take(QAccessible::TextRemoved);
    QCOMPARE(told.size(), 1);
    QCOMPARE(told[0].position, 3);
    QCOMPARE(told[0].text.size(), 1);
    const int length = int(pane.memo->toPlainText().size());
    // Clear is told as one removal as long as the whole text.
    pane.memo->Clear();
    told = listener.take(QAccessible::TextRemoved);
    QCOMPARE(told.size(), 1);
    QCOMPARE(told[0].text.size(), length);
}

QTEST_MAIN(MemoTest)
#include "MemoTest.moc"
