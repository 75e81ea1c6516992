// When a pane paints the lines that arrive: at most once per display frame however many lines
// arrive, and, while they arrive faster than the pane can show them, ten times a second together
// with every other pane.
//
// Every paint holds up the answers to the datagrams that arrive meanwhile, and one paint of both
// panes takes most of a millisecond: ten a second hold up about one answer in three thousand at
// a flood of answers sent one at a time, two panes sixty times a second one in three hundred.
// Nobody reads such a flood line by line.
#pragma once

#include <QtGlobal>

#include <functional>

// The beat of one pane. The pane says when lines arrive and when it has painted; the beat calls
// due() when the pane should paint next, from one clock shared by every pane, so that panes
// whose frames fall due at the same moment are painted by one paint of the window.
class PaintBeat
{
public:
    // due: what the pane does when its frame falls due (it asks for a paint).
    explicit PaintBeat(std::function<void()> due);
    ~PaintBeat();
    PaintBeat(const PaintBeat &) = delete;
    PaintBeat &operator=(const PaintBeat &) = delete;

    // Lines arrived: the next frame is asked for, once for all the lines until the paint, and
    // never pushed back, so that a steady stream still gets a paint every frame; a line after a
    // quiet spell is painted at once.
    void linesArrived(qsizetype lines)
    {
        m_linesSincePaint += lines;
        if (!m_pending)
            request();
    }
    // True while lines arrived that are not painted yet.
    bool pending() const { return m_pending; }
    // The pane painted; rows is how many rows it shows. More new lines than that since the last
    // paint mean a flood, and the next frame waits for the flood's beat.
    void painted(int rows);
    // The pane paints now, out of turn (before a box opens): its frame is no longer due.
    void cancel();
    // The steady clock, in milliseconds.
    static qint64 NowMs();

private:
    friend class PaintClock;
    void request();
    void fire();

    std::function<void()> m_due;
    bool m_pending = false;
    qint64 m_paintedAt = -1; // when the last paint was, in ms of the steady clock
    qsizetype m_linesSincePaint = 0;
    bool m_flooded = false; // more lines arrived for the last paint than the view holds
};
