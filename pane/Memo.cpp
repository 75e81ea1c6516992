// The text pane: its lines, the view and the painting. The operator's side (keys, mouse, input
// method) is in MemoInput.cpp, what assistive technology reads in MemoAccessible.cpp.
#include "Memo.h"

#include "PolishText.h"

#include <QPainter>
#include <QTextLayout>

#include <unistd.h>

#include <algorithm>

namespace {

// The largest default bound; DefaultLineLimit also falls back to it when the machine's memory size
// is unknown.
constexpr qsizetype MostLines = 10000000;

} // namespace

// m_text is built over m_lines and m_layout over m_text; m_beat's callback only schedules a
// repaint, so arriving lines are painted when the beat asks, not one paint per line.
TMemo::TMemo(QWidget *parent)
    : QFrame(parent)
    , m_text(m_lines)
    , m_layout(m_text, *this)
    , m_beat([this] { update(); })
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setForegroundRole(QPalette::Text);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setCursor(Qt::IBeamCursor);
    // One line per kilobyte of physical memory, at most MostLines.
    m_lines.setBound(DefaultLineLimit());
    installAccessibleFactory();
}

TMemo::~TMemo() = default;

// --- lines

qsizetype TMemo::DefaultLineLimit(std::size_t physicalBytes)
{
    if (physicalBytes == 0)
        return MostLines;
    // For example 8 GiB gives 8589934592 / 1024 = 8388608 lines; 16 GiB would give 16777216 and is
    // cut to 10000000.
    return std::clamp<qsizetype>(qsizetype(physicalBytes / 1024), 1, MostLines);
}

qsizetype TMemo::DefaultLineLimit()
{
    // sysconf answers -1 when it cannot tell, which the check below turns into the fallback.
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return DefaultLineLimit(0);
    return DefaultLineLimit(std::size_t(pages) * std::size_t(pageSize));
}

void TMemo::SetLineLimit(qsizetype lines)
{
    m_lines.setBound(lines);
    // setBound alone drops nothing; trim applies a lower bound at once, and the view is then told
    // of the lines that left.
    const TLineStore::Left left = m_lines.trim();
    if (left.lines != 0)
        linesLeft(left);
}

void TMemo::AddLine(const QString &line)
{
    // The Left that append returns is non-empty only when this line pushed a block of the oldest
    // lines out at the bound.
    lineAdded(m_lines.append(line));
}

void TMemo::AddLatin1Line(QLatin1StringView line)
{
    lineAdded(m_lines.append(line));
}

void TMemo::lineAdded(const TLineStore::Left &left)
{
    if (left.lines != 0)
        linesLeft(left);
    // The first line takes the place of the empty one that an empty pane lays out for its caret.
    if (m_lines.size() == 1)
        m_layout.drop();
    // Counts one arrival on the beat, which decides when the pane is repainted.
    m_beat.linesArrived(1);
}

QString TMemo::LeftNoticeText(qsizetype lines)
{
    // PolishCount is given the three Polish forms of the noun for the count.
    return QStringLiteral("\u2026 usunięto %1 \u2026")
        .arg(PolishCount(lines, "starszy wiersz", "starsze wiersze", "starszych wierszy"));
}

void TMemo::linesLeft(const TLineStore::Left &left)
{
    tellLeaving(left);
    m_text.linesLeft(left.lines);
    // Once a block: the text is made afresh, and laid out only when it is painted.
    m_layout.setNotice(LeftNoticeText(m_lines.linesThatLeft()));
    // A following view takes its top from the bottom, so m_top need not be renumbered.
    if (m_follow)
        return;
    // A view whose top line left shows the notice, and below it the oldest line that is left.
    if (m_top.line >= left.lines) {
        m_top.line -= left.lines;
    } else {
        m_top = m_layout.firstRow();
        update();
    }
}

void TMemo::Flush()
{
    // Paints now only when the beat still owes a paint; cancelling it first keeps that paint from
    // coming a second time.
    if (!m_beat.pending())
        return;
    m_beat.cancel();
    repaint();
}

void TMemo::Clear()
{
    tellCleared();
    m_lines.clear();
    m_layout.setNotice(QString());
    m_layout.drop();
    m_text.reset();
    m_top = TextRow();
    // After clearing, the pane follows the newest lines again.
    m_follow = true;
    update();
}

QStringList TMemo::Lines() const
{
    QStringList lines;
    lines.reserve(m_lines.size());
    for (qsizetype i = 0; i < m_lines.size(); ++i)
        lines.append(m_lines.at(i));
    return lines;
}

int TMemo::LineCount() const
{
    return int(m_lines.size());
}

QString TMemo::toPlainText() const
{
    // Lines hold no breaks (the store shows them as control pictures), so joining with '\n' gives
    // one text line per stored line.
    return Lines().join(QLatin1Char('\n'));
}

QStringList TMemo::WrapRows(const QString &text, const QFont &font, qreal width)
{
    return TMemoLayout::WrapRows(text, font, width);
}

int TMemo::VisualRows(int line) const
{
    return m_layout.rowsOf(line);
}

// --- view

TextRow TMemo::top() const
{
    if (m_follow)
        return m_layout.bottomTop();
    TextRow row = m_top;
    const qsizetype last = m_text.lastLine();
    if (row.line > last)
        row = {last, 0};
    row.row = std::min(row.row, m_layout.rowsOf(row.line) - 1);
    return row;
}

void TMemo::setTop(TextRow row)
{
    const TextRow bottom = m_layout.bottomTop();
    // Any row at or below the bottom top turns following on, so scrolling to the end resumes
    // following.
    m_follow = !(row < bottom);
    m_top = m_follow ? bottom : row;
    update();
}

void TMemo::scrollRows(int rows)
{
    const TextRow from = top();
    setTop(rows < 0 ? m_layout.up(from, -rows) : m_layout.down(from, rows, m_layout.bottomTop()));
}

void TMemo::ensureCaretVisible()
{
    const TextRow caret = m_layout.rowOf(m_text.caret());
    const TextRow from = top();
    if (caret < from) {
        setTop(caret);
        return;
    }
    // The lowest top that still shows the caret, in the last visible row.
    const TextRow lowest = m_layout.up(caret, m_layout.visibleRows() - 1);
    if (from < lowest)
        setTop(lowest);
}

int TMemo::TopLine() const
{
    return int(std::max<qsizetype>(top().line, 0));
}

bool TMemo::LeftNoticeShown() const
{
    return top().line < 0;
}

bool TMemo::FollowsNewest() const
{
    return m_follow;
}

// --- painting

void TMemo::paintEvent(QPaintEvent *event)
{
    m_layout.trim();
    QFrame::paintEvent(event);
    m_beat.painted(m_layout.visibleRows());
    tellArrivals();

    QPainter painter(this);
    const QRect area = m_layout.textRect();
    const int pitch = m_layout.pitch();
    // The row above the top one stays out of the margin; the row below the last whole one may
    // show in part.
    QRect clip = contentsRect();
    clip.setTop(area.top());
    painter.setClipRect(clip);
    painter.setPen(palette().color(QPalette::Text));
    const TextRow first = top();
    const TextPos from = m_text.selectionStart();
    const TextPos to = m_text.selectionEnd();
    const TextPos caret = m_text.caret();
    const bool caretShown = hasFocus();
    // A top inside a wrapped line starts drawing above the area: with first.row 2 and a pitch of
    // 16, y begins 32 pixels up, and the clip hides those rows.
    qreal y = area.top() - qreal(first.row) * pitch;
    for (qsizetype line = first.line; line <= m_text.lastLine() && y <= clip.bottom(); ++line) {
        QTextLayout &layout = m_layout.of(line);
        const QPointF origin(area.left(), y);
        // A negative line is the notice: drawn in the placeholder colour, with no selection and no
        // caret.
        if (line < 0) {
            painter.setPen(palette().color(QPalette::PlaceholderText));
            layout.draw(&painter, origin);
            painter.setPen(palette().color(QPalette::Text));
            y += qreal(m_layout.rowsOf(line)) * pitch;
            continue;
        }
        QList<QTextLayout::FormatRange> selections;
        if (line >= from.line && line <= to.line && from < to) {
            const qsizetype start = line == from.line ? from.col : 0;
            const qsizetype end = line == to.line ? to.col : layout.text().size();
            QTextLayout::FormatRange range;
            range.start = int(start);
            range.length = int(end - start);
            range.format.setBackground(palette().brush(QPalette::Highlight));
            range.format.setForeground(palette().brush(QPalette::HighlightedText));
            // A selection that ends at column 0 of a line gives that line an empty range, which is
            // left out.
            if (range.length > 0)
                selections.append(range);
        }
        layout.draw(&painter, origin, selections);
        if (caretShown && line == caret.line)
            layout.drawCursor(&painter, origin, int(caret.col), 1);
        y += qreal(m_layout.rowsOf(line)) * pitch;
    }
}

QRect TMemo::cursorRect() const
{
    const TextRow caret = m_layout.rowOf(m_text.caret());
    const TextRow first = top();
    if (caret < first)
        return QRect();
    const int visible = m_layout.visibleRows();
    int rowsAbove = 0;
    // Counts rows from the top down to the caret; a caret more than a screen below gives an empty
    // rectangle.
    for (TextRow row = first; row < caret; row = m_layout.down(row, 1, caret)) {
        if (++rowsAbove > visible)
            return QRect();
    }
    const QTextLine row = m_layout.of(caret.line).lineAt(caret.row);
    const QRect area = m_layout.textRect();
    const int x = area.left() + qRound(row.cursorToX(int(m_text.caret().col)));
    return QRect(x, area.top() + rowsAbove * m_layout.pitch(), 1, m_layout.pitch());
}

void TMemo::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // A new width changes where lines wrap, so every laid-out line is dropped and laid out again
    // when painted.
    m_layout.drop();
}

void TMemo::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_layout.drop();
}

// The caret shows only while the pane has the focus.
void TMemo::focusInEvent(QFocusEvent *event)
{
    QFrame::focusInEvent(event);
    update();
}

void TMemo::focusOutEvent(QFocusEvent *event)
{
    QFrame::focusOutEvent(event);
    update();
}
