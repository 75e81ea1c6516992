// The rows that a pane's lines wrap into at the pane's width and font, and the arithmetic of rows
// that scrolling needs. A pane lays out only the lines it shows or steps over: it knows no total
// height, so it counts rows from a line it knows (the newest, the top of the view, the caret).
//
// Above the first line the view may hold a notice, as line -1: a row (or a few, wrapped) that
// the view scrolls to and shows like a line, but that is no line of the text, so that no caret,
// selection or edit ever reaches it.
#pragma once

#include "MemoCaret.h"

#include <QFont>
#include <QRect>
#include <QStringList>

#include <memory>
#include <unordered_map>

class QTextLayout;
class QWidget;

// A row on the screen: a line, and a row of its wrapping.
struct TextRow
{
    qsizetype line = 0;
    int row = 0;

    friend bool operator<(TextRow a, TextRow b)
    {
        return a.line < b.line || (a.line == b.line && a.row < b.row);
    }
};

class TMemoLayout
{
public:
    // The blank around the text inside the pane's frame, in pixels.
    static constexpr int Margin = 3;

    // The lines are the text's; the width and the font are the pane's, read when a line is laid
    // out. Call drop() when either changes.
    TMemoLayout(const TMemoCaret &text, const QWidget &pane);
    ~TMemoLayout();

    // Where the text is drawn inside the pane.
    QRect textRect() const;
    // The height of a row: every row is one pitch high, whatever fallback font a character
    // needs, so that rows can be counted instead of measured.
    int pitch() const;
    // The rows that fit the pane, at least one.
    int visibleRows() const;

    // The layout of a line, or of the notice for line -1.
    QTextLayout &of(qsizetype line) const;
    int rowsOf(qsizetype line) const;
    // Forgets every layout: after an edit, a resize or a change of font.
    void drop();

    // The notice above the first line, in the pane's font made italic; none when empty.
    void setNotice(const QString &text);
    const QString &notice() const { return m_noticeText; }
    // The view's first row: the notice's when there is one, else the first line's.
    TextRow firstRow() const;
    // Keeps the layouts of about a screenful. Call it where no reference into them is held: at
    // the start of an event.
    void trim() const;

    // rows up from a row, or down towards limit; stops at the first row (the notice's, when there
    // is one) and at limit.
    TextRow up(TextRow from, int rows) const;
    TextRow down(TextRow from, int rows, TextRow limit) const;
    // The newest row.
    TextRow lastRow() const;
    // The top row of a view that shows the newest row last, or the first row (the notice's, when
    // there is one) if everything fits.
    TextRow bottomTop() const;
    // The row the place is drawn in.
    TextRow rowOf(TextPos at) const;

    // The rows that a line of text wraps into at the given width: at word boundaries, and
    // anywhere inside a word that does not fit a row by itself.
    static QStringList WrapRows(const QString &text, const QFont &font, qreal width);

private:
    const TMemoCaret &m_text;
    const QWidget &m_pane;
    // By the lines' serial numbers, so that the layouts stay valid while the oldest lines leave.
    mutable std::unordered_map<qsizetype, std::unique_ptr<QTextLayout>> m_layouts;
    QString m_noticeText;
    mutable std::unique_ptr<QTextLayout> m_notice;
};
