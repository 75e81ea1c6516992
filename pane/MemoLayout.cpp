/*
 * Lays out each line into wrapped rows with QTextLayout and does the row arithmetic for scrolling.
 * Layouts are made lazily when a walk first touches a line and are cached by line serial, with the
 * notice at line -1 cached apart. drop() and trim() clear the cache wholesale, so no reference
 * returned by of() may be held across them.
 */
#include "MemoLayout.h"

#include <QFontMetrics>
#include <QTextLayout>
#include <QWidget>

#include <algorithm>

namespace {

// Layouts kept between events; more than a screenful, so that scrolling and following reuse them.
constexpr std::size_t KeptLayouts = 512;

// Wraps at word boundaries, or anywhere in a word too long for a row. Each row is placed one pitch
// below the last, so row n sits at y = n*pitch.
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
        line.setPosition(QPointF(0, qreal(row) * pitch));
    }
    layout.endLayout();
}

} // namespace

TMemoLayout::TMemoLayout(const TMemoCaret &text, const QWidget &pane)
    : m_text(text)
    , m_pane(pane)
{ }

TMemoLayout::~TMemoLayout() = default;

QRect TMemoLayout::textRect() const
{
    return m_pane.contentsRect().adjusted(Margin, Margin, -Margin, -Margin);
}

int TMemoLayout::pitch() const
{
    return std::max(1, m_pane.fontMetrics().lineSpacing());
}

int TMemoLayout::visibleRows() const
{
    return std::max(1, textRect().height() / pitch());
}

QStringList TMemoLayout::WrapRows(const QString &text, const QFont &font, qreal width)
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

QTextLayout &TMemoLayout::of(qsizetype line) const
{
    // The notice is laid out once, in italic, and stays until setNotice() or drop() resets it.
    if (line < 0) {
        if (!m_notice) {
            m_notice = std::make_unique<QTextLayout>();
            QFont italic = m_pane.font();
            italic.setItalic(true);
            LayOut(*m_notice, m_noticeText, italic, std::max(1, textRect().width()), pitch());
        }
        return *m_notice;
    }
    // A serial not seen yet gets an empty slot here, which is filled on first use.
    std::unique_ptr<QTextLayout> &layout = m_layouts[m_text.lines().serial(line)];
    if (!layout) {
        layout = std::make_unique<QTextLayout>();
        LayOut(*layout, m_text.lineText(line), m_pane.font(), std::max(1, textRect().width()),
               pitch());
    }
    return *layout;
}

int TMemoLayout::rowsOf(qsizetype line) const
{
    // At least one row, so the walks in up() and down() always advance.
    return std::max(1, of(line).lineCount());
}

void TMemoLayout::drop()
{
    m_layouts.clear();
    m_notice.reset();
}

void TMemoLayout::setNotice(const QString &text)
{
    m_noticeText = text;
    m_notice.reset();
}

TextRow TMemoLayout::firstRow() const
{
    return {m_noticeText.isEmpty() ? 0 : -1, 0};
}

void TMemoLayout::trim() const
{
    // Past KeptLayouts the whole cache goes at once, and later lookups lay the lines out again.
    if (m_layouts.size() > KeptLayouts)
        m_layouts.clear();
}

TextRow TMemoLayout::up(TextRow from, int rows) const
{
    while (rows > 0) {
        // Rows within a line are taken in one step, and crossing to the line above costs one row
        // and lands on that line's last row.
        if (from.row > 0) {
            const int step = std::min(from.row, rows);
            from.row -= step;
            rows -= step;
        } else if (from.line > firstRow().line) {
            --from.line;
            from.row = rowsOf(from.line) - 1;
            --rows;
        } else {
            break;
        }
    }
    return from;
}

TextRow TMemoLayout::down(TextRow from, int rows, TextRow limit) const
{
    // The limit is checked before each step, so a start at or past limit comes back unchanged.
    for (; rows > 0 && from < limit; --rows) {
        if (from.row + 1 < rowsOf(from.line))
            ++from.row;
        else
            from = {from.line + 1, 0};
    }
    return from;
}

TextRow TMemoLayout::lastRow() const
{
    const qsizetype last = m_text.lastLine();
    return {last, rowsOf(last) - 1};
}

TextRow TMemoLayout::bottomTop() const
{
    int need = visibleRows();
    // Counts back from the newest line until a screenful is covered. With 10 rows visible, a 3-row
    // last line and an 8-row line before it, 7 rows are still needed, so the top is {line before,
    // 1}.
    for (qsizetype line = m_text.lastLine(); line >= firstRow().line; --line) {
        const int rows = rowsOf(line);
        if (rows >= need)
            return {line, rows - need};
        need -= rows;
    }
    return firstRow();
}

TextRow TMemoLayout::rowOf(TextPos at) const
{
    const QTextLayout &layout = of(at.line);
    // The max keeps the row at 0 or above.
    return {at.line, std::max(0, layout.lineForTextPosition(int(at.col)).lineNumber())};
}
