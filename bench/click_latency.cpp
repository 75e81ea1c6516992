// How fast the window answers the operator while a flood of reports is being acknowledged: a
// thread floods the Ethernet channel with event reports, W outstanding, as fast as they are
// answered, while clicks on "Czyść ekran" are queued every 250 ms the way input arrives; each
// click's delay until the panes are empty is measured.

#include "Main.h"
#include "Memo.h"
#include "Protocol.h"
#include "TNMUDP.h"
#include "UdpSocket.h"
#include "Vcl.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Answers every dialog the window raises without showing one, so nothing modal stops the event
// loop; messages and exceptions are counted in shown, and any of them makes main return 1.
class SilentDialogs : public Dialogs
{
public:
    int shown = 0;
    void ShowMessage(const QString &) override { ++shown; }
    bool InputQuery(const QString &, const QString &, QString &) override { return false; }
    void ShowException(const QString &) override { ++shown; }
    bool AskYesNo(const QString &) override { return true; }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    SilentDialogs dialogs;
    // Both channels on ports of the system's choosing.
    UseWindowFont(WindowFontFor({TForm1::LabelPlaces(), TForm2::LabelPlaces()}));
    TForm1 form(dialogs, 0, 0);
    // The port the flood sends to: the Ethernet channel's, read once the form has bound it.
    const int ethernetPort = form.NMUDP2->BoundPort();
    form.show();

    const net::UdpSocket terminal({net::LoopbackAddress, 0});
    // The form's answers on that channel go to the terminal socket's port, where the flood thread
    // reads them.
    form.NMUDP2->RemotePort = terminal.Local().port;

    std::atomic<bool> stop {false};
    std::atomic<long> acked {0};
    // Keeps 64 reports outstanding: it tops the window up, waits up to 20 ms for an answer, then
    // drains every answer already waiting without blocking, counting each as acknowledged.
    std::thread flood([&] {
        const net::Endpoint to {net::LoopbackAddress, static_cast<std::uint16_t>(ethernetPort)};
        // One fixed frame sent every time, so answers are only counted, not matched to their
        // reports.
        const std::uint8_t report[FrameSize]
            = {0x0C, 0x01, 0x05, 0x12, 0x34, 0x03, 0x13, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x59};
        long outstanding = 0;
        while (!stop) {
            while (outstanding < 64) {
                terminal.SendTo(report, sizeof report, to);
                ++outstanding;
            }
            if (terminal.WaitReadable(20) <= 0) {
                outstanding = 0; // answers lost or late: start a new window
                continue;
            }
            std::uint8_t reply[MaxDatagramSize];
            while (terminal.ReceiveFrom(reply, sizeof reply, nullptr, MSG_DONTWAIT) > 0) {
                ++acked;
                // Clamped at zero because answers to a window given up after a 20 ms wait can
                // still arrive once outstanding was reset.
                outstanding = std::max(0L, outstanding - 1);
            }
        }
    });

    std::vector<double> delays;
    Clock::time_point clickedAt;
    // The delay runs from the posting of the press to the emission of clicked, so it includes the
    // time both events wait in the queue.
    QObject::connect(form.Button3, &QPushButton::clicked, &form, [&] {
        delays.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - clickedAt).count());
    });
    QTimer clicks;
    QObject::connect(&clicks, &QTimer::timeout, &form, [&] {
        const QPointF centre(form.Button3->width() / 2.0, form.Button3->height() / 2.0);
        const QPointF global = form.Button3->mapToGlobal(centre);
        clickedAt = Clock::now();
        // Posted rather than sent, so the press and release wait behind whatever is already
        // queued, as real input would; the queue owns each event, and the button emits clicked on
        // the release.
        QCoreApplication::postEvent(form.Button3, new QMouseEvent(QEvent::MouseButtonPress, centre,
                                                                  global, Qt::LeftButton,
                                                                  Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(form.Button3,
                                    new QMouseEvent(QEvent::MouseButtonRelease, centre, global,
                                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    });
    clicks.start(250);
    // Clicks every 250 ms for 4 s give about 16 delays before the loop quits.
    QTimer::singleShot(4000, &form, [&] { QApplication::quit(); });
    const auto start = Clock::now();
    QApplication::exec();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The flood stops only after the event loop ends, so it runs through all of seconds, the span
    // the rate divides by.
    stop = true;
    flood.join();

    // After sorting, index size()/2 is the upper middle: with 16 delays, element 8.
    std::sort(delays.begin(), delays.end());
    std::printf("clicks=%zu median_ms=%.1f max_ms=%.1f (target <= 100) during a flood of %.0f "
                "acknowledged reports/s; panes held %d and %d lines at the end\n",
                delays.size(), delays.empty() ? 0.0 : delays[delays.size() / 2],
                delays.empty() ? 0.0 : delays.back(), static_cast<double>(acked) / seconds,
                form.Memo1->LineCount(), form.Memo2->LineCount());
    return delays.empty() || dialogs.shown != 0 ? 1 : 0;
}
