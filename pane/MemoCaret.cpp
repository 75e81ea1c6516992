#include "MemoCaret.h"

#include <QStringList>

#include <algorithm>

namespace {

// Line breaks typed or pasted by the operator split lines; so do "\r\n" and a lone '\r'.
QStringList SplitLines(const QString &text)
{
    // Both kinds of break become '\n' before splitting, so "a\r\nb" gives two pieces, not three;
    // an empty text gives one empty piece.
    QString flat = text;
    flat.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    flat.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return flat.split(QLatin1Char('\n'));
}

bool IsWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Where the character before the column starts: two units back for a surrogate pair. Backspace
// takes one character, even where the caret steps over a whole cluster (a letter and its marks).
qsizetype CharacterBefore(const QString &text, qsizetype col)
{
    // Only called with col > 0; the back > 0 test keeps back - 1 inside the line.
    qsizetype back = col - 1;
    if (back > 0 && text.at(back).isLowSurrogate() && text.at(back - 1).isHighSurrogate())
        --back;
    return back;
}

} // namespace

TMemoCaret::TMemoCaret(TLineStore &lines)
    : m_lines(lines)
{ }

TextPos TMemoCaret::selectionStart() const
{
    return std::min(m_caret, m_anchor);
}

TextPos TMemoCaret::selectionEnd() const
{
    return std::max(m_caret, m_anchor);
}

qsizetype TMemoCaret::lastLine() const
{
    return std::max<qsizetype>(m_lines.size(), 1) - 1;
}

QString TMemoCaret::lineText(qsizetype line) const
{
    return line < m_lines.size() ? m_lines.at(line) : QString();
}

TextPos TMemoCaret::textEnd() const
{
    return {lastLine(), lineText(lastLine()).size()};
}

TextPos TMemoCaret::clamped(TextPos at) const
{
    at.line = std::clamp<qsizetype>(at.line, 0, lastLine());
    const qsizetype length = at.line < m_lines.size() ? m_lines.lengthOf(at.line) : 0;
    at.col = std::clamp<qsizetype>(at.col, 0, length);
    return at;
}

QString TMemoCaret::selectedText() const
{
    const TextPos from = selectionStart();
    const TextPos to = selectionEnd();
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

void TMemoCaret::moveTo(TextPos at, bool select)
{
    m_caret = clamped(at);
    if (!select)
        m_anchor = m_caret;
}

void TMemoCaret::select(TextPos anchor, TextPos caret)
{
    m_anchor = clamped(anchor);
    m_caret = clamped(caret);
}

void TMemoCaret::selectAll()
{
    select(TextPos(), textEnd());
}

void TMemoCaret::reset()
{
    m_caret = m_anchor = TextPos();
    m_goalX = -1;
}

TextChange TMemoCaret::replaceSelection(const QString &text)
{
    const TextPos from = selectionStart();
    const TextPos to = selectionEnd();
    TextChange change;
    change.at = offsetOf(from);
    // Measured before the store changes, so removed counts the breaks between the selected lines
    // as characters.
    change.removed = offsetOf(to) - change.at;
    if (m_lines.size() == 0)
        m_lines.append(QStringView());
    const QString head = lineText(from.line).left(from.col);
    const QString tail = lineText(to.line).mid(to.col);
    QStringList pieces = SplitLines(text);
    change.inserted = pieces.join(QLatin1Char('\n'));
    // With one piece the caret lands after the head and the insert; with several, after the last
    // inserted piece only. Head "ab", text "x\nyz", tail "cd": lines "abx" and "yzcd", caret at
    // column 2 of the second.
    const qsizetype caretCol = (pieces.size() == 1 ? head.size() : 0) + pieces.last().size();
    pieces.first().prepend(head);
    pieces.last().append(tail);
    // Drops the lines after the first one touched, through the last, before the pieces go in.
    m_lines.remove(from.line + 1, to.line - from.line);
    m_lines.replace(from.line, pieces.first());
    for (qsizetype i = 1; i < pieces.size(); ++i)
        m_lines.insert(from.line + i, pieces[i]);
    if (m_lines.size() == 1 && m_lines.lengthOf(0) == 0)
        m_lines.clear();
    m_goalX = -1;
    moveTo({from.line + pieces.size() - 1, caretCol}, false);
    return change;
}

TextChange TMemoCaret::deleteSelection()
{
    if (!hasSelection())
        return TextChange();
    return replaceSelection(QString());
}

TextChange TMemoCaret::deleteBackward()
{
    if (!hasSelection()) {
        if (m_caret.col > 0)
            m_anchor = {m_caret.line, CharacterBefore(lineText(m_caret.line), m_caret.col)};
        else if (m_caret.line > 0)
            m_anchor = {m_caret.line - 1, lineText(m_caret.line - 1).size()};
    }
    return deleteSelection();
}

TextChange TMemoCaret::deleteForward(TextPos next)
{
    if (!hasSelection())
        m_anchor = clamped(next);
    return deleteSelection();
}

std::pair<TextPos, TextPos> TMemoCaret::wordAround(TextPos at) const
{
    at = clamped(at);
    const QString text = lineText(at.line);
    qsizetype start = at.col;
    qsizetype end = at.col;
    // Off a word, start and end both stay at the column: an empty span.
    while (start > 0 && IsWordCharacter(text.at(start - 1)))
        --start;
    while (end < text.size() && IsWordCharacter(text.at(end)))
        ++end;
    return {{at.line, start}, {at.line, end}};
}

void TMemoCaret::linesLeft(qsizetype lines)
{
    const auto up = [lines](TextPos at) {
        // A position in a line that left goes to the start of the text.
        return at.line >= lines ? TextPos {at.line - lines, at.col} : TextPos();
    };
    m_caret = up(m_caret);
    m_anchor = up(m_anchor);
}

qsizetype TMemoCaret::offsetOf(TextPos at) const
{
    at = clamped(at);
    return m_lines.charactersBefore(at.line) + at.line + at.col;
}

TextPos TMemoCaret::posAt(qsizetype offset) const
{
    const auto [line, col] = m_lines.lineAndColumn(offset);
    return {line, col};
}
