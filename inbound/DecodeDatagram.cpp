#include "DecodeDatagram.h"

#include "Codec.h"
#include "Conventions.h"
#include "Protocol.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

namespace {

// The items of the terminal-type group.
constexpr int SelectedGprs = 0;
constexpr int SelectedEthernet = 1;

// Four packed digits from the high nibble of at[0]. A nibble above ten makes Bcd4ToInt give the
// two bytes as one big-endian number, which the terminal number field treats as signed 16 bits.
std::int32_t ObjectValue(const std::uint8_t *at)
{
    std::int32_t value = Bcd4ToInt(at, 1, nullptr);
    if (value >= 0x8000)
        value -= 0x10000;
    return value;
}

// The received bytes in an area of their own, a zero byte after them and beyond: fixed positions
// beyond the received bytes read as zero, so a datagram too short for a kind fails that kind's
// test and only received bytes are ever decoded.
struct Area
{
    Area(const std::uint8_t *bytes, int received)
        : count(std::clamp(received, 0, MaxDatagramSize))
    {
        std::copy(bytes, bytes + count, at);
    }
    int count;
    std::uint8_t at[DatagramBufferSize] = {};
};

DatagramKind KindOfArea(const std::uint8_t *area)
{
    const std::uint8_t kind = area[1];
    const bool framed = IsMarker(area[MarkerAt]);
    if ((area[0] == 7 || area[0] == 8) && IsMarker(area[area[0] + 1]))
        return DatagramKind::TextReport;
    if (kind == EventKind && framed)
        return DatagramKind::EventReport;
    if (kind == TerminalReportKind && framed)
        return DatagramKind::TerminalReport;
    if (kind == CommandAcknowledgementKind && framed)
        return DatagramKind::CommandAcknowledgement;
    if ((kind == CommandKind || kind == ParamCommandKind) && framed)
        return DatagramKind::Command;
    return DatagramKind::Other;
}

// The fields below are NibblesToInt's readings of fixed nibbles, taken straight from the bits.

// Two nibbles from the high nibble of at[0]: the byte.
std::int32_t ByteField(const std::uint8_t *at)
{
    return at[0];
}

// Three nibbles from the high nibble of at[0].
std::int32_t HighTriple(const std::uint8_t *at)
{
    return at[0] << 4 | at[1] >> 4;
}

// Three nibbles from the low nibble of at[0].
std::int32_t LowTriple(const std::uint8_t *at)
{
    return (at[0] & 0x0F) << 8 | at[1];
}

// A decoded line written into a buffer of its own and handed over in one piece: appending each
// part to the step's text, each number made a string of its own first, cost half the decoding.
// The longest line, a parameter command's with an object of six characters, has 62.
class LineText
{
public:
    LineText &Text(const char *text)
    {
        while (*text != 0)
            *m_end++ = *text++;
        return *this;
    }
    // digits hexadecimal digits of value, as IntToHex writes them.
    LineText &Hex(std::uint32_t value, int digits)
    {
        IntToHexText(value, m_end, digits);
        m_end += digits;
        return *this;
    }
    LineText &Chars(const std::string_view &chars)
    {
        m_end = std::copy(chars.begin(), chars.end(), m_end);
        return *this;
    }
    void Into(std::string &line) const
    {
        line.assign(m_text, static_cast<std::size_t>(m_end - m_text));
    }

private:
    char m_text[96];
    char *m_end = m_text;
};

// The object number as IntToStr writes it, kept in place.
class ObjectText
{
public:
    explicit ObjectText(const std::uint8_t *at)
        : m_begin(IntToChars(ObjectValue(at), m_digits + sizeof m_digits))
    { }
    std::string_view View() const
    {
        return {m_begin, static_cast<std::size_t>(m_digits + sizeof m_digits - m_begin)};
    }

private:
    char m_digits[12];
    char *m_begin;
};

// The steps of one datagram, written over those of the list it is given, whose text and bytes keep
// their room: a list used for datagram after datagram allocates nothing once it has held the
// longest of each step.
class StepList
{
public:
    explicit StepList(std::vector<DecodeStep> &steps)
        : m_steps(steps)
    {
        m_steps.reserve(6);
    }

    // The next step, of kind, with no text and no bytes.
    DecodeStep &Next(DecodeStep::Kind kind)
    {
        if (m_used == m_steps.size())
            m_steps.push_back({kind, {}, {}});
        DecodeStep &step = m_steps[m_used++];
        step.kind = kind;
        step.text.clear();
        step.bytes.clear();
        return step;
    }

    // The text of the next step, of kind, to be written.
    std::string &Text(DecodeStep::Kind kind) { return Next(kind).text; }

    void Add(DecodeStep::Kind kind, const std::string &text) { Text(kind) = text; }
    void Add(DecodeStep::Kind kind, const char *text) { Text(kind) = text; }
    void Add(DecodeStep::Kind kind, std::string_view text)
    {
        Text(kind).assign(text.data(), text.size());
    }

    // The reply is the whole datagram as received, bytes after the fields included, with only the
    // kind byte replaced when newKind is not negative.
    void Reply(const std::uint8_t *bytes, int count, int newKind)
    {
        std::vector<std::uint8_t> &reply = Next(DecodeStep::SendReply).bytes;
        reply.assign(bytes, bytes + count);
        if (newKind >= 0)
            reply[1] = static_cast<std::uint8_t>(newKind);
    }

    // The sender becomes the operator's target; a marker of the other terminal type than the
    // selected one is pointed out.
    void Terminal(std::string_view objectNumber, const std::string &fromIP, std::uint8_t marker,
                  int selectedType)
    {
        Add(DecodeStep::SetTerminalNumber, objectNumber);
        Add(DecodeStep::SetTerminalAddress, fromIP);
        if (marker == EthernetMarker && selectedType == SelectedGprs)
            Add(DecodeStep::ShowNotice, "Ethernet w vGPRS");
        else if (marker == GprsMarker && selectedType == SelectedEthernet)
            Add(DecodeStep::ShowNotice, "vGPRS w Ethernet");
    }

    // The steps of an earlier datagram beyond this one's go.
    void Finish()
    {
        m_steps.erase(m_steps.begin() + static_cast<std::ptrdiff_t>(m_used), m_steps.end());
    }

private:
    std::vector<DecodeStep> &m_steps;
    std::size_t m_used = 0;
};

void TextReport(StepList &steps, const std::uint8_t *area, int count, const std::string &fromIP,
                int selectedType)
{
    const int n = area[0];
    steps.Reply(area, count, -1);

    // A zero byte ends the text early; the line still carries the blank and the number.
    const auto *textBegin = area + 1;
    const auto *textEnd = std::find(textBegin, area + n - 2, 0);
    const ObjectText object(area + n - 1);
    const std::string_view objectNumber = object.View();
    std::string &line = steps.Text(DecodeStep::AddLine);
    line.reserve(static_cast<std::size_t>(textEnd - textBegin) + 1 + objectNumber.size());
    line.append(textBegin, textEnd);
    line += ' ';
    line.append(objectNumber.data(), objectNumber.size());

    steps.Terminal(objectNumber, fromIP, area[n + 1], selectedType);
}

void EventReport(StepList &steps, const std::uint8_t *area, int count, const std::string &fromIP,
                 int selectedType)
{
    steps.Reply(area, count, EventKind * 16);

    const ObjectText object(area + 3);
    LineText()
        .Text("Obiekt: ")
        .Chars(object.View())
        .Text("   Podsystem: ")
        .Hex(static_cast<std::uint32_t>(ByteField(area + 5)), 2)
        .Text("   Zdarzenie: ")
        .Hex(static_cast<std::uint32_t>(HighTriple(area + 6)), 3)
        .Text("   Sektor: ")
        .Hex(static_cast<std::uint32_t>(LowTriple(area + 7)), 3)
        .Into(steps.Text(DecodeStep::AddLine));

    steps.Terminal(object.View(), fromIP, area[MarkerAt], selectedType);
}

// Terminal reports (kind 0x04) and acknowledgements of our commands (kind 0x20) share one line:
// the measurements for selector 0 (L0-L3) and 1 (L4-L7), a command confirmation otherwise.
void ReportOrAcknowledgement(StepList &steps, const std::uint8_t *area, int count,
                             const std::string &fromIP, int selectedType)
{
    const bool isReport = area[1] == TerminalReportKind;
    const ObjectText object(area + 3);
    const std::int32_t code = ByteField(area + 5);

    if (isReport) {
        steps.Reply(area, count, TerminalReportKind * 16);
        steps.Terminal(object.View(), fromIP, area[MarkerAt], selectedType);
    }

    // An acknowledgement answers a command frame, whose measurement commands are 0xA0 and 0xA1.
    const std::int32_t selector = isReport ? code : code - 0xA0;
    LineText line;
    if (selector == 0 || selector == 1) {
        const char *const labels[2][4]
            = {{"  L0: ", "  L1: ", "  L2: ", "  L3: "}, {"  L4: ", "  L5: ", "  L6: ", "  L7: "}};
        const std::int32_t values[4] = {HighTriple(area + 6), LowTriple(area + 7),
                                        HighTriple(area + 9), LowTriple(area + 10)};
        line.Text("Pomiary z obiektu: ").Chars(object.View());
        for (int i = 0; i < 4; ++i)
            line.Text(labels[selector][i]).Hex(static_cast<std::uint32_t>(values[i]), 3);
    } else {
        line.Text("Potwierdzenie rozkazu - Obiekt: ")
            .Chars(object.View())
            .Text("   Rozkaz: ")
            .Hex(static_cast<std::uint32_t>(code), 2);
    }
    line.Into(steps.Text(DecodeStep::AddLine));
}

void Command(StepList &steps, const std::uint8_t *area, int count)
{
    const int kind = area[1];
    steps.Reply(area, count, kind * 16);

    const ObjectText object(area + 3);
    LineText line;
    line.Text("Rozkaz - Typ: ")
        .Chars(IntToStr(kind))
        .Text("  Obiekt: ")
        .Chars(object.View())
        .Text("  Nr: ")
        .Hex(static_cast<std::uint32_t>(ByteField(area + 5)), 2);
    if (kind == ParamCommandKind) {
        line.Text("  Param: ");
        for (int i = 6; i <= 12; ++i)
            line.Hex(area[i], 2);
    }
    line.Into(steps.Text(DecodeStep::AddLine));
}

void Other(StepList &steps, const std::uint8_t *area)
{
    std::string &line = steps.Text(DecodeStep::AddLine);
    line = "Komunikat: ";
    line.append(area, std::find(area, area + 5, 0));
}

} // namespace

std::vector<DecodeStep> DecodeDatagram(const std::uint8_t *bytes, int count,
                                       const std::string &fromIP, int selectedType)
{
    std::vector<DecodeStep> steps;
    DecodeDatagram(bytes, count, fromIP, selectedType, steps);
    return steps;
}

void DecodeDatagram(const std::uint8_t *bytes, int count, const std::string &fromIP,
                    int selectedType, std::vector<DecodeStep> &into)
{
    const Area area(bytes, count);
    const std::uint8_t *const at = area.at;
    count = area.count;

    StepList steps(into);
    HexLine(at, static_cast<std::size_t>(count), steps.Text(DecodeStep::AddHexLine));

    switch (KindOfArea(at)) {
    case DatagramKind::TextReport:
        TextReport(steps, at, count, fromIP, selectedType);
        break;
    case DatagramKind::EventReport:
        EventReport(steps, at, count, fromIP, selectedType);
        break;
    case DatagramKind::TerminalReport:
    case DatagramKind::CommandAcknowledgement:
        ReportOrAcknowledgement(steps, at, count, fromIP, selectedType);
        break;
    case DatagramKind::Command:
        Command(steps, at, count);
        break;
    case DatagramKind::Other:
        Other(steps, at);
        break;
    }
    steps.Finish();
}

DatagramKind KindOf(const std::uint8_t *bytes, int count)
{
    return KindOfArea(Area(bytes, count).at);
}

std::optional<std::int32_t> ObjectNumberOf(const std::uint8_t *bytes, int count)
{
    const Area area(bytes, count);
    switch (KindOfArea(area.at)) {
    case DatagramKind::TextReport:
        return ObjectValue(area.at + area.at[0] - 1);
    case DatagramKind::Other:
        return std::nullopt;
    default:
        return ObjectValue(area.at + 3);
    }
}
