// The recording of every datagram that passes the channels, for Wireshark, tcpdump and
// "ulmido-terminal decode": a pcap file written through libpcap, one raw IPv4 packet a datagram
// (LINKTYPE_RAW), with the time, addresses and ports it had on the wire.
//
// Recording never holds up the window or the answers: a datagram becomes its record in memory
// as it passes, and the file is written as soon as WriteAtOnce bytes wait, at least every 100 ms,
// whenever Flush is called (the window does before it opens a box) and when the recorder is
// destroyed. Only whole records are handed to the system, so a killed program leaves a file that
// lacks at most its last 100 ms and reads to its end, but for one case no program that appends
// can rule out: a kill can stop a write only where it crosses from one page of the file to the
// next, and the record that spans that boundary is then cut short (the file reads up to it). The
// window for it is the system's copying of one page, under a microsecond a page written. A file
// that cannot be opened or written ends the recording: Failure() says why, OnFailure tells a
// failed write once, and the recorder then takes nothing more. It lives on the thread of the
// channels' event loop, which alone calls it.
#pragma once

#include "TNMUDP.h"

#include <QTimer>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

struct pcap;
struct pcap_dumper;

struct RecordingFailure
{
    enum Stage { Opening, Writing };
    Stage stage = Opening;
    std::string path; // the file (or the folder that could not be made)
    int error = 0; // the system's error number; 0 while nothing failed
    std::string reason; // the system's reason, for the operator
};

class Recorder
{
public:
    // How long a record waits in memory at most: half the 100 ms promised, the rest being left
    // for an event loop that is busy when the timer falls due.
    static constexpr std::chrono::milliseconds FlushInterval {50};
    // As much as waits before it is written at once: 64 KB, about 1,100 records. Each write
    // costs a system call, dear on a virtual machine; this one takes some 20 us, short enough
    // not to hold an answer up for long, and what waits stays in the processor's cache.
    static constexpr std::size_t WriteAtOnce = std::size_t(64) << 10;
    // Names tried by OpenNew before it gives up.
    static constexpr int NewNameAttempts = 1000;

    Recorder();
    // Writes what it holds and closes the file; a failure then is told to nobody.
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // Creates the file at path, or empties the one there, and writes the file header. False
    // when either fails; Failure() says why.
    bool Open(const std::string &path);
    // Creates a new file in folder, which is made when missing: stem + ".pcap", or when a file of
    // that name exists stem + "-2.pcap", stem + "-3.pcap" and so on. Never replaces a file.
    bool OpenNew(const std::string &folder, const std::string &stem);

    bool Recording() const { return m_fd >= 0; }
    // The file opened or tried last.
    const std::string &Path() const { return m_path; }
    const RecordingFailure &Failure() const { return m_failure; }

    // Takes one datagram, stamped with its time or else the time now, into memory; nothing when
    // not recording. The local address of a datagram that lacks one is the source address the
    // system would use towards its remote address, learned once per address.
    void Record(const WireDatagram &datagram) noexcept;
    // Writes every whole record taken so far. A failed write ends the recording and calls
    // OnFailure.
    void Flush() noexcept;

    // Called once, from Flush or Record, when writing the file fails after it was opened; the
    // recording has ended by then. It runs inside whatever called Flush (a box about to open, a
    // datagram's handling), so it should only arrange for the failure to be told.
    std::function<void(const RecordingFailure &failure)> OnFailure;

private:
    bool start(const std::string &path, int fd, int error);
    bool writePending(int &error);
    void cutBackToWholeRecords(std::size_t written);
    void end(RecordingFailure::Stage stage, const std::string &path, int error);
    void release();
    void failWriting(int error) noexcept;
    std::uint32_t sourceFor(std::uint32_t destination);

    int m_fd = -1;
    std::uint64_t m_fileSize = 0; // what the file holds
    std::string m_path;
    RecordingFailure m_failure;
    pcap *m_pcap = nullptr;
    pcap_dumper *m_dumper = nullptr;
    // libpcap writes the file here; Flush moves it to the file.
    std::vector<std::uint8_t> m_pending;
    // Where each whole record ends in m_pending, ascending.
    std::vector<std::size_t> m_recordEnds;
    QTimer m_timer;
    // The source address the system picks towards an address.
    std::unordered_map<std::uint32_t, std::uint32_t> m_sources;
    int m_routeProbe = -1;
};
