// The operator's side of the text pane: the caret's moves by the layout of the lines, the editing
// keys, the input method, the mouse and the wheel. The caret and the selection themselves, and
// the edits, are the text model's (MemoCaret.h); the lines, the view and the painting are in
// Memo.cpp.
#include "Memo.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>

namespace {

QTextLayout::CursorMode Step(bool byWord)
{
    return byWord ? QTextLayout::SkipWords : QTextLayout::SkipCharacters;
}

bool IsVerticalKey(int key)
{
    return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp
           || key == Qt::Key_PageDown;
}

} // namespace

// --- the caret

void TMemo::moveCaret(TextPos to, bool select)
{
    m_text.moveTo(to, select);
    ensureCaretVisible();
    update();
    tellCaret();
}

void TMemo::moveVertically(int rows, bool select)
{
    const TextPos caret = m_text.caret();
    const TextRow from = m_layout.rowOf(caret);
    qreal goal = m_text.goalX();
    if (goal < 0)
        goal = m_layout.of(caret.line).lineAt(from.row).cursorToX(int(caret.col));
    TextRow to
        = rows < 0 ? m_layout.up(from, -rows) : m_layout.down(from, rows, m_layout.lastRow());
    // The caret stays in the text: the notice above the first line is no line of it.
    to = std::max(to, TextRow());
    const QTextLine row = m_layout.of(to.line).lineAt(to.row);
    moveCaret({to.line, row.xToCursor(goal)}, select);
    m_text.setGoalX(goal);
}

// One step back: by a character or a word within the line, from its start to the end of the line
// before; the start of the text stays where it is.
TextPos TMemo::before(TextPos from, bool byWord) const
{
    if (from.col > 0)
        return {from.line,
                m_layout.of(from.line).previousCursorPosition(int(from.col), Step(byWord))};
    if (from.line > 0)
        return {from.line - 1, m_text.lineText(from.line - 1).size()};
    return from;
}

// One step on: by a character or a word within the line, from its end to the start of the next;
// the end of the text stays where it is.
TextPos TMemo::after(TextPos from, bool byWord) const
{
    const QTextLayout &layout = m_layout.of(from.line);
    if (from.col < layout.text().size())
        return {from.line, layout.nextCursorPosition(int(from.col), Step(byWord))};
    if (from.line < m_text.lastLine())
        return {from.line + 1, 0};
    return from;
}

TextPos TMemo::rowStart() const
{
    const TextPos caret = m_text.caret();
    const QTextLine row = m_layout.of(caret.line).lineAt(m_layout.rowOf(caret).row);
    return {caret.line, row.textStart()};
}

TextPos TMemo::rowEnd() const
{
    const TextPos caret = m_text.caret();
    const QTextLayout &layout = m_layout.of(caret.line);
    const QString text = layout.text();
    const QTextLine row = layout.lineAt(m_layout.rowOf(caret).row);
    qsizetype end = row.textStart() + row.textLength();
    // A wrapped row ends in the blank it broke at; the caret goes before it.
    if (end < text.size() && end > row.textStart() && text.at(end - 1).isSpace())
        --end;
    return {caret.line, end};
}

// --- editing operations

template<typename Edit> void TMemo::edit(Edit &&change)
{
    // Assistive technology hears of the edit in the text it knows, so first of the lines that
    // arrived before it.
    tellArrivals();
    const TextChange done = change();
    if (!done.happened())
        return;
    m_layout.drop();
    tellEdit(done.at, done.removed, done.inserted);
    // Pasted lines count towards the bound like received ones.
    const TLineStore::Left left = m_lines.trim();
    if (left.lines != 0)
        linesLeft(left);
    ensureCaretVisible();
    update();
    tellCaret();
}

void TMemo::movePage(int direction, bool select)
{
    // The view turns a page and the caret goes with it.
    scrollRows(direction * m_layout.visibleRows());
    moveVertically(direction * m_layout.visibleRows(), select);
}

void TMemo::moveToNewest(bool select)
{
    moveCaret(m_text.textEnd(), select);
    // The newest line, and those that come after it, stay in sight again.
    setTop(m_layout.bottomTop());
}

void TMemo::copy() const
{
    if (m_text.hasSelection())
        QGuiApplication::clipboard()->setText(m_text.selectedText());
}

void TMemo::cut()
{
    copy();
    edit([this] { return m_text.deleteSelection(); });
}

void TMemo::paste()
{
    const QString pasted = QGuiApplication::clipboard()->text();
    if (!pasted.isEmpty())
        edit([this, &pasted] { return m_text.replaceSelection(pasted); });
}

// --- keyboard

bool TMemo::takesKey(const QKeyEvent *event) const
{
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut)
        || event->matches(QKeySequence::Paste) || event->matches(QKeySequence::SelectAll))
        return true;
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return false;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return !(event->modifiers() & (Qt::AltModifier | Qt::MetaModifier));
    default:
        break;
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool plain = !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
                       || ((mods & Qt::ControlModifier) && (mods & Qt::AltModifier)); // AltGr
    const QString text = event->text();
    return plain && !text.isEmpty() && text.at(0).isPrint();
}

bool TMemo::event(QEvent *event)
{
    // The pane's own keys go to the pane even where the window binds them to a shortcut.
    if (event->type() == QEvent::ShortcutOverride && takesKey(static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
    }
    return QFrame::event(event);
}

void TMemo::keyPressEvent(QKeyEvent *event)
{
    m_layout.trim();
    if (!takesKey(event)) {
        // Esc among them: the window decides what it means.
        event->ignore();
        return;
    }
    // Up and Down keep the caret's x over shorter lines; any other key sets it anew.
    if (!IsVerticalKey(event->key()))
        m_text.setGoalX(-1);
    if (event->matches(QKeySequence::SelectAll)) {
        m_text.selectAll();
        moveCaret(m_text.caret(), true);
    } else if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::Cut)) {
        cut();
    } else if (event->matches(QKeySequence::Paste)) {
        paste();
    } else {
        editByKey(event->key(), event->modifiers(), event->text());
    }
    event->accept();
}

void TMemo::editByKey(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    const bool select = modifiers & Qt::ShiftModifier;
    const bool ctrl = modifiers & Qt::ControlModifier;
    switch (key) {
    case Qt::Key_Left:
        moveCaret(before(m_text.caret(), ctrl), select);
        break;
    case Qt::Key_Right:
        moveCaret(after(m_text.caret(), ctrl), select);
        break;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const int rows = key == Qt::Key_Up ? -1 : 1;
        // With Ctrl the view scrolls and the caret stays.
        if (ctrl)
            scrollRows(rows);
        else
            moveVertically(rows, select);
        break;
    }
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        movePage(key == Qt::Key_PageUp ? -1 : 1, select);
        break;
    case Qt::Key_Home:
        moveCaret(ctrl ? TextPos() : rowStart(), select);
        // The start of the text, and above it the notice of the lines that left.
        if (ctrl)
            setTop(m_layout.firstRow());
        break;
    case Qt::Key_End:
        if (ctrl)
            moveToNewest(select);
        else
            moveCaret(rowEnd(), select);
        break;
    case Qt::Key_Backspace:
        edit([this] { return m_text.deleteBackward(); });
        break;
    case Qt::Key_Delete:
        edit([this] { return m_text.deleteForward(after(m_text.caret(), false)); });
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        edit([this] { return m_text.replaceSelection(QStringLiteral("\n")); });
        break;
    default:
        edit([this, &text] { return m_text.replaceSelection(text); });
        break;
    }
}

void TMemo::inputMethodEvent(QInputMethodEvent *event)
{
    m_layout.trim();
    const QString committed = event->commitString();
    if (!committed.isEmpty())
        edit([this, &committed] { return m_text.replaceSelection(committed); });
    event->accept();
}

QVariant TMemo::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        return cursorRect();
    case Qt::ImCursorPosition:
        return int(m_text.caret().col);
    case Qt::ImAnchorPosition: {
        const TextPos caret = m_text.caret();
        const TextPos anchor = m_text.anchor();
        return int(anchor.line == caret.line ? anchor.col : caret.col);
    }
    case Qt::ImSurroundingText:
        return m_text.lineText(m_text.caret().line);
    case Qt::ImCurrentSelection:
        return m_text.selectedText();
    default:
        return QFrame::inputMethodQuery(query);
    }
}

// --- mouse

TextPos TMemo::hit(QPoint point) const
{
    const QRect area = m_layout.textRect();
    const TextRow first = top();
    // Above or below the text area: its first or last row.
    const int wanted
        = std::clamp((point.y() - area.top()) / m_layout.pitch(), 0, m_layout.visibleRows() - 1);
    const TextRow row = m_layout.down(first, wanted, m_layout.lastRow());
    // The notice is no line of the text: a click on it is a click at the text's start.
    if (row.line < 0)
        return TextPos();
    const QTextLine line = m_layout.of(row.line).lineAt(row.row);
    return {row.line, line.xToCursor(point.x() - area.left())};
}

void TMemo::mousePressEvent(QMouseEvent *event)
{
    m_layout.trim();
    if (event->button() != Qt::LeftButton) {
        QFrame::mousePressEvent(event);
        return;
    }
    m_text.setGoalX(-1);
    moveCaret(hit(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void TMemo::mouseMoveEvent(QMouseEvent *event)
{
    m_layout.trim();
    if (!(event->buttons() & Qt::LeftButton)) {
        QFrame::mouseMoveEvent(event);
        return;
    }
    moveCaret(hit(event->position().toPoint()), true);
}

void TMemo::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        QFrame::mouseReleaseEvent(event);
}

void TMemo::mouseDoubleClickEvent(QMouseEvent *event)
{
    m_layout.trim();
    if (event->button() != Qt::LeftButton) {
        QFrame::mouseDoubleClickEvent(event);
        return;
    }
    const auto [start, end] = m_text.wordAround(hit(event->position().toPoint()));
    m_text.select(start, end);
    moveCaret(end, true);
}

void TMemo::wheelEvent(QWheelEvent *event)
{
    m_layout.trim();
    const int angle = event->angleDelta().y();
    if (angle == 0) {
        event->ignore();
        return;
    }
    m_wheel += angle;
    const int steps = m_wheel / 120;
    m_wheel -= steps * 120;
    if (steps != 0)
        scrollRows(-steps * QApplication::wheelScrollLines());
    event->accept();
}
