// A multi-line text pane that a flood of lines is appended to: the decoded lines (Memo1) and the
// hexadecimal dump (Memo2).
//
// A terminal bench can send tens of thousands of datagrams a second, each adding a line to both
// panes, and the lines pile up until the operator clears them. So the pane is built for appends:
//
// - The lines live in a TLineStore (LineStore.h), which copies each line once and never moves
//   what it holds; past the pane's bound the oldest lines leave in blocks, and Clear gives all
//   of the memory back.
// - The pane paints at most once per display frame however many lines arrive, and ten times a
//   second while they flood it (PaintClock.h). It lays out (wraps) only the lines it paints
//   (MemoLayout.h): it knows no total height, so it has no scroll bars: it keeps the top of the
//   view as a row, or follows the newest line.
// - The caret, the selection and the operator's edits are a model of their own (MemoCaret.h);
//   an edit costs O(length of the lines touched).
// - Once the oldest lines have left, the view's first row is a notice of how many left, in the
//   pane's placeholder colour and italic: the view scrolls to it like a line (Ctrl+Home shows
//   it), but it is no line of the text, so the caret, Select All and Copy never take it in.
// - Assistive technology reads the pane through QAccessibleTextInterface
//   (MemoAccessible.cpp), and hears of new lines once a paint, not once a line.
//
// Memo.cpp holds the lines, the view and the painting; MemoInput.cpp the keys, the mouse and the
// input method. What an append and a line cost, measured: docs/performance.md.
#pragma once

#include "LineStore.h"
#include "MemoCaret.h"
#include "MemoLayout.h"
#include "PaintClock.h"

#include <QFrame>
#include <QStringList>

#include <cstddef>

class QAccessibleEvent;

class TMemo : public QFrame
{
    Q_OBJECT

public:
    explicit TMemo(QWidget *parent = nullptr);
    ~TMemo() override;

    // The lines a pane keeps unless told otherwise: 10,000,000, or on a machine with less than
    // about 10 GB of memory one for each kilobyte of it (physicalBytes; 0 when unknown). A
    // datagram's two lines, one a pane, take 129 bytes for a 14-byte frame and at most 278 for a
    // 64-byte datagram (bench/pane.cpp): at the bound both panes hold 1.3 to 2.8 GB, and below
    // 10 GB of memory at most 27% of it.
    static qsizetype DefaultLineLimit(std::size_t physicalBytes);
    static qsizetype DefaultLineLimit();
    // The pane keeps at least the newest `lines` lines; older ones leave in blocks (TLineStore).
    void SetLineLimit(qsizetype lines);
    qsizetype LineLimit() const { return m_lines.bound(); }

    // Appends one line; Lines() has it at once, the screen at the next frame.
    void AddLine(const QString &line);
    // The same for a line of Latin-1 characters: the received lines, most of them ASCII, go into
    // the pane without a QString on the way.
    void AddLatin1Line(QLatin1StringView line);
    // Removes every line and gives their memory back.
    void Clear();
    QStringList Lines() const;
    int LineCount() const;
    // Paints now what has arrived since the last frame. Call it before opening a modal box, so
    // that the operator sees every line that came before the box.
    void Flush();

    // All lines joined by '\n'.
    QString toPlainText() const;
    // The first line of the text in sight at the top of the pane (below the notice of the lines
    // that left, when it is in sight).
    int TopLine() const;
    // The notice of the lines that left at the bound since the pane was last cleared, as it shows
    // above the first line; empty while none has left.
    QString LeftNotice() const { return m_layout.notice(); }
    static QString LeftNoticeText(qsizetype lines);
    // True while the notice is in sight, as the top row.
    bool LeftNoticeShown() const;
    // True while the view keeps the newest line in sight; false once the operator has moved up.
    bool FollowsNewest() const;
    // The number of rows that the line takes at the pane's width.
    int VisualRows(int line) const;
    // Where the caret is drawn; empty when it is out of sight.
    QRect cursorRect() const;
    std::size_t HeldBytes() const { return m_lines.heldBytes(); }

    // The rows that a line of text wraps into at the given width: at word boundaries, and
    // anywhere inside a word that does not fit a row by itself.
    static QStringList WrapRows(const QString &text, const QFont &font, qreal width);

    // While set, every pane's announcements for assistive technology go to listener instead of
    // Qt's platform bridge, as if a reader were active: the tests' offscreen platform has no
    // bridge, and Qt drops announcements while none is active. Null: to Qt again.
    static void SetAccessibilityListener(void (*listener)(QAccessibleEvent *));

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

private:
    friend class TMemoAccessible;

    // --- the view (Memo.cpp)
    TextRow top() const;
    void setTop(TextRow row);
    void scrollRows(int rows);
    void ensureCaretVisible();
    // After an append: the lines that left, the layout of a first line, the next frame.
    void lineAdded(const TLineStore::Left &left);
    // The oldest lines left the store: what follows them, and the notice that says so.
    void linesLeft(const TLineStore::Left &left);

    // --- the operator (MemoInput.cpp)
    // The caret to a place, the selection with it or not, and the view after it.
    void moveCaret(TextPos to, bool select);
    void moveVertically(int rows, bool select);
    // Where the caret's keys lead, by the layout of the lines.
    TextPos before(TextPos from, bool byWord) const; // Left
    TextPos after(TextPos from, bool byWord) const; // Right, and Delete
    TextPos rowStart() const; // Home, on the caret's row
    TextPos rowEnd() const; // End, on the caret's row
    TextPos hit(QPoint point) const;
    // An edit of the text model, followed by what every edit needs: the layouts, the bound,
    // the view and assistive technology.
    template<typename Edit> void edit(Edit &&change);
    void movePage(int direction, bool select);
    void moveToNewest(bool select);
    void copy() const;
    void cut();
    void paste();
    // Which keys are the pane's own, and what each does.
    bool takesKey(const QKeyEvent *event) const;
    void editByKey(int key, Qt::KeyboardModifiers modifiers, const QString &text);

    // --- assistive technology (MemoAccessible.cpp)
    static void installAccessibleFactory();
    // The lines that arrived since the last paint, told once a paint; the lines that left, told
    // as they leave.
    void tellArrivals();
    void tellLeaving(const TLineStore::Left &left);
    // After an edit: what it replaced (from, characters) and what it put there; afterwards the
    // whole text is known.
    void tellEdit(qsizetype from, qsizetype removed, const QString &inserted);
    void tellCaret();
    void tellCleared();
    qsizetype textLength() const;

    TLineStore m_lines;
    TMemoCaret m_text;
    TMemoLayout m_layout;
    PaintBeat m_beat;
    TextRow m_top; // while not following
    bool m_follow = true;
    int m_wheel = 0; // wheel angle not yet scrolled, in eighths of a degree
    // What assistive technology has been told: the lines and the characters (breaks included) of
    // the text it knows.
    qsizetype m_toldLines = 0;
    qsizetype m_toldLength = 0;
};
