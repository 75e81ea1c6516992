// DecodeDatagram on any datagram of 0 to 64 bytes, any sender text and any selected type.
//
// Input: the selected type (one signed byte), the length of the sender's address (one byte, up to
// 31), the address, then the datagram (the next 64 bytes at most); what follows the datagram, if
// anything, is the garbage placed behind it in one of the three calls.

#include "Conventions.h"
#include "DecodeDatagram.h"
#include "FuzzInput.h"
#include "Protocol.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

static bool operator==(const DecodeStep &a, const DecodeStep &b)
{
    return a.kind == b.kind && a.text == b.text && a.bytes == b.bytes;
}

namespace {

bool StartsWith(const std::string &text, const char *prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

enum class Kind { Text, Event, Report, Acknowledgement, Command, Other };

// The kinds table, with every position beyond the received bytes read as zero.
Kind Classify(const std::vector<std::uint8_t> &datagram)
{
    const auto at
        = [&](std::size_t i) -> std::uint8_t { return i < datagram.size() ? datagram[i] : 0; };
    if ((at(0) == 7 || at(0) == 8) && IsMarker(at(at(0) + 1u)))
        return Kind::Text;
    if (!IsMarker(at(MarkerAt)))
        return Kind::Other;
    switch (at(1)) {
    case EventKind:
        return Kind::Event;
    case TerminalReportKind:
        return Kind::Report;
    case CommandAcknowledgementKind:
        return Kind::Acknowledgement;
    case CommandKind:
    case ParamCommandKind:
        return Kind::Command;
    default:
        return Kind::Other;
    }
}

std::vector<DecodeStep::Kind> ExpectedOrder(Kind kind, bool notice)
{
    using K = DecodeStep::Kind;
    std::vector<K> order;
    switch (kind) {
    case Kind::Text:
    case Kind::Event:
        order = {K::AddHexLine, K::SendReply, K::AddLine, K::SetTerminalNumber,
                 K::SetTerminalAddress};
        if (notice)
            order.push_back(K::ShowNotice);
        break;
    case Kind::Report:
        order = {K::AddHexLine, K::SendReply, K::SetTerminalNumber, K::SetTerminalAddress};
        if (notice)
            order.push_back(K::ShowNotice);
        order.push_back(K::AddLine);
        break;
    case Kind::Acknowledgement:
    case Kind::Other:
        order = {K::AddHexLine, K::AddLine};
        break;
    case Kind::Command:
        order = {K::AddHexLine, K::SendReply, K::AddLine};
        break;
    }
    return order;
}

const DecodeStep *Find(const std::vector<DecodeStep> &steps, DecodeStep::Kind kind)
{
    for (const DecodeStep &step : steps)
        if (step.kind == kind)
            return &step;
    return nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const int selectedType = static_cast<std::int8_t>(input.Byte());
    const std::string fromIP = input.Text(input.Byte() % 32);
    const std::vector<std::uint8_t> datagram = input.Bytes(MaxDatagramSize);
    const std::vector<std::uint8_t> tail = input.Rest();
    const int count = static_cast<int>(datagram.size());

    // Exactly the received bytes, on the heap so that a read past them is caught.
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[datagram.size()]);
    std::copy(datagram.begin(), datagram.end(), exact.get());
    const std::vector<DecodeStep> steps = DecodeDatagram(exact.get(), count, fromIP, selectedType);

    // The same bytes followed by zeros, and followed by garbage full of markers and kinds.
    std::uint8_t zeros[DatagramBufferSize] = {};
    std::uint8_t garbage[DatagramBufferSize];
    for (std::size_t i = 0; i < sizeof garbage; ++i)
        garbage[i] = "XY\x01\x02\x03\x04\x07\x08 "[i % 9];
    std::copy(tail.begin(),
              tail.begin()
                  + static_cast<std::ptrdiff_t>(
                      std::min<std::size_t>(tail.size(), sizeof garbage - datagram.size())),
              garbage + datagram.size());
    std::copy(datagram.begin(), datagram.end(), zeros);
    std::copy(datagram.begin(), datagram.end(), garbage);
    FUZZ_CHECK(DecodeDatagram(zeros, count, fromIP, selectedType) == steps);
    FUZZ_CHECK(DecodeDatagram(garbage, count, fromIP, selectedType) == steps);

    // The dump line comes first: two upper-case digits and a blank per received byte.
    FUZZ_CHECK(!steps.empty() && steps[0].kind == DecodeStep::AddHexLine);
    const std::string &hex = steps[0].text;
    FUZZ_CHECK(hex.size() == datagram.size() * 3);
    for (std::size_t i = 0; i < datagram.size(); ++i) {
        FUZZ_CHECK(hex[3 * i] == HexDigits[datagram[i] >> 4]);
        FUZZ_CHECK(hex[3 * i + 1] == HexDigits[datagram[i] & 0x0F]);
        FUZZ_CHECK(hex[3 * i + 2] == ' ');
    }

    const Kind kind = Classify(datagram);
    const std::uint8_t marker = kind == Kind::Text ? datagram[datagram[0] + 1u]
                                : count > MarkerAt ? datagram[MarkerAt]
                                                   : 0;
    const bool notice = (kind == Kind::Text || kind == Kind::Event || kind == Kind::Report)
                        && ((marker == EthernetMarker && selectedType == 0)
                            || (marker == GprsMarker && selectedType == 1));
    std::vector<DecodeStep::Kind> order;
    for (const DecodeStep &step : steps)
        order.push_back(step.kind);
    FUZZ_CHECK(order == ExpectedOrder(kind, notice));

    // The reply is the datagram itself, with only the kind byte changed.
    if (const DecodeStep *reply = Find(steps, DecodeStep::SendReply)) {
        FUZZ_CHECK(reply->bytes.size() == datagram.size());
        for (std::size_t i = 0; i < datagram.size(); ++i)
            FUZZ_CHECK(i == 1 || reply->bytes[i] == datagram[i]);
        const std::uint8_t expectedKind = kind == Kind::Text ? datagram[1] : datagram[1] * 16;
        FUZZ_CHECK(reply->bytes[1] == expectedKind);
        FUZZ_CHECK(kind == Kind::Text || expectedKind == 0x10 || expectedKind == 0x20
                   || expectedKind == 0x30 || expectedKind == 0x40);
    }

    if (const DecodeStep *shown = Find(steps, DecodeStep::ShowNotice))
        FUZZ_CHECK(shown->text == (selectedType == 0 ? "Ethernet w vGPRS" : "vGPRS w Ethernet"));
    if (const DecodeStep *address = Find(steps, DecodeStep::SetTerminalAddress))
        FUZZ_CHECK(address->text == fromIP);

    const std::string &line = Find(steps, DecodeStep::AddLine)->text;
    switch (kind) {
    case Kind::Text: {
        // The text up to its first zero, a blank and the object number.
        const std::size_t n = datagram[0];
        const auto begin = datagram.begin() + 1;
        const auto end = std::find(begin, datagram.begin() + static_cast<std::ptrdiff_t>(n - 2), 0);
        const std::string number = Find(steps, DecodeStep::SetTerminalNumber)->text;
        FUZZ_CHECK(line == std::string(begin, end) + ' ' + number);
        break;
    }
    case Kind::Event:
        FUZZ_CHECK(StartsWith(line, "Obiekt: "));
        break;
    case Kind::Report:
    case Kind::Acknowledgement:
        FUZZ_CHECK(StartsWith(line, "Pomiary z obiektu: ")
                   || StartsWith(line, "Potwierdzenie rozkazu - Obiekt: "));
        break;
    case Kind::Command:
        FUZZ_CHECK(StartsWith(line, datagram[1] == 2 ? "Rozkaz - Typ: 2 " : "Rozkaz - Typ: 3 "));
        break;
    case Kind::Other: {
        const auto end = datagram.begin() + std::min<std::ptrdiff_t>(count, 5);
        FUZZ_CHECK(line
                   == "Komunikat: "
                          + std::string(datagram.begin(), std::find(datagram.begin(), end, 0)));
        break;
    }
    }
    // Decoded lines carry only what the datagram holds: no line is longer than the longest
    // measurement line.
    FUZZ_CHECK(line.size() <= 96);

    if (const DecodeStep *number = Find(steps, DecodeStep::SetTerminalNumber)) {
        const long value = std::strtol(number->text.c_str(), nullptr, 10);
        FUZZ_CHECK(value >= -32768 && value <= 32767);
        FUZZ_CHECK(number->text == std::to_string(value));
    }
    return 0;
}
