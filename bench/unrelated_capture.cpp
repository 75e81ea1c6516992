// Writes a capture of traffic that is none of Ulmido's, as a Wireshark user on the same machine
// opens every day: DNS queries and responses, mDNS, NTP, SSDP and syslog, and datagrams between
// ports no dissector knows (which the heuristic dissectors look at), on an Ethernet link as
// tcpdump takes it. bench/dissector.sh times tshark over it with and without Ulmido's dissector.
//
//   unrelated_capture FILE [COUNT]     COUNT packets (default 100000)

#include "WirePacket.h"

#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t Client = 0xC0A80A0A; // 192.168.10.10
constexpr std::uint32_t Server = 0xC0A80A01; // 192.168.10.1
constexpr std::uint32_t MulticastDns = 0xE00000FB; // 224.0.0.251
constexpr std::uint32_t Ssdp = 0xEFFFFFFA; // 239.255.255.250

// A DNS message of one question for NAME (labels "www", "example", "com"), type A; a response
// carries one answer.
Bytes Dns(std::uint16_t id, bool response, const std::vector<std::string> &labels)
{
    Bytes m = {static_cast<std::uint8_t>(id >> 8),
               static_cast<std::uint8_t>(id),
               static_cast<std::uint8_t>(response ? 0x81 : 0x01),
               static_cast<std::uint8_t>(response ? 0x80 : 0x00),
               0,
               1,
               0,
               static_cast<std::uint8_t>(response ? 1 : 0),
               0,
               0,
               0,
               0};
    for (const std::string &label : labels) {
        m.push_back(static_cast<std::uint8_t>(label.size()));
        m.insert(m.end(), label.begin(), label.end());
    }
    m.insert(m.end(), {0, 0, 1, 0, 1});
    if (response)
        m.insert(m.end(), {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0x0E, 0x10, 0, 4, 192, 0, 2,
                           static_cast<std::uint8_t>(id)});
    return m;
}

Bytes Text(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

// An Ethernet frame around the IPv4/UDP packet.
Bytes Frame(std::uint32_t from, std::uint16_t sourcePort, std::uint32_t to,
            std::uint16_t destinationPort, const Bytes &payload)
{
    Bytes frame = {0x02, 0, 0, 0, 0, 1, 0x02, 0, 0, 0, 0, 2, 0x08, 0x00};
    const std::size_t header = frame.size();
    frame.resize(header + IPv4UdpHeaderSize + payload.size());
    BuildIPv4Udp({from, sourcePort, to, destinationPort}, payload.data(), payload.size(),
                 frame.data() + header);
    return frame;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: unrelated_capture FILE [COUNT]\n");
        return 2;
    }
    const long count = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 100000;
    pcap_t *dead = pcap_open_dead(DLT_EN10MB, 262144);
    pcap_dumper_t *dumper = dead ? pcap_dump_open(dead, argv[1]) : nullptr;
    if (!dumper) {
        std::fprintf(stderr, "unrelated_capture: %s: %s\n", argv[1],
                     dead ? pcap_geterr(dead) : "pcap_open_dead failed");
        return 2;
    }
    const std::vector<std::string> names[]
        = {{"www", "example", "com"}, {"mail", "example", "org"}, {"ntp", "example", "net"}};
    for (long i = 0; i < count; ++i) {
        const auto id = static_cast<std::uint16_t>(i);
        const auto port = static_cast<std::uint16_t>(32768 + i % 28000);
        const std::vector<std::string> &name = names[i % 3];
        Bytes frame;
        switch (i % 10) {
        case 0:
        case 1:
        case 2:
            frame = Frame(Client, port, Server, 53, Dns(id, false, name));
            break;
        case 3:
        case 4:
        case 5:
            frame = Frame(Server, 53, Client, port, Dns(id, true, name));
            break;
        case 6:
            frame = Frame(Client, 5353, MulticastDns, 5353, Dns(0, false, {"printer", "local"}));
            break;
        case 7: {
            Bytes ntp(48, 0);
            ntp[0] = 0x23; // version 4, client
            frame = Frame(Client, 123, Server, 123, ntp);
            break;
        }
        case 8:
            frame = Frame(Client, port, Ssdp, 1900,
                          Text("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                               "MAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\n\r\n"));
            break;
        default:
            // Between two ports no dissector is registered for: the heuristics get them.
            frame = Frame(Client, port, Server, static_cast<std::uint16_t>(port + 1),
                          Text("status " + std::to_string(i)));
            break;
        }
        pcap_pkthdr header {};
        header.ts.tv_sec = 1700000000 + i / 1000;
        header.ts.tv_usec = static_cast<suseconds_t>(i % 1000 * 1000);
        header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
        pcap_dump(reinterpret_cast<u_char *>(dumper), &header, frame.data());
    }
    const bool written = pcap_dump_flush(dumper) == 0;
    pcap_dump_close(dumper);
    pcap_close(dead);
    if (!written) {
        std::fprintf(stderr, "unrelated_capture: cannot write %s\n", argv[1]);
        return 2;
    }
    return 0;
}
