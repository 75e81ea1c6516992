#include "PaintClock.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace {

constexpr qint64 FrameMs = 16;
// The frame of a pane whose whole view was replaced by new lines between two paints.
constexpr qint64 FloodFrameMs = 100;

} // namespace

// The frames of every pane: beats whose frames fall due at the same moment are fired in one go,
// so that one paint of the window draws their panes.
class PaintClock : public QObject
{
public:
    static PaintClock &Instance()
    {
        // Owned by the application, which outlives every pane.
        static PaintClock *clock = new PaintClock(QCoreApplication::instance());
        return *clock;
    }

    // The beat fires at due (ms of the steady clock), or at once when that has passed.
    void Request(PaintBeat *beat, qint64 due)
    {
        Forget(beat);
        m_waiting.emplace_back(beat, due);
        arm();
    }

    void Forget(PaintBeat *beat)
    {
        m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(),
                                       [beat](const auto &w) { return w.first == beat; }),
                        m_waiting.end());
    }

private:
    explicit PaintClock(QObject *parent)
        : QObject(parent)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &PaintClock::fire);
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
        m_timer.start(int(std::clamp<qint64>(first - PaintBeat::NowMs(), 0, FloodFrameMs)));
    }

    void fire()
    {
        const qint64 now = PaintBeat::NowMs();
        std::vector<std::pair<PaintBeat *, qint64>> waiting;
        waiting.swap(m_waiting);
        std::vector<PaintBeat *> due;
        for (auto &w : waiting) {
            if (w.second > now)
                m_waiting.push_back(w);
            else
                due.push_back(w.first);
        }
        arm();
        // A beat forgets itself when its pane goes, so every one here is alive.
        for (PaintBeat *beat : due)
            beat->fire();
    }

    QTimer m_timer;
    std::vector<std::pair<PaintBeat *, qint64>> m_waiting;
};

PaintBeat::PaintBeat(std::function<void()> due)
    : m_due(std::move(due))
{ }

PaintBeat::~PaintBeat()
{
    PaintClock::Instance().Forget(this);
}

qint64 PaintBeat::NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PaintBeat::request()
{
    m_pending = true;
    const qint64 now = NowMs();
    qint64 due = m_paintedAt < 0 ? now : m_paintedAt + (m_flooded ? FloodFrameMs : FrameMs);
    // Both panes of a flood on the same beat: the nearest whole multiple of the flood's frame.
    if (m_flooded && due > now)
        due = (due + FloodFrameMs / 2) / FloodFrameMs * FloodFrameMs;
    PaintClock::Instance().Request(this, due);
}

void PaintBeat::painted(int rows)
{
    m_pending = false;
    m_paintedAt = NowMs();
    m_flooded = m_linesSincePaint > rows;
    m_linesSincePaint = 0;
}

void PaintBeat::cancel()
{
    PaintClock::Instance().Forget(this);
}

void PaintBeat::fire()
{
    m_due();
}
