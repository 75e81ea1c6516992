// A multi-line text pane that a flood of lines is appended to: the decoded lines (Memo1) and the
// hexadecimal dump (Memo2).
//
// A terminal bench can send tens of thousands of datagrams a second, each adding a line to both
// panes, and the lines pile up until the operator clears them. So the pane is built for appends:
//
// - The lines live in a TLineStore (LineStore.h), which copies each line once and never moves
//   what it holds; Clear gives all of its memory back.
// - TMemo paints at most once per display frame however many lines arrive, and lays out (wraps)
//   only the lines it paints; it knows no total height, so it has no scroll bars: it keeps the
//   top of the view as a line and a row within it, or follows the newest line.
// - While lines arrive faster than the pane can show them (the whole view is new at every
//   paint), it paints ten times a second, together with the other pane: nobody reads such a
//   flood, and every paint holds up the answers to the datagrams that arrive meanwhile.
// - Operator edits cost O(length of the lines touched).
//
// What an append and a line cost, measured: docs/performance.md.
#pragma once

#include "LineStore.h"

#include <QFrame>
#include <QStringList>

#include <cstddef>
#include <memory>
#include <unordered_map>

class QTextLayout;

class TMemo : public QFrame
{
    Q_OBJECT

public:
    explicit TMemo(QWidget *parent = nullptr);
    ~TMemo() override;

    // Appends one line; Lines() has it at once, the screen at the next frame.
    void AddLine(const QString &line);
    // Removes every line and gives their memory back.
    void Clear();
    QStringList Lines() const;
    int LineCount() const;
    // Paints now what has arrived since the last frame. Call it before opening a modal box, so
    // that the operator sees every line that came before the box.
    void Flush();

    // All lines joined by '\n'.
    QString toPlainText() const;
    // The line whose row is at the top of the pane.
    int TopLine() const;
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
    // A place in the text: line and character.
    struct Pos
    {
        qsizetype line = 0;
        qsizetype col = 0;
    };
    // A row on the screen: line and row of its wrapping.
    struct Row
    {
        qsizetype line = 0;
        int row = 0;
    };
    friend bool operator<(Pos a, Pos b);
    friend bool operator<(Row a, Row b);

    QRect textRect() const;
    int pitch() const;
    int visibleRows() const;
    // An empty pane still has one (empty) line to put the caret on.
    qsizetype lastLine() const;
    QString lineText(qsizetype line) const;
    QTextLayout &layoutOf(qsizetype line) const;
    int rowsOf(qsizetype line) const;
    void trimLayouts() const;
    void dropLayouts();

    Row top() const;
    Row bottomTop() const;
    Row up(Row from, int rows) const;
    Row down(Row from, int rows, Row limit) const;
    Row caretRow() const;
    void setTop(Row row);
    void scrollRows(int rows);
    void ensureCaretVisible();

    Pos hit(QPoint point) const;
    void moveCaret(Pos to, bool select);
    void moveVertically(int rows, bool select);
    Pos selectionStart() const;
    Pos selectionEnd() const;
    bool hasSelection() const;
    QString selectedText() const;
    void replaceSelection(const QString &text);
    void copy() const;

    // Where the caret's keys lead.
    Pos textEnd() const;
    Pos before(Pos from, bool byWord) const; // Left, and Backspace at a line's start
    Pos after(Pos from, bool byWord) const; // Right, and Delete
    Pos rowStart() const; // Home, on the caret's row
    Pos rowEnd() const; // End, on the caret's row
    // The operator's edits, each what one key or shortcut does.
    void movePage(int direction, bool select);
    void moveToNewest(bool select);
    void selectAll();
    void deleteSelection();
    void deleteBackward();
    void deleteForward();
    void cut();
    void paste();
    // Which keys are the pane's own, and what each does.
    bool takesKey(const QKeyEvent *event) const;
    void editByKey(int key, Qt::KeyboardModifiers modifiers, const QString &text);

    void scheduleFrame();

    TLineStore m_lines;
    Pos m_caret;
    Pos m_anchor; // the other end of the selection; equal to m_caret when nothing is selected
    qreal m_goalX = -1; // the caret's x kept over Up and Down
    Row m_top; // while not following
    bool m_follow = true;
    int m_wheel = 0; // wheel angle not yet scrolled, in eighths of a degree
    bool m_pending = false; // lines arrived that are not painted yet
    qint64 m_paintedAt = -1; // when the last paint was, in ms of the steady clock
    qsizetype m_linesSincePaint = 0;
    bool m_flooded = false; // more lines arrived for the last paint than the view holds
    mutable std::unordered_map<qsizetype, std::unique_ptr<QTextLayout>> m_layouts;
};
