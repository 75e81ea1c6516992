// The recording of every datagram that passes the channels, for Wireshark, tcpdump and
// "ulmido-terminal decode": a pcap file written through libpcap, one raw IPv4 packet a datagram
// (LINKTYPE_RAW), with the time, addresses and ports it had on the wire.
//
// Recording never holds up the window or the answers: a datagram becomes its record in memory
// as it passes, and the file is written as soon as WriteAtOnce bytes wait, at least every 100 ms,
// whenever Flush is called (the window does before it opens a box) and when the recorder is
// destroyed. Only whole records are handed to the system, each write by a child process that
// shares the recorder's memory (a kill of the program cannot stop a write half-way, which would
// cut the record that crosses into the next page of the file), so a killed program leaves a file
// that reads to its end and lacks at most its last 100 ms. A file that cannot be opened or
// written ends the recording: Failure() says why, OnFailure tells a failed write once, and the
// recorder then takes nothing more. It lives on the thread of the channels' event loop, which
// alone calls it.
#pragma once

#include "TNMUDP.h"

#include <QTimer>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
    // As much as waits before it is written at once: 128 KB, about 2,200 records. Each write
    // costs a system call and a writer child, dear on a virtual machine (some 50 us for the
    // child); this one takes about 0.1 ms, short enough not to hold an answer up for long.
    static constexpr std::size_t WriteAtOnce = std::size_t(128) << 10;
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
    std::size_t writeUnkillable(const std::uint8_t *bytes, std::size_t size, int &error);
    void cutBackToWholeRecords(std::size_t written);
    void end(RecordingFailure::Stage stage, const std::string &path, int error);
    void release();
    void failWriting(int error) noexcept;
    std::uint32_t sourceFor(std::uint32_t destination);

    // The writer child's stack: it runs only while this thread waits for it.
    static constexpr std::size_t WriterStackSize = std::size_t(256) << 10;
    std::unique_ptr<std::uint8_t[]> m_writerStack;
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
