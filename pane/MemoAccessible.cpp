// What assistive technology reads of a text pane: its text, lines, caret and selection through
// QAccessibleTextInterface, and what it hears: the lines that arrive, once a paint, and the lines
// that leave, the operator's edits and the caret's moves as they happen.
//
// The text is the lines joined by '\n', with every character as the pane shows it (a received
// line break as its control picture). A pane can hold millions of lines, so nothing here builds
// the whole text unless asked for it: offsets are found from the store's index, and spans from
// the line that holds them.
#include "Memo.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <utility>

namespace {

// A removal is told with a string of its length, as Qt's own text widgets tell it; past this
// many characters (a pane of some ten thousand lines cleared) with this many, since a string of
// a hundred million blanks would cost the program gigabytes to tell what the reader reads anew.
constexpr qsizetype LongestRemovalTold = qsizetype(1) << 20;

int ToInt(qsizetype value)
{
    return int(std::clamp<qsizetype>(value, 0, INT_MAX));
}

// Set while a test listens in place of the platform's bridge.
void (*g_listener)(QAccessibleEvent *) = nullptr;

// Whether anyone listens; until a reader does, telling costs nothing: no text is gathered.
bool ReaderListens()
{
    return g_listener || QAccessible::isActive();
}

void Tell(QAccessibleEvent &&event)
{
    if (g_listener)
        g_listener(&event);
    else
        QAccessible::updateAccessibility(&event);
}

} // namespace

class TMemoAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit TMemoAccessible(TMemo *memo)
        : QAccessibleWidget(memo, QAccessible::EditableText)
    { }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = true;
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }

    QString text(QAccessible::Text kind) const override
    {
        // How many lines the pane holds, beside its name.
        if (kind == QAccessible::Description && memo()->accessibleDescription().isEmpty())
            return QStringLiteral("Wierszy: %1").arg(memo()->m_lines.size());
        return QAccessibleWidget::text(kind);
    }

    // --- selection

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !caretModel().hasSelection())
            return;
        *startOffset = ToInt(caretModel().offsetOf(caretModel().selectionStart()));
        *endOffset = ToInt(caretModel().offsetOf(caretModel().selectionEnd()));
    }

    int selectionCount() const override { return caretModel().hasSelection() ? 1 : 0; }

    void addSelection(int startOffset, int endOffset) override
    {
        setSelection(0, startOffset, endOffset);
    }

    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0)
            memo()->moveCaret(caretModel().caret(), false);
    }

    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex != 0)
            return;
        const TextPos end = caretModel().posAt(endOffset);
        memo()->m_text.select(caretModel().posAt(startOffset), end);
        memo()->moveCaret(end, true);
    }

    // --- caret

    int cursorPosition() const override
    {
        return ToInt(caretModel().offsetOf(caretModel().caret()));
    }

    void setCursorPosition(int position) override
    {
        memo()->moveCaret(caretModel().posAt(position), false);
    }

    // --- text

    QString text(int startOffset, int endOffset) const override
    {
        const TextPos from = caretModel().posAt(startOffset);
        const TextPos to = caretModel().posAt(endOffset);
        if (!(from < to))
            return QString();
        if (from.line == to.line)
            return caretModel().lineText(from.line).mid(from.col, to.col - from.col);
        QString text = caretModel().lineText(from.line).mid(from.col);
        for (qsizetype line = from.line + 1; line < to.line; ++line) {
            text += QLatin1Char('\n');
            text += caretModel().lineText(line);
        }
        text += QLatin1Char('\n');
        text += caretModel().lineText(to.line).left(to.col);
        return text;
    }

    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int *startOffset,
                             int *endOffset) const override
    {
        const auto [start, end] = spanAt(offset, boundary);
        Q_UNUSED(end);
        if (start <= 0)
            return spanText(0, 0, startOffset, endOffset);
        const auto [before, beforeEnd] = spanAt(start - 1, boundary);
        return spanText(before, beforeEnd, startOffset, endOffset);
    }

    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int *startOffset,
                            int *endOffset) const override
    {
        const auto [start, end] = spanAt(offset, boundary);
        Q_UNUSED(start);
        const int length = characterCount();
        if (end >= length)
            return spanText(length, length, startOffset, endOffset);
        const auto [after, afterEnd] = spanAt(end, boundary);
        return spanText(after, afterEnd, startOffset, endOffset);
    }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int *startOffset,
                         int *endOffset) const override
    {
        const auto [start, end] = spanAt(offset, boundary);
        return spanText(start, end, startOffset, endOffset);
    }

    int characterCount() const override { return ToInt(memo()->textLength()); }

    // --- geometry

    QRect characterRect(int offset) const override
    {
        TMemo *pane = memo();
        const TextPos at = caretModel().posAt(offset);
        const TextRow row = pane->m_layout.rowOf(at);
        const TextRow first = pane->top();
        if (row < first)
            return QRect();
        int rowsAbove = 0;
        for (TextRow r = first; r < row; r = pane->m_layout.down(r, 1, row)) {
            if (++rowsAbove >= pane->m_layout.visibleRows())
                return QRect();
        }
        const QTextLine line = pane->m_layout.of(at.line).lineAt(row.row);
        const QRect area = pane->m_layout.textRect();
        const int left = qRound(line.cursorToX(int(at.col)));
        const int right = qRound(line.cursorToX(int(at.col) + 1));
        const QRect inPane(area.left() + left, area.top() + rowsAbove * pane->m_layout.pitch(),
                           std::max(1, right - left), pane->m_layout.pitch());
        return QRect(pane->mapToGlobal(inPane.topLeft()), inPane.size());
    }

    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint inPane = memo()->mapFromGlobal(point);
        if (!memo()->m_layout.textRect().contains(inPane))
            return -1;
        return ToInt(caretModel().offsetOf(memo()->hit(inPane)));
    }

    void scrollToSubstring(int startIndex, int endIndex) override
    {
        Q_UNUSED(endIndex);
        TMemo *pane = memo();
        const TextRow row = pane->m_layout.rowOf(caretModel().posAt(startIndex));
        const TextRow first = pane->top();
        if (row < first || first < pane->m_layout.up(row, pane->m_layout.visibleRows() - 1))
            pane->setTop(row);
    }

    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        Q_UNUSED(offset);
        // One font and colour for the whole text.
        *startOffset = 0;
        *endOffset = characterCount();
        return QString();
    }

private:
    TMemo *memo() const { return static_cast<TMemo *>(object()); }
    const TMemoCaret &caretModel() const { return memo()->m_text; }

    // The span of the given kind that holds offset, in offsets of the whole text. A line is the
    // pane's line with the break that ends it; a character, a word or a sentence is looked for in
    // that line alone, where the break is a span of its own.
    std::pair<int, int> spanAt(int offset, QAccessible::TextBoundaryType boundary) const
    {
        const int length = characterCount();
        if (boundary == QAccessible::NoBoundary)
            return {0, length};
        offset = std::clamp(offset, 0, length);
        const TextPos at = caretModel().posAt(offset);
        const int lineStart = ToInt(caretModel().offsetOf({at.line, 0}));
        const QString text = caretModel().lineText(at.line);
        const int lineEnd = lineStart + int(text.size());
        const int withBreak = std::min(lineEnd + 1, length);
        if (boundary == QAccessible::LineBoundary || boundary == QAccessible::ParagraphBoundary
            || boundary == QAccessible::SentenceBoundary)
            return {lineStart, withBreak};
        if (at.col >= text.size())
            return {lineEnd, withBreak};
        QTextBoundaryFinder finder(boundary == QAccessible::WordBoundary
                                       ? QTextBoundaryFinder::Word
                                       : QTextBoundaryFinder::Grapheme,
                                   text);
        finder.setPosition(int(at.col));
        const int start = finder.isAtBoundary() ? int(at.col) : int(finder.toPreviousBoundary());
        finder.setPosition(int(at.col));
        int end = int(finder.toNextBoundary());
        if (end < 0)
            end = int(text.size());
        return {lineStart + std::max(start, 0), lineStart + end};
    }

    QString spanText(int start, int end, int *startOffset, int *endOffset) const
    {
        *startOffset = start;
        *endOffset = end;
        return text(start, end);
    }
};

namespace {

QAccessibleInterface *MemoAccessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("TMemo") && object && object->isWidgetType())
        return new TMemoAccessible(static_cast<TMemo *>(object));
    return nullptr;
}

} // namespace

void TMemo::SetAccessibilityListener(void (*listener)(QAccessibleEvent *))
{
    g_listener = listener;
}

void TMemo::installAccessibleFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(&MemoAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

qsizetype TMemo::textLength() const
{
    const qsizetype lines = m_lines.size();
    return lines == 0 ? 0 : m_lines.characterCount() + lines - 1;
}

void TMemo::tellArrivals()
{
    const qsizetype lines = m_lines.size();
    if (lines == m_toldLines)
        return;
    if (!ReaderListens()) {
        m_toldLines = lines;
        m_toldLength = textLength();
        return;
    }
    QString arrived;
    for (qsizetype line = m_toldLines; line < lines; ++line) {
        if (line > 0)
            arrived += QLatin1Char('\n');
        arrived += m_lines.at(line);
    }
    Tell(QAccessibleTextInsertEvent(this, ToInt(m_toldLength), arrived));
    m_toldLines = lines;
    m_toldLength += arrived.size();
}

void TMemo::tellLeaving(const TLineStore::Left &left)
{
    // The lines that left were the oldest, so the first the reader knows. When every line it
    // knew left, lines that it never heard of may have left with them: it loses what it knew.
    qsizetype removed;
    if (left.lines >= m_toldLines) {
        removed = m_toldLength;
        m_toldLines = 0;
        m_toldLength = 0;
    } else {
        removed = left.characters + left.lines;
        m_toldLines -= left.lines;
        m_toldLength -= removed;
    }
    if (removed > 0 && ReaderListens())
        Tell(QAccessibleTextRemoveEvent(
            this, 0, QString(std::min(removed, LongestRemovalTold), QLatin1Char(' '))));
}

void TMemo::tellEdit(qsizetype from, qsizetype removed, const QString &inserted)
{
    if (ReaderListens()) {
        const QString gone(std::min(removed, LongestRemovalTold), QLatin1Char(' '));
        if (removed == 0)
            Tell(QAccessibleTextInsertEvent(this, ToInt(from), inserted));
        else if (inserted.isEmpty())
            Tell(QAccessibleTextRemoveEvent(this, ToInt(from), gone));
        else
            Tell(QAccessibleTextUpdateEvent(this, ToInt(from), gone, inserted));
    }
    m_toldLines = m_lines.size();
    m_toldLength = textLength();
}

void TMemo::tellCaret()
{
    if (!ReaderListens())
        return;
    const int caret = ToInt(m_text.offsetOf(m_text.caret()));
    if (m_text.hasSelection()) {
        QAccessibleTextSelectionEvent selection(this,
                                                ToInt(m_text.offsetOf(m_text.selectionStart())),
                                                ToInt(m_text.offsetOf(m_text.selectionEnd())));
        selection.setCursorPosition(caret);
        Tell(std::move(selection));
    }
    Tell(QAccessibleTextCursorEvent(this, caret));
}

void TMemo::tellCleared()
{
    if (m_toldLength > 0 && ReaderListens())
        Tell(QAccessibleTextRemoveEvent(
            this, 0, QString(std::min(m_toldLength, LongestRemovalTold), QLatin1Char(' '))));
    m_toldLines = 0;
    m_toldLength = 0;
}
