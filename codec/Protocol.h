// The fixed facts of the terminal protocol, defined once for the program, the simulator, the
// benchmarks and the tests.
//
// A frame is 14 bytes: byte 0 holds 0x0C, byte 1 the kind, byte 2 a counter, bytes 3-4 the
// object number as four packed decimal digits, byte 5 a code, bytes 6-12 data, and byte 13 the
// marker of the terminal type. A text report is shorter and carries its marker after its text.
#pragma once

#include <cstdint>

enum class TerminalType { GPRS, Ethernet };

// The marker byte of each terminal type.
constexpr std::uint8_t GprsMarker = 'X';
constexpr std::uint8_t EthernetMarker = 'Y';

constexpr std::uint8_t MarkerOf(TerminalType type)
{
    return type == TerminalType::GPRS ? GprsMarker : EthernetMarker;
}

constexpr bool IsMarker(std::uint8_t byte)
{
    return byte == GprsMarker || byte == EthernetMarker;
}

// The UDP port of each terminal type: where the program's channel for it listens, and where it
// sends unless the operator names another port.
constexpr int GprsPort = 1024;
constexpr int EthernetPort = 8024;

constexpr int PortOf(TerminalType type)
{
    return type == TerminalType::GPRS ? GprsPort : EthernetPort;
}

constexpr int FrameSize = 14;
constexpr int MarkerAt = 13;
// Byte 0 of a frame, n: the marker stands at n + 1, as it does in a text report.
constexpr std::uint8_t FrameStart = MarkerAt - 1;

// The kinds of byte 1. A reply carries the kind times 16.
constexpr std::uint8_t EventKind = 0x01;
constexpr std::uint8_t CommandKind = 0x02;
constexpr std::uint8_t ParamCommandKind = 0x03;
constexpr std::uint8_t TerminalReportKind = 0x04;
constexpr std::uint8_t CommandAcknowledgementKind = 0x20;

// The program sends at most MaxDatagramSize bytes and reads only datagrams of at most that many:
// one of MaxDatagramSize + 1 bytes or more is dropped on arrival, neither shown nor answered.
constexpr int MaxDatagramSize = 64;
// Every send and every receive of the program passes a buffer of DatagramBufferSize bytes with
// DatagramBufferBound, its highest index, and a length.
constexpr int DatagramBufferSize = MaxDatagramSize + 2;
constexpr int DatagramBufferBound = DatagramBufferSize - 1;
