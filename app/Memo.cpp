#include "Memo.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// A received line feed or carriage return would split one datagram's line in two; show them as
// the control pictures instead.
QString OneLine(const QString &line)
{
    QString shown = line;
    for (QChar &c : shown) {
        if (c == QLatin1Char('\n'))
            c = QChar(0x240A);
        else if (c == QLatin1Char('\r'))
            c = QChar(0x240D);
    }
    return shown;
}

} // namespace

TMemo::TMemo(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves to the next control, as in every other field of the window.
    setTabChangesFocus(true);
}

bool TMemo::holdsNoLine() const
{
    return !m_hasLines && document()->isEmpty();
}

void TMemo::AddLine(const QString &line)
{
    QScrollBar *scroll = verticalScrollBar();
    const bool atBottom = scroll->value() >= scroll->maximum();
    // An empty pane's single empty block is its first line; after that every line is a block of
    // its own, empty lines included.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    if (!holdsNoLine())
        cursor.insertBlock();
    cursor.insertText(OneLine(line));
    m_hasLines = true;
    if (atBottom)
        scroll->setValue(scroll->maximum());
}

void TMemo::Clear()
{
    clear();
    m_hasLines = false;
}

QStringList TMemo::Lines() const
{
    QStringList lines;
    const QTextDocument *doc = document();
    if (holdsNoLine())
        return lines;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
        lines.append(block.text());
    return lines;
}

int TMemo::LineCount() const
{
    return Lines().size();
}
