#include "OrderFrame.h"

#include "Codec.h"
#include "Conventions.h"

std::int32_t ParseOrderCode(const std::string &entry)
{
    if (entry.empty())
        return -1;
    // The entry's end reads as the value 0, so a one-character entry gives that digit times 16.
    const char digits[2] = {entry[0], entry.size() > 1 ? entry[1] : '\0'};
    return HexTextToInt(digits, 2);
}

OrderFrame BuildOrderFrame(std::int32_t terminalNumber, std::int32_t commandCode,
                           std::uint8_t counter, TerminalType type, const LocalDateTime &now)
{
    OrderFrame frame {};
    frame[0] = FrameStart;
    frame[1] = CommandKind;
    frame[2] = counter;

    PackOrderParams(terminalNumber, commandCode);
    frame[3] = OrderData[0];
    frame[4] = OrderData[1];
    frame[5] = OrderData[2];

    // Only the clock-setting commands carry the date and time; the comparison is on the whole
    // code, so a code such as 0x2A0 goes out as A0 without them.
    if (commandCode == 0xA0 || commandCode == 0xA1) {
        IntToBcd(&frame[6], now.year, 1000, 1);
        IntToBcd(&frame[8], now.month, 10, 1);
        IntToBcd(&frame[9], now.day, 10, 1);
        IntToBcd(&frame[10], now.hour, 10, 1);
        IntToBcd(&frame[11], now.minute, 10, 1);
        IntToBcd(&frame[12], now.second, 10, 1);
    }

    frame[MarkerAt] = MarkerOf(type);
    return frame;
}

std::optional<OrderFrame> OrderFrameFromFields(const std::string &terminalNumberText,
                                               const std::optional<std::string> &selectedEntry,
                                               std::uint8_t counter, TerminalType type,
                                               const LocalDateTime &now)
{
    // -1 is both the conversion's "no number" and a number the operator may type: either way
    // there is no terminal to command.
    const std::int32_t terminalNumber = StrToIntDef(terminalNumberText, -1);
    if (terminalNumber == -1 || !selectedEntry)
        return std::nullopt;
    const std::int32_t code = ParseOrderCode(*selectedEntry);
    if (code == -1)
        return std::nullopt;
    return BuildOrderFrame(terminalNumber, code, counter, type, now);
}
