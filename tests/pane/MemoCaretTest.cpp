// The caret and the selection of a pane over its lines, without a widget: where the caret goes,
// what each edit leaves, what it reports having done, and where the places go when the oldest
// lines leave.

#include "MemoCaret.h"
#include "LineStore.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// Lets gtest print a TextPos as "(line, col)" when an EXPECT_EQ on places fails, instead of
// dumping its bytes.
std::ostream &operator<<(std::ostream &out, const TextPos &at)
{
    return out << "(" << at.line << ", " << at.col << ")";
}

namespace {

// Copies every line the store holds, in order, through at(), so that a whole pane can be compared
// with the lines a case expects.
QStringList Held(const TLineStore &store)
{
    QStringList lines;
    for (qsizetype i = 0; i < store.size(); ++i)
        lines.append(store.at(i));
    return lines;
}

// Joins the lines with '|' into one std::string, so that a pane compares as a single value and a
// failure shows all of it; no lines and one empty line both read as "".
std::string Text(const QStringList &lines)
{
    return lines.join(QLatin1Char('|')).toStdString();
}

// A store holding lines, and a caret over it.
struct Pane
{
    // Declared before the caret, so the store is already constructed when the caret is built from
    // it.
    TLineStore store;
    // Every caret call in these tests goes through this member and works on the lines held in
    // store.
    TMemoCaret caret {store};

    // Appends the lines in order; an empty list leaves the store without lines, which the caret
    // treats as one empty line.
    explicit Pane(const QStringList &lines)
    {
        for (const QString &line : lines)
            store.append(line);
    }
};

// An edit: which one, with what, from a selection (anchor to caret).
enum class Edit { Replace, DeleteSelection, DeleteBackward, DeleteForward };

// One row of the Edits test: the starting lines, a selection from anchor to caret, the edit to
// run, and the lines, caret and report expected afterwards.
struct EditCase
{
    const char *name;
    QStringList lines;
    TextPos anchor;
    TextPos caret;
    Edit edit;
    QString text; // Replace: the text; DeleteForward: unused
    // Passed to deleteForward as the end of what it takes, e.g. (0, 2) after "e" and its combining
    // mark, so both go and 2 characters are reported removed.
    TextPos next; // DeleteForward: where the next character ends
    QStringList after;
    TextPos caretAfter;
    // What the edit reports: -1 when nothing happened.
    qsizetype at;
    // Characters taken out, with each line break counted as one; over "one", "two", "three" from
    // (0, 1) to (2, 2) that is "ne" 2 + break 1 + "two" 3 + break 1 + "th" 2 = 9.
    qsizetype removed;
    // The text as the edit reports it, with CR LF and a lone CR each given as "\n"; "x\r\ny\rz" is
    // reported as "x\ny\nz".
    QString inserted;
};

// The rows are built once, in a function-local static, on the first call.
const std::vector<EditCase> &EditCases()
{
    using E = Edit;
    // Rows where nothing happens expect an at of -1, and their removed and inserted are not
    // checked.
    static const std::vector<EditCase> cases = {
        {"typing at the caret",
         {"abc"},
         {0, 1},
         {0, 1},
         E::Replace,
         "XY",
         {},
         {"aXYbc"},
         {0, 3},
         1,
         0,
         "XY"},
        {"typing into an empty pane", {}, {}, {}, E::Replace, "a", {}, {"a"}, {0, 1}, 0, 0, "a"},
        {"typing replaces the selection",
         {"hello"},
         {0, 3},
         {0, 5},
         E::Replace,
         "p!",
         {},
         {"help!"},
         {0, 5},
         3,
         2,
         "p!"},
        {"a selection made backwards",
         {"hello"},
         {0, 5},
         {0, 3},
         E::Replace,
         "p!",
         {},
         {"help!"},
         {0, 5},
         3,
         2,
         "p!"},
        {"a line break splits the line",
         {"hello world"},
         {0, 5},
         {0, 5},
         E::Replace,
         "\n",
         {},
         {"hello", " world"},
         {1, 0},
         5,
         0,
         "\n"},
        {"CR LF and a lone CR split too",
         {"ab"},
         {0, 1},
         {0, 1},
         E::Replace,
         "x\r\ny\rz",
         {},
         {"ax", "y", "zb"},
         {2, 1},
         1,
         0,
         "x\ny\nz"},
        {"a selection over lines",
         {"one", "two", "three"},
         {0, 1},
         {2, 2},
         E::Replace,
         "-",
         {},
         {"o-ree"},
         {0, 2},
         1,
         9,
         "-"},
        {"nothing selected, nothing deleted",
         {"ab"},
         {0, 1},
         {0, 1},
         E::DeleteSelection,
         "",
         {},
         {"ab"},
         {0, 1},
         -1,
         0,
         ""},
        {"the selection deleted",
         {"one", "two"},
         {0, 2},
         {1, 1},
         E::DeleteSelection,
         "",
         {},
         {"onwo"},
         {0, 2},
         2,
         3,
         ""},
        {"deleting everything leaves no line",
         {"one", "two"},
         {0, 0},
         {1, 3},
         E::DeleteSelection,
         "",
         {},
         {},
         {0, 0},
         0,
         7,
         ""},
        {"backspace takes the character before",
         {"abc"},
         {0, 2},
         {0, 2},
         E::DeleteBackward,
         "",
         {},
         {"ac"},
         {0, 1},
         1,
         1,
         ""},
        {"backspace takes a surrogate pair whole",
         {QStringLiteral("a\U0001F600b")},
         {0, 3},
         {0, 3},
         E::DeleteBackward,
         "",
         {},
         {"ab"},
         {0, 1},
         1,
         2,
         ""},
        {"backspace takes a combining mark alone",
         {QStringLiteral("e\u0301x")},
         {0, 2},
         {0, 2},
         E::DeleteBackward,
         "",
         {},
         {"ex"},
         {0, 1},
         1,
         1,
         ""},
        {"backspace at a line's start joins it to the line before",
         {"ab", "cd"},
         {1, 0},
         {1, 0},
         E::DeleteBackward,
         "",
         {},
         {"abcd"},
         {0, 2},
         2,
         1,
         ""},
        {"backspace at the start of the text does nothing",
         {"ab"},
         {0, 0},
         {0, 0},
         E::DeleteBackward,
         "",
         {},
         {"ab"},
         {0, 0},
         -1,
         0,
         ""},
        {"backspace with a selection takes the selection only",
         {"hello"},
         {0, 5},
         {0, 3},
         E::DeleteBackward,
         "",
         {},
         {"hel"},
         {0, 3},
         3,
         2,
         ""},
        {"delete takes up to the next place",
         {QStringLiteral("e\u0301x")},
         {0, 0},
         {0, 0},
         E::DeleteForward,
         "",
         {0, 2},
         {"x"},
         {0, 0},
         0,
         2,
         ""},
        {"delete at a line's end joins the next line",
         {"ab", "cd"},
         {0, 2},
         {0, 2},
         E::DeleteForward,
         "",
         {1, 0},
         {"abcd"},
         {0, 2},
         2,
         1,
         ""},
        {"delete at the end of the text does nothing",
         {"ab"},
         {0, 2},
         {0, 2},
         E::DeleteForward,
         "",
         {0, 2},
         {"ab"},
         {0, 2},
         -1,
         0,
         ""},
    };
    return cases;
}

} // namespace

TEST(TMemoCaret, Edits)
{
    for (const EditCase &c : EditCases()) {
        SCOPED_TRACE(c.name);
        Pane pane(c.lines);
        // The anchor and caret are given separately, so a backwards selection such as (0, 5) to
        // (0, 3) is tested apart from a forwards one.
        pane.caret.select(c.anchor, c.caret);
        // Sets a goal column so that the check below can see that an edit which happened reset it.
        pane.caret.setGoalX(42);
        TextChange change;
        switch (c.edit) {
        case Edit::Replace:
            change = pane.caret.replaceSelection(c.text);
            break;
        case Edit::DeleteSelection:
            change = pane.caret.deleteSelection();
            break;
        case Edit::DeleteBackward:
            change = pane.caret.deleteBackward();
            break;
        case Edit::DeleteForward:
            change = pane.caret.deleteForward(c.next);
            break;
        }
        // Compares the whole pane, so an edit that touches the wrong line also fails here.
        EXPECT_EQ(Text(Held(pane.store)), Text(c.after));
        EXPECT_EQ(pane.caret.caret(), c.caretAfter);
        EXPECT_EQ(change.at, c.at);
        // When nothing happened, only the lines, the caret and at = -1 are checked.
        if (!change.happened())
            continue;
        EXPECT_FALSE(pane.caret.hasSelection());
        // A goal below zero after the edit means the goal set to 42 above was dropped.
        EXPECT_LT(pane.caret.goalX(), 0);
        EXPECT_EQ(change.removed, c.removed);
        EXPECT_EQ(change.inserted.toStdString(), c.inserted.toStdString());
    }
}

// A move is clamped into the text: a column past a line's end goes to that end, a line past the
// last goes to the last line, and negatives go to (0, 0).
TEST(TMemoCaret, MovesStayInsideTheText)
{
    struct MoveCase
    {
        const char *name;
        QStringList lines;
        TextPos to;
        bool select;
        TextPos caret;
        TextPos anchor;
    };
    const std::vector<MoveCase> cases = {
        {"inside", {"abc", "de"}, {1, 1}, false, {1, 1}, {1, 1}},
        {"past a line's end", {"abc", "de"}, {0, 9}, false, {0, 3}, {0, 3}},
        {"past the last line", {"abc", "de"}, {7, 1}, false, {1, 1}, {1, 1}},
        {"before the first", {"abc"}, {-3, -1}, false, {0, 0}, {0, 0}},
        {"an empty pane has one empty line", {}, {4, 4}, false, {0, 0}, {0, 0}},
        {"selecting keeps the anchor", {"abc", "de"}, {1, 2}, true, {1, 2}, {0, 1}},
    };
    for (const MoveCase &c : cases) {
        SCOPED_TRACE(c.name);
        Pane pane(c.lines);
        // Moves to (0, 1) without selecting first, so both anchor and caret start there and the
        // selecting row keeps (0, 1) as its anchor.
        pane.caret.moveTo({0, 1}, false);
        pane.caret.moveTo(c.to, c.select);
        EXPECT_EQ(pane.caret.caret(), c.caret);
        // For the rows that don't select, the anchor follows the caret; clamped() maps the
        // expected anchor into the pane, e.g. (0, 1) to (0, 0) in an empty one.
        EXPECT_EQ(pane.caret.anchor(), pane.caret.clamped(c.anchor));
    }
}

TEST(TMemoCaret, SelectedText)
{
    struct SelectionCase
    {
        const char *name;
        QStringList lines;
        TextPos anchor;
        TextPos caret;
        const char *selected;
    };
    const std::vector<SelectionCase> cases = {
        {"nothing", {"abc"}, {0, 1}, {0, 1}, ""},
        {"in a line", {"abcdef"}, {0, 1}, {0, 4}, "bcd"},
        {"backwards", {"abcdef"}, {0, 4}, {0, 1}, "bcd"},
        {"over lines", {"one", "", "three"}, {0, 1}, {2, 2}, "ne\n\nth"},
        {"everything", {"one", "two"}, {0, 0}, {1, 3}, "one\ntwo"},
    };
    for (const SelectionCase &c : cases) {
        SCOPED_TRACE(c.name);
        Pane pane(c.lines);
        pane.caret.select(c.anchor, c.caret);
        EXPECT_EQ(pane.caret.selectedText().toStdString(), c.selected);
    }
    Pane pane({"one", "two"});
    // Selecting all leaves the caret at the end of the last line, (1, 3) here, and selects every
    // line joined by "\n".
    pane.caret.selectAll();
    EXPECT_EQ(pane.caret.selectedText().toStdString(), "one\ntwo");
    EXPECT_EQ(pane.caret.caret(), (TextPos {1, 3}));
}

// wordAround gives the start and end of the word at a column: letters, including Polish ones,
// digits and '_' belong to a word; at a word's end it takes the word before; between blanks it
// gives an empty span at the column.
TEST(TMemoCaret, WordAround)
{
    struct WordCase
    {
        const char *name;
        QString line;
        qsizetype col;
        qsizetype start;
        qsizetype end;
    };
    const std::vector<WordCase> cases = {
        {"inside a word", "Obiekt: 1234   Podsystem", 10, 8, 12},
        {"at a word's start", "Obiekt: 1234", 8, 8, 12},
        {"at a word's end", "Obiekt: 1234", 6, 0, 6},
        {"between blanks", "a   b", 2, 2, 2},
        {"underscore and Polish letters", QStringLiteral("x źle_ok y"), 4, 2, 8},
    };
    for (const WordCase &c : cases) {
        SCOPED_TRACE(c.name);
        Pane pane({c.line});
        const auto [start, end] = pane.caret.wordAround({0, c.col});
        EXPECT_EQ(start, (TextPos {0, c.start}));
        EXPECT_EQ(end, (TextPos {0, c.end}));
    }
}

// After the oldest lines leave, each place moves up by their count, e.g. (5, 2) with 3 gone
// becomes (2, 2); a place on a line that left goes to (0, 0).
TEST(TMemoCaret, PlacesFollowTheirLinesWhenTheOldestLeave)
{
    struct LeaveCase
    {
        const char *name;
        TextPos anchor;
        TextPos caret;
        qsizetype left;
        TextPos anchorAfter;
        TextPos caretAfter;
    };
    const std::vector<LeaveCase> cases = {
        {"below the lines that left", {5, 2}, {7, 1}, 3, {2, 2}, {4, 1}},
        {"on the first line that stays", {3, 1}, {3, 1}, 3, {0, 1}, {0, 1}},
        {"on a line that left", {2, 1}, {2, 1}, 3, {0, 0}, {0, 0}},
        {"a selection half gone", {1, 1}, {6, 2}, 3, {0, 0}, {3, 2}},
        {"nothing left", {4, 1}, {6, 2}, 0, {4, 1}, {6, 2}},
    };
    for (const LeaveCase &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList lines;
        for (int i = 0; i < 10; ++i)
            lines.append(QStringLiteral("line %1").arg(i));
        Pane pane(lines);
        pane.caret.select(c.anchor, c.caret);
        // Taken before the lines leave, to be checked against the text selected after the places
        // have moved.
        const QString selectedBefore = pane.caret.selectedText();
        // The store drops the lines first, and the caret is told afterwards, in the same order as
        // when lines leave at the bound.
        pane.store.remove(0, c.left);
        pane.caret.linesLeft(c.left);
        EXPECT_EQ(pane.caret.anchor(), c.anchorAfter);
        EXPECT_EQ(pane.caret.caret(), c.caretAfter);
        // A selection wholly below the lines that left still selects the same text.
        if (std::min(c.anchor.line, c.caret.line) >= c.left) {
            EXPECT_EQ(pane.caret.selectedText().toStdString(), selectedBefore.toStdString());
        }
    }
}

// offsetOf counts each line break as one character: (1, 0) over "abc", "de" is 3 + 1 = 4 and the
// end (1, 2) is 6; posAt maps an offset back to the place.
TEST(TMemoCaret, OffsetsOfPlacesInTheJoinedText)
{
    struct OffsetCase
    {
        const char *name;
        QStringList lines;
        TextPos at;
        qsizetype offset;
    };
    const std::vector<OffsetCase> cases = {
        {"start", {"abc", "de"}, {0, 0}, 0},
        {"in the first line", {"abc", "de"}, {0, 2}, 2},
        {"a line's end, before its break", {"abc", "de"}, {0, 3}, 3},
        {"the next line's start, after the break", {"abc", "de"}, {1, 0}, 4},
        {"the end", {"abc", "de"}, {1, 2}, 6},
        {"after empty lines", {"", "", "x"}, {2, 1}, 3},
        {"an empty pane", {}, {0, 0}, 0},
    };
    for (const OffsetCase &c : cases) {
        SCOPED_TRACE(c.name);
        Pane pane(c.lines);
        EXPECT_EQ(pane.caret.offsetOf(c.at), c.offset);
        // Each row checks the round trip in both directions, so offsetOf and posAt have to agree
        // on where a line's end and the next line's start fall.
        EXPECT_EQ(pane.caret.posAt(c.offset), c.at);
    }
}
