// A capture as ulmido-terminal decode prints it: each datagram with its pane lines, then what
// pairing found.
#pragma once

#include "CaptureFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace capture {

// "port unreachable", "host unreachable", ... for destination unreachable; a description of the
// type and code otherwise.
std::string IcmpErrorText(const IcmpError &error);

// A delay: "1.500 ms" for a whole number of microseconds, "1.500250 ms" otherwise.
std::string Milliseconds(std::int64_t nanoseconds);

// The printout: per datagram its time, source, destination, length and direction, the two pane
// lines, then what pairing found; selectedType is used for decoding (0 GPRS, 1 Ethernet).
std::string FormatCapture(const std::vector<CapturedDatagram> &datagrams, int selectedType);

} // namespace capture
