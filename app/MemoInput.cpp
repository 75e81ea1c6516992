// The operator's side of the text pane: the caret and the selection, the editing keys, the input
// method, the mouse and the wheel. The lines, their layout, the view and the painting are in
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

// Line breaks typed or pasted by the operator split lines; so do "\r\n" and a lone '\r'.
QStringList SplitLines(const QString &text)
{
    QString flat = text;
    flat.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    flat.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return flat.split(QLatin1Char('\n'));
}

bool IsWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

QTextLayout::CursorMode Step(bool byWord)
{
    return byWord ? QTextLayout::SkipWords : QTextLayout::SkipCharacters;
}

// Where the character before the column starts: two units back for a surrogate pair. Backspace
// takes one character, even where the caret steps over a whole cluster (a letter and its marks).
qsizetype CharacterBefore(const QString &text, qsizetype col)
{
    qsizetype back = col - 1;
    if (back > 0 && text.at(back).isLowSurrogate() && text.at(back - 1).isHighSurrogate())
        --back;
    return back;
}

bool IsVerticalKey(int key)
{
    return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp
           || key == Qt::Key_PageDown;
}

} // namespace

// --- caret and selection

TMemo::Pos TMemo::selectionStart() const
{
    return std::min(m_caret, m_anchor);
}

TMemo::Pos TMemo::selectionEnd() const
{
    return std::max(m_caret, m_anchor);
}

bool TMemo::hasSelection() const
{
    return m_caret < m_anchor || m_anchor < m_caret;
}

void TMemo::moveCaret(Pos to, bool select)
{
    to.line = std::clamp<qsizetype>(to.line, 0, lastLine());
    to.col = std::clamp<qsizetype>(to.col, 0, lineText(to.line).size());
    m_caret = to;
    if (!select)
        m_anchor = to;
    ensureCaretVisible();
    update();
}

void TMemo::moveVertically(int rows, bool select)
{
    const QTextLayout &here = layoutOf(m_caret.line);
    const Row from = caretRow();
    if (m_goalX < 0)
        m_goalX = here.lineAt(from.row).cursorToX(int(m_caret.col));
    const qsizetype last = lastLine();
    const Row to = rows < 0 ? up(from, -rows) : down(from, rows, {last, rowsOf(last) - 1});
    const qreal goal = m_goalX;
    const QTextLine row = layoutOf(to.line).lineAt(to.row);
    moveCaret({to.line, row.xToCursor(goal)}, select);
    m_goalX = goal;
}

QString TMemo::selectedText() const
{
    const Pos from = selectionStart();
    const Pos to = selectionEnd();
    if (from.line == to.line)
        return lineText(from.line).mid(from.col, to.col - from.col);
    QString text = lineText(from.line).mid(from.col);
    for (qsizetype line = from.line + 1; line < to.line; ++line) {
        text += QLatin1Char('\n');
        text += m_lines.at(line);
    }
    text += QLatin1Char('\n');
    text += lineText(to.line).left(to.col);
    return text;
}

void TMemo::replaceSelection(const QString &text)
{
    const Pos from = selectionStart();
    const Pos to = selectionEnd();
    if (m_lines.size() == 0)
        m_lines.append(QStringView());
    const QString head = lineText(from.line).left(from.col);
    const QString tail = lineText(to.line).mid(to.col);
    QStringList pieces = SplitLines(text);
    const qsizetype caretCol = (pieces.size() == 1 ? head.size() : 0) + pieces.last().size();
    pieces.first().prepend(head);
    pieces.last().append(tail);
    m_lines.remove(from.line + 1, to.line - from.line);
    m_lines.replace(from.line, pieces.first());
    for (qsizetype i = 1; i < pieces.size(); ++i)
        m_lines.insert(from.line + i, pieces[i]);
    // An edit that leaves no text leaves no line, as in a fresh pane.
    if (m_lines.size() == 1 && m_lines.at(0).isEmpty())
        m_lines.clear();
    dropLayouts();
    m_goalX = -1;
    moveCaret({from.line + pieces.size() - 1, caretCol}, false);
}

void TMemo::copy() const
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

// --- editing operations

TMemo::Pos TMemo::textEnd() const
{
    return {lastLine(), lineText(lastLine()).size()};
}

// One step back: by a character or a word within the line, from its start to the end of the line
// before; the start of the text stays where it is.
TMemo::Pos TMemo::before(Pos from, bool byWord) const
{
    if (from.col > 0)
        return {from.line, layoutOf(from.line).previousCursorPosition(int(from.col), Step(byWord))};
    if (from.line > 0)
        return {from.line - 1, lineText(from.line - 1).size()};
    return from;
}

// One step on: by a character or a word within the line, from its end to the start of the next;
// the end of the text stays where it is.
TMemo::Pos TMemo::after(Pos from, bool byWord) const
{
    const QTextLayout &layout = layoutOf(from.line);
    if (from.col < layout.text().size())
        return {from.line, layout.nextCursorPosition(int(from.col), Step(byWord))};
    if (from.line < lastLine())
        return {from.line + 1, 0};
    return from;
}

TMemo::Pos TMemo::rowStart() const
{
    const QTextLine row = layoutOf(m_caret.line).lineAt(caretRow().row);
    return {m_caret.line, row.textStart()};
}

TMemo::Pos TMemo::rowEnd() const
{
    const QTextLayout &layout = layoutOf(m_caret.line);
    const QString text = layout.text();
    const QTextLine row = layout.lineAt(caretRow().row);
    qsizetype end = row.textStart() + row.textLength();
    // A wrapped row ends in the blank it broke at; the caret goes before it.
    if (end < text.size() && end > row.textStart() && text.at(end - 1).isSpace())
        --end;
    return {m_caret.line, end};
}

void TMemo::movePage(int direction, bool select)
{
    // The view turns a page and the caret goes with it.
    scrollRows(direction * visibleRows());
    moveVertically(direction * visibleRows(), select);
}

void TMemo::moveToNewest(bool select)
{
    moveCaret(textEnd(), select);
    // The newest line, and those that come after it, stay in sight again.
    setTop(bottomTop());
}

void TMemo::selectAll()
{
    m_anchor = Pos();
    moveCaret(textEnd(), true);
}

void TMemo::deleteSelection()
{
    if (hasSelection())
        replaceSelection(QString());
}

void TMemo::deleteBackward()
{
    if (!hasSelection()) {
        if (m_caret.col > 0)
            m_anchor = {m_caret.line, CharacterBefore(lineText(m_caret.line), m_caret.col)};
        else
            m_anchor = before(m_caret, false);
    }
    deleteSelection();
}

void TMemo::deleteForward()
{
    if (!hasSelection())
        m_anchor = after(m_caret, false);
    deleteSelection();
}

void TMemo::cut()
{
    copy();
    deleteSelection();
}

void TMemo::paste()
{
    const QString pasted = QGuiApplication::clipboard()->text();
    if (!pasted.isEmpty())
        replaceSelection(pasted);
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
    trimLayouts();
    if (!takesKey(event)) {
        // Esc among them: the window decides what it means.
        event->ignore();
        return;
    }
    // Up and Down keep the caret's x over shorter lines; any other key sets it anew.
    if (!IsVerticalKey(event->key()))
        m_goalX = -1;
    if (event->matches(QKeySequence::SelectAll))
        selectAll();
    else if (event->matches(QKeySequence::Copy))
        copy();
    else if (event->matches(QKeySequence::Cut))
        cut();
    else if (event->matches(QKeySequence::Paste))
        paste();
    else
        editByKey(event->key(), event->modifiers(), event->text());
    event->accept();
}

void TMemo::editByKey(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    const bool select = modifiers & Qt::ShiftModifier;
    const bool ctrl = modifiers & Qt::ControlModifier;
    switch (key) {
    case Qt::Key_Left:
        moveCaret(before(m_caret, ctrl), select);
        break;
    case Qt::Key_Right:
        moveCaret(after(m_caret, ctrl), select);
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
        moveCaret(ctrl ? Pos() : rowStart(), select);
        break;
    case Qt::Key_End:
        if (ctrl)
            moveToNewest(select);
        else
            moveCaret(rowEnd(), select);
        break;
    case Qt::Key_Backspace:
        deleteBackward();
        break;
    case Qt::Key_Delete:
        deleteForward();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        replaceSelection(QStringLiteral("\n"));
        break;
    default:
        replaceSelection(text);
        break;
    }
}

void TMemo::inputMethodEvent(QInputMethodEvent *event)
{
    trimLayouts();
    if (!event->commitString().isEmpty())
        replaceSelection(event->commitString());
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
        return int(m_caret.col);
    case Qt::ImAnchorPosition:
        return int(m_anchor.line == m_caret.line ? m_anchor.col : m_caret.col);
    case Qt::ImSurroundingText:
        return lineText(m_caret.line);
    case Qt::ImCurrentSelection:
        return selectedText();
    default:
        return QFrame::inputMethodQuery(query);
    }
}

// --- mouse

TMemo::Pos TMemo::hit(QPoint point) const
{
    const QRect area = textRect();
    const Row first = top();
    // Above or below the text area: its first or last row.
    const int wanted = std::clamp((point.y() - area.top()) / pitch(), 0, visibleRows() - 1);
    Row row = down(first, wanted, {lastLine(), rowsOf(lastLine()) - 1});
    const QTextLine line = layoutOf(row.line).lineAt(row.row);
    return {row.line, line.xToCursor(point.x() - area.left())};
}

void TMemo::mousePressEvent(QMouseEvent *event)
{
    trimLayouts();
    if (event->button() != Qt::LeftButton) {
        QFrame::mousePressEvent(event);
        return;
    }
    m_goalX = -1;
    moveCaret(hit(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void TMemo::mouseMoveEvent(QMouseEvent *event)
{
    trimLayouts();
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
    trimLayouts();
    if (event->button() != Qt::LeftButton) {
        QFrame::mouseDoubleClickEvent(event);
        return;
    }
    const Pos at = hit(event->position().toPoint());
    const QString text = lineText(at.line);
    qsizetype start = at.col;
    qsizetype end = at.col;
    while (start > 0 && IsWordCharacter(text.at(start - 1)))
        --start;
    while (end < text.size() && IsWordCharacter(text.at(end)))
        ++end;
    m_anchor = {at.line, start};
    moveCaret({at.line, end}, true);
}

void TMemo::wheelEvent(QWheelEvent *event)
{
    trimLayouts();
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
