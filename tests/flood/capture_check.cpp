// Reads a recording to its end with libpcap, as Wireshark or tcpdump would, and checks every
// record: a whole IPv4/UDP packet with right lengths and checksums, between the given addresses,
// and no record earlier than the one before it, to the nanosecond.
//
//   capture_check FILE [--min-records N] [--address A.B.C.D]...
//
// Exit status 0: the file reads to its end, holds at least N records (default 1) and every one
// passes; 1: it does not; 2: a usage error.

#include "CaptureReadBack.h"
#include "Endpoint.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

// "192.0.2.2:8024 > 192.0.2.1:8024".
std::string Route(const readback::Packet &packet)
{
    return net::EndpointText({packet.source, packet.sourcePort}) + " > "
           + net::EndpointText({packet.destination, packet.destinationPort});
}

long long Seconds(const readback::Record &record)
{
    return static_cast<long long>(record.nanoseconds / 1000000000);
}

long long Nanoseconds(const readback::Record &record)
{
    return static_cast<long long>(record.nanoseconds % 1000000000);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [--min-records N] [--address A.B.C.D]...\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    std::size_t minimum = 1;
    std::set<std::uint32_t> addresses;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--min-records") == 0) {
            minimum = static_cast<std::size_t>(std::strtoull(argv[i + 1], nullptr, 10));
        } else if (std::strcmp(argv[i], "--address") == 0) {
            std::uint32_t address = 0;
            if (!net::ParseDottedAddress(argv[i + 1], address)) {
                std::fprintf(stderr, "not an address: %s\n", argv[i + 1]);
                return 2;
            }
            addresses.insert(address);
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }

    const readback::Capture capture = readback::Read(path);
    if (!capture.opened) {
        std::printf("FAILED: %s cannot be opened: %s\n", path.c_str(), capture.error.c_str());
        return 1;
    }
    std::printf("%s: %zu records\n", path.c_str(), capture.records.size());
    if (!capture.complete) {
        std::printf("FAILED: not read to its end after %zu records: %s\n", capture.records.size(),
                    capture.error.c_str());
        return 1;
    }
    if (capture.linkType != DLT_RAW) {
        std::printf("FAILED: link type %d, not raw IP\n", capture.linkType);
        return 1;
    }
    if (capture.records.size() < minimum) {
        std::printf("FAILED: fewer than %zu records\n", minimum);
        return 1;
    }
    for (std::size_t i = 0; i < capture.records.size(); ++i) {
        const readback::Packet packet = readback::ParsePacket(capture.records[i].bytes);
        if (!packet.fault.empty()) {
            std::printf("FAILED: record %zu: %s\n", i, packet.fault.c_str());
            return 1;
        }
        if (!addresses.empty()
            && (!addresses.count(packet.source) || !addresses.count(packet.destination))) {
            std::printf("FAILED: record %zu: between addresses not given\n", i);
            return 1;
        }
        // To the nanosecond, as the file holds them: records of one microsecond may still be out
        // of order.
        if (i > 0 && capture.records[i].nanoseconds < capture.records[i - 1].nanoseconds) {
            const readback::Packet before = readback::ParsePacket(capture.records[i - 1].bytes);
            std::printf("FAILED: record %zu (%s, %lld.%09lld) is earlier than the one before it "
                        "(%s, %lld.%09lld), by %lld ns\n",
                        i, Route(packet).c_str(), Seconds(capture.records[i]),
                        Nanoseconds(capture.records[i]), Route(before).c_str(),
                        Seconds(capture.records[i - 1]), Nanoseconds(capture.records[i - 1]),
                        static_cast<long long>(capture.records[i - 1].nanoseconds
                                               - capture.records[i].nanoseconds));
            return 1;
        }
    }
    std::printf("every record is a whole IPv4/UDP packet with right lengths and checksums\n");
    return 0;
}
