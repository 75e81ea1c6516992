/*
 * Checks how the order command's two typed fields become a terminal number and an order code.
 * ReadOrderFields takes the number text and the entry text, fills an OrderFields with terminal and
 * code only when it returns Taken, and otherwise writes a rule message naming the limit that was
 * broken. The number is checked before the entry, so a case where both are wrong reports the
 * number.
 */
#include "OrderFields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cli::OrderFieldsRead;

// order sends only what is written as the frame carries it: a terminal number of four decimal
// digits and a code of two hex digits, of either case.
TEST(OrderFields, WhatTheFrameCarriesAsWritten)
{
    struct Case
    {
        const char *name;
        std::string number;
        std::string entry;
        OrderFieldsRead read;
        std::int32_t terminal;
        std::int32_t code;
    };
    // Numbers accept a leading blank and a $ prefix for hex ($10 gives 16); anything above 9999,
    // negative, non-numeric or empty is refused. The entry must start with exactly two hex digits,
    // optionally followed by a blank or tab and a description.
    const std::vector<Case> cases = {
        {"two digits", "7", "41", OrderFieldsRead::Taken, 7, 0x41},
        {"the highest number", "9999", "FF", OrderFieldsRead::Taken, 9999, 0xFF},
        {"number 0", "0", "00", OrderFieldsRead::Taken, 0, 0x00},
        {"lower case is the same code", "1234", "a0", OrderFieldsRead::Taken, 1234, 0xA0},
        {"code and description", "1", "05 Odczyt stanu wej\x9C\xE6", OrderFieldsRead::Taken, 1, 5},
        {"code and a tab", "1", "a1\tZegar", OrderFieldsRead::Taken, 1, 0xA1},
        {"number in hexadecimal", "$10", "41", OrderFieldsRead::Taken, 16, 0x41},
        {"number after a blank", " 42", "41", OrderFieldsRead::Taken, 42, 0x41},
        {"number above 9999", "10000", "41", OrderFieldsRead::NumberRefused, 0, 0},
        {"number far above", "99999", "41", OrderFieldsRead::NumberRefused, 0, 0},
        {"number -1", "-1", "41", OrderFieldsRead::NumberRefused, 0, 0},
        {"negative number", "-5", "41", OrderFieldsRead::NumberRefused, 0, 0},
        {"no integer", "Brak", "41", OrderFieldsRead::NumberRefused, 0, 0},
        {"empty number", "", "41", OrderFieldsRead::NumberRefused, 0, 0},
        {"one digit", "7", "5", OrderFieldsRead::EntryRefused, 0, 0},
        {"three digits", "7", "123", OrderFieldsRead::EntryRefused, 0, 0},
        {"one digit and text", "7", "5 Odczyt", OrderFieldsRead::EntryRefused, 0, 0},
        {"no digit", "7", "0/", OrderFieldsRead::EntryRefused, 0, 0},
        {"empty entry", "7", "", OrderFieldsRead::EntryRefused, 0, 0},
        {"the number is told first", "99999", "5", OrderFieldsRead::NumberRefused, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cli::OrderFields fields;
        std::string rule;
        ASSERT_EQ(cli::ReadOrderFields(c.number, c.entry, fields, rule), c.read);
        if (c.read != OrderFieldsRead::Taken) {
            // The message must name the range or the digit rule that was broken.
            EXPECT_NE(rule.find(c.read == OrderFieldsRead::NumberRefused ? "0 to 9999"
                                                                         : "two hex digits"),
                      std::string::npos)
                << rule;
            continue;
        }
        EXPECT_EQ(fields.terminal, c.terminal);
        EXPECT_EQ(fields.code, c.code);
    }
}

} // namespace
