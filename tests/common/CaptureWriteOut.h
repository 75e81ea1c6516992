// Capture files written the way tcpdump and Wireshark write them: through libpcap, one record a
// frame, each with its own time. For captures the tests make themselves, of any link type.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <string>
#include <vector>

namespace writeout {

struct Frame
{
    std::int64_t microseconds = 0; // since 1970
    std::vector<std::uint8_t> bytes; // from the link-layer header on
    std::int64_t nanoseconds = 0; // since 1970; the time of a file written in nanoseconds
};

// A file's times, as tcpdump writes them by default or with --time-stamp-precision=nano.
enum class Precision { Micro, Nano };

// Writes the frames in order to a pcap file of the link type (a DLT_ value); false with the
// reason in error. The snapshot length is tcpdump's, 262144 bytes.
inline bool Write(const std::string &path, int linkType, const std::vector<Frame> &frames,
                  std::string &error, Precision precision = Precision::Micro)
{
    const bool nano = precision == Precision::Nano;
    pcap_t *dead = pcap_open_dead_with_tstamp_precision(
        linkType, 262144, nano ? PCAP_TSTAMP_PRECISION_NANO : PCAP_TSTAMP_PRECISION_MICRO);
    if (dead == nullptr) {
        error = "pcap_open_dead failed";
        return false;
    }
    pcap_dumper_t *dumper = pcap_dump_open(dead, path.c_str());
    if (dumper == nullptr) {
        error = pcap_geterr(dead);
        pcap_close(dead);
        return false;
    }
    for (const Frame &frame : frames) {
        pcap_pkthdr header {};
        // A file of nanoseconds keeps them in the field of microseconds.
        const std::int64_t time = nano ? frame.nanoseconds : frame.microseconds;
        const std::int64_t perSecond = nano ? 1000000000 : 1000000;
        header.ts.tv_sec = static_cast<time_t>(time / perSecond);
        header.ts.tv_usec = static_cast<suseconds_t>(time % perSecond);
        header.caplen = header.len = static_cast<bpf_u_int32>(frame.bytes.size());
        pcap_dump(reinterpret_cast<u_char *>(dumper), &header, frame.bytes.data());
    }
    const bool written = pcap_dump_flush(dumper) == 0;
    pcap_dump_close(dumper);
    pcap_close(dead);
    if (!written)
        error = "cannot write " + path;
    return written;
}

} // namespace writeout
