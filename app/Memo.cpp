// The text pane: its lines, their layout, the view and the painting. The operator's side (caret,
// selection, keys, mouse) is in MemoInput.cpp.
#include "Memo.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace {

constexpr int FrameMs = 16;
// A pane whose whole view was replaced by new lines between two paints is painted at most this
// often while the flood lasts, at the same moments as the other pane. Every paint holds up the
// answers to the datagrams that arrive meanwhile, and one of both panes takes most of a
// millisecond: ten a second hold up about one answer in three thousand at a flood of answers
// sent one at a time, two sixty times a second one in three hundred.
constexpr qint64 FloodFrameMs = 100;

qint64 NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The frames of every pane: panes whose frames fall due at the same moment are marked for
// painting in one go, so that one paint of the window draws them all.
class FrameClock : public QObject
{
public:
    static FrameClock &Instance()
    {
        // Owned by the application, which outlives every pane.
        static FrameClock *clock = new FrameClock(QCoreApplication::instance());
        return *clock;
    }

    // The pane is painted at due (ms of the steady clock), or at once when that has passed.
    void Request(TMemo *pane, qint64 due)
    {
        Forget(pane);
        m_waiting.emplace_back(pane, due);
        arm();
    }

    void Forget(TMemo *pane)
    {
        m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(),
                                       [pane](const auto &w) { return w.first == pane; }),
                        m_waiting.end());
    }

private:
    explicit FrameClock(QObject *parent)
        : QObject(parent)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &FrameClock::fire);
    }

    void arm()
    {
        if (m_waiting.empty()) {
            m_timer.stop();
            return;
        }
        qint64 first = m_waiting.front().second;
        for (const auto &w : m_waiting)
            first = std::min(first, w.second);
        m_timer.start(int(std::clamp<qint64>(first - NowMs(), 0, FloodFrameMs)));
    }

    void fire()
    {
        const qint64 now = NowMs();
        std::vector<std::pair<QPointer<TMemo>, qint64>> waiting;
        waiting.swap(m_waiting);
        for (auto &w : waiting) {
            if (w.second > now)
                m_waiting.push_back(std::move(w));
            else if (w.first)
                w.first->update();
        }
        arm();
    }

    QTimer m_timer;
    std::vector<std::pair<QPointer<TMemo>, qint64>> m_waiting;
};
constexpr int Margin = 3;
// Layouts kept between paints; more than a screenful, so that scrolling and following reuse them.
constexpr std::size_t KeptLayouts = 512;

void LayOut(QTextLayout &layout, const QString &text, const QFont &font, qreal width, int pitch)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setText(text);
    layout.setFont(font);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    for (int row = 0;; ++row) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // Every row is one pitch high, whatever fallback font a character needs, so that rows
        // can be counted instead of measured.
        line.setPosition(QPointF(0, qreal(row) * pitch));
    }
    layout.endLayout();
}

} // namespace

bool operator<(TMemo::Pos a, TMemo::Pos b)
{
    return a.line < b.line || (a.line == b.line && a.col < b.col);
}

bool operator<(TMemo::Row a, TMemo::Row b)
{
    return a.line < b.line || (a.line == b.line && a.row < b.row);
}

TMemo::TMemo(QWidget *parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setForegroundRole(QPalette::Text);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setCursor(Qt::IBeamCursor);
}

TMemo::~TMemo()
{
    FrameClock::Instance().Forget(this);
}

// --- lines

void TMemo::AddLine(const QString &line)
{
    m_lines.append(line);
    ++m_linesSincePaint;
    // The first line takes the place of the empty one that an empty pane lays out for its caret.
    if (m_lines.size() == 1)
        dropLayouts();
    if (!m_pending)
        scheduleFrame();
}

void TMemo::scheduleFrame()
{
    // Once for all the lines until the next paint, and never pushed back, so that a steady
    // stream of lines still gets a paint every frame; a line after a quiet spell is painted at
    // once.
    m_pending = true;
    const qint64 now = NowMs();
    qint64 due = m_paintedAt < 0 ? now : m_paintedAt + (m_flooded ? FloodFrameMs : FrameMs);
    // Both panes of a flood on the same beat: the nearest whole multiple of the flood's frame.
    if (m_flooded && due > now)
        due = (due + FloodFrameMs / 2) / FloodFrameMs * FloodFrameMs;
    FrameClock::Instance().Request(this, due);
}

void TMemo::Flush()
{
    if (!m_pending)
        return;
    FrameClock::Instance().Forget(this);
    repaint();
}

void TMemo::Clear()
{
    m_lines.clear();
    dropLayouts();
    m_caret = m_anchor = Pos();
    m_top = Row();
    m_follow = true;
    m_goalX = -1;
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
    return Lines().join(QLatin1Char('\n'));
}

qsizetype TMemo::lastLine() const
{
    return std::max<qsizetype>(m_lines.size(), 1) - 1;
}

QString TMemo::lineText(qsizetype line) const
{
    return line < m_lines.size() ? m_lines.at(line) : QString();
}

// --- layout

QRect TMemo::textRect() const
{
    return contentsRect().adjusted(Margin, Margin, -Margin, -Margin);
}

int TMemo::pitch() const
{
    return std::max(1, fontMetrics().lineSpacing());
}

int TMemo::visibleRows() const
{
    return std::max(1, textRect().height() / pitch());
}

QStringList TMemo::WrapRows(const QString &text, const QFont &font, qreal width)
{
    QTextLayout layout;
    LayOut(layout, text, font, width, 1);
    QStringList rows;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine row = layout.lineAt(i);
        rows.append(text.mid(row.textStart(), row.textLength()));
    }
    return rows;
}

QTextLayout &TMemo::layoutOf(qsizetype line) const
{
    std::unique_ptr<QTextLayout> &layout = m_layouts[line];
    if (!layout) {
        layout = std::make_unique<QTextLayout>();
        LayOut(*layout, lineText(line), font(), std::max(1, textRect().width()), pitch());
    }
    return *layout;
}

int TMemo::rowsOf(qsizetype line) const
{
    return std::max(1, layoutOf(line).lineCount());
}

int TMemo::VisualRows(int line) const
{
    return rowsOf(line);
}

// Called where no reference into the layouts is held: at the start of an event.
void TMemo::trimLayouts() const
{
    if (m_layouts.size() > KeptLayouts)
        m_layouts.clear();
}

void TMemo::dropLayouts()
{
    m_layouts.clear();
}

// --- view

TMemo::Row TMemo::bottomTop() const
{
    // The top row that shows the newest row last, or the first row if everything fits.
    int need = visibleRows();
    for (qsizetype line = lastLine(); line >= 0; --line) {
        const int rows = rowsOf(line);
        if (rows >= need)
            return {line, rows - need};
        need -= rows;
    }
    return {};
}

TMemo::Row TMemo::top() const
{
    if (m_follow)
        return bottomTop();
    Row row = m_top;
    if (row.line > lastLine())
        row = {lastLine(), 0};
    row.row = std::min(row.row, rowsOf(row.line) - 1);
    return row;
}

TMemo::Row TMemo::up(Row from, int rows) const
{
    while (rows > 0) {
        if (from.row > 0) {
            const int step = std::min(from.row, rows);
            from.row -= step;
            rows -= step;
        } else if (from.line > 0) {
            --from.line;
            from.row = rowsOf(from.line) - 1;
            --rows;
        } else {
            break;
        }
    }
    return from;
}

TMemo::Row TMemo::down(Row from, int rows, Row limit) const
{
    for (; rows > 0 && from < limit; --rows) {
        if (from.row + 1 < rowsOf(from.line))
            ++from.row;
        else
            from = {from.line + 1, 0};
    }
    return from;
}

TMemo::Row TMemo::caretRow() const
{
    const QTextLayout &layout = layoutOf(m_caret.line);
    return {m_caret.line, std::max(0, layout.lineForTextPosition(int(m_caret.col)).lineNumber())};
}

void TMemo::setTop(Row row)
{
    const Row bottom = bottomTop();
    m_follow = !(row < bottom);
    m_top = m_follow ? bottom : row;
    update();
}

void TMemo::scrollRows(int rows)
{
    const Row from = top();
    setTop(rows < 0 ? up(from, -rows) : down(from, rows, bottomTop()));
}

void TMemo::ensureCaretVisible()
{
    const Row caret = caretRow();
    const Row from = top();
    if (caret < from) {
        setTop(caret);
        return;
    }
    const Row lowest = up(caret, visibleRows() - 1);
    if (from < lowest)
        setTop(lowest);
}

int TMemo::TopLine() const
{
    return int(top().line);
}

bool TMemo::FollowsNewest() const
{
    return m_follow;
}

// --- painting

void TMemo::paintEvent(QPaintEvent *event)
{
    trimLayouts();
    QFrame::paintEvent(event);
    m_pending = false;
    m_paintedAt = NowMs();
    m_flooded = m_linesSincePaint > visibleRows();
    m_linesSincePaint = 0;

    QPainter painter(this);
    const QRect area = textRect();
    // The row above the top one stays out of the margin; the row below the last whole one may
    // show in part.
    QRect clip = contentsRect();
    clip.setTop(area.top());
    painter.setClipRect(clip);
    painter.setPen(palette().color(QPalette::Text));
    const Row first = top();
    const Pos from = selectionStart();
    const Pos to = selectionEnd();
    const bool caretShown = hasFocus();
    qreal y = area.top() - qreal(first.row) * pitch();
    for (qsizetype line = first.line; line <= lastLine() && y <= clip.bottom(); ++line) {
        QTextLayout &layout = layoutOf(line);
        const QPointF origin(area.left(), y);
        QList<QTextLayout::FormatRange> selections;
        if (line >= from.line && line <= to.line && from < to) {
            const qsizetype start = line == from.line ? from.col : 0;
            const qsizetype end = line == to.line ? to.col : layout.text().size();
            QTextLayout::FormatRange range;
            range.start = int(start);
            range.length = int(end - start);
            range.format.setBackground(palette().brush(QPalette::Highlight));
            range.format.setForeground(palette().brush(QPalette::HighlightedText));
            if (range.length > 0)
                selections.append(range);
        }
        layout.draw(&painter, origin, selections);
        if (caretShown && line == m_caret.line)
            layout.drawCursor(&painter, origin, int(m_caret.col), 1);
        y += qreal(rowsOf(line)) * pitch();
    }
}

QRect TMemo::cursorRect() const
{
    const Row caret = caretRow();
    const Row first = top();
    if (caret < first)
        return QRect();
    int rowsAbove = 0;
    for (Row row = first; row < caret; row = down(row, 1, caret)) {
        if (++rowsAbove > visibleRows())
            return QRect();
    }
    const QTextLayout &layout = layoutOf(m_caret.line);
    const QTextLine row = layout.lineAt(caret.row);
    const QRect area = textRect();
    const int x = area.left() + qRound(row.cursorToX(int(m_caret.col)));
    return QRect(x, area.top() + rowsAbove * pitch(), 1, pitch());
}

void TMemo::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    dropLayouts();
}

void TMemo::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        dropLayouts();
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
