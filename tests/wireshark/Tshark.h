// tshark with the dissector under test and nothing else of this machine's Wireshark set-up: it
// runs with a home of its own, so no personal preference, profile or plugin takes part.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// What tshark shows of one frame.
struct FrameView
{
    QString info; // the Info column
    // The texts of the references to other frames (ulmido.ack_in, ulmido.ack_of,
    // ulmido.retransmission, ...), in tree order.
    QStringList pairing;
    QStringList warnings; // the messages of the expert items of severity Warning
};

class Tshark
{
public:
    enum Status { Ready, Absent, Unusable };

    // Finds tshark on the PATH and settles how the dissector (the plugin ulmido.so) is loaded:
    // from the personal plugin folder of tshark's home, tshark running as nobody when we are
    // root (Wireshark loads no personal plugin for root), or, when the same file is installed in
    // Wireshark's global plugin folder, from there (it cannot be loaded twice). Absent: tshark is
    // not installed. Unusable: the reason is in error.
    Status Prepare(const QString &dissector, QString &error);

    // Runs tshark with the dissector and the arguments; false with the reason when it cannot run,
    // fails, or reports anything on its error output.
    bool Run(const QStringList &arguments, QByteArray &output, QString &error) const;

    // tshark -G REPORT (fields, plugins, ...) with the dissector loaded.
    bool Glossary(const QString &report, QByteArray &output, QString &error) const;

    // Every frame of the capture as a two-pass tshark shows it, with the dissector on ports
    // (none: on its own); total is the number of frames.
    bool View(const QString &capture, const std::vector<std::uint16_t> &ports,
              std::map<int, FrameView> &frames, int &total, QString &error) const;

private:
    bool RunProgram(const QStringList &arguments, QByteArray &output, QString &error) const;
    // Whether tshark lists the plugin and reads a capture with its preference set.
    bool Loads(QString &error);

    QString m_program;
    QStringList m_asUser; // setpriv's options that make tshark run as nobody, or none
    std::unique_ptr<QTemporaryDir> m_home;
};
