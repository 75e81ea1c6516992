// The caret and the selection of a text pane, and the edits that the operator makes at them,
// over the pane's lines and nothing else: no widget, no font. What depends on how the text is
// drawn (a step over a cluster or a word, the rows of a wrapped line, a click) the pane works out
// from its layout and hands in as a place.
#pragma once

#include "LineStore.h"

#include <QString>

#include <utility>

// A place in the text: a line, and a column (UTF-16 unit) in it.
struct TextPos
{
    qsizetype line = 0;
    qsizetype col = 0;

    friend bool operator<(TextPos a, TextPos b)
    {
        return a.line < b.line || (a.line == b.line && a.col < b.col);
    }
    friend bool operator==(TextPos a, TextPos b) { return a.line == b.line && a.col == b.col; }
    friend bool operator!=(TextPos a, TextPos b) { return !(a == b); }
};

// What an edit did, in offsets of the text before it (lines joined by '\n'): from `at`, `removed`
// characters gave way to `inserted`. An edit that did nothing has no place.
struct TextChange
{
    qsizetype at = -1;
    qsizetype removed = 0;
    QString inserted;

    bool happened() const { return at >= 0; }
};

class TMemoCaret
{
public:
    explicit TMemoCaret(TLineStore &lines);

    const TLineStore &lines() const { return m_lines; }

    TextPos caret() const { return m_caret; }
    // The other end of the selection; the caret itself when nothing is selected.
    TextPos anchor() const { return m_anchor; }
    TextPos selectionStart() const;
    TextPos selectionEnd() const;
    bool hasSelection() const { return m_caret != m_anchor; }
    // The selected lines joined by '\n'.
    QString selectedText() const;

    // An empty pane still has one (empty) line to put the caret on.
    qsizetype lastLine() const;
    QString lineText(qsizetype line) const;
    TextPos textEnd() const;
    // The place inside the text nearest to at.
    TextPos clamped(TextPos at) const;

    // The caret to at (kept inside the text); with select the anchor stays, so that the
    // selection runs from it to the caret, otherwise it comes along and nothing is selected.
    void moveTo(TextPos at, bool select);
    // Selects from anchor to caret.
    void select(TextPos anchor, TextPos caret);
    void selectAll();
    // Nothing held: the caret at the start of an empty text.
    void reset();

    // The x, in pixels, that Up and Down keep over shorter rows; negative when none is kept.
    qreal goalX() const { return m_goalX; }
    void setGoalX(qreal x) { m_goalX = x; }

    // The operator's edits. Each puts the caret after what it did, selects nothing and forgets
    // the goal x.
    // The selection gives way to text, whose line breaks ("\n", "\r\n", a lone '\r') split the
    // line. An edit that leaves no text leaves no line, as in a fresh pane.
    TextChange replaceSelection(const QString &text);
    TextChange deleteSelection();
    // Without a selection: the character before the caret (a surrogate pair whole, a combining
    // mark alone), or at a line's start the break before it.
    TextChange deleteBackward();
    // Without a selection: from the caret to next, where the next character or cluster ends.
    TextChange deleteForward(TextPos next);

    // The word around at (letters, digits and '_'), as the ends of a selection.
    std::pair<TextPos, TextPos> wordAround(TextPos at) const;

    // The oldest lines left the store: every place moves up with its line, and a place whose
    // line left goes to the start of the text.
    void linesLeft(qsizetype lines);

    // Places as offsets in the text of all lines joined by '\n', as assistive technology counts.
    qsizetype offsetOf(TextPos at) const;
    TextPos posAt(qsizetype offset) const;

private:
    TLineStore &m_lines;
    TextPos m_caret;
    TextPos m_anchor;
    qreal m_goalX = -1;
};
