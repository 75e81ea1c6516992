-- Wireshark and tshark dissector for the terminal protocol that Ulmido speaks with the terminals
-- of the alarm-monitoring system: UDP on ports 1024 (GPRS terminal) and 8024 (Ethernet terminal).
--
-- Loading it: the Debian package installs it into Wireshark's global Lua plugin folder
-- (/usr/lib/x86_64-linux-gnu/wireshark/plugins on Debian 12; `tshark -G folders` tells). Without
-- the package, copy it into the personal one (~/.local/lib/wireshark/plugins), or name it for one
-- run: tshark -X lua_script:wireshark/ulmido.lua -r FILE. The ports are the preference
-- "ulmido.ports" (Edit > Preferences > Protocols > ULMIDO, or -o ulmido.ports:1024,8024,9000).
--
-- What it claims. A datagram on one of the ports is Ulmido's when it is a frame or a text report
-- (the kind tests below), whatever its other port; any other datagram of at most 64 bytes is
-- Ulmido's ("Komunikat: ") unless its other port belongs to another of Wireshark's dissectors (a
-- DNS or mDNS packet from port 1024), and one of 65 bytes or more that is no frame is not. What is
-- not Ulmido's is handed back, so that Wireshark's own dissectors take it. On any other port the
-- heuristic dissector "ulmido_udp" (on by default; Analyze > Enabled Protocols) takes only what
-- cannot be anything else: exactly 14 bytes, byte 0 0x0C, a known kind, the object number in
-- packed decimal digits and a marker 'X' or 'Y' at byte 13; or a text report of exactly n + 2
-- bytes (n 7 or 8) with a zero byte after the text, a packed-decimal object number and a marker.
--
-- What it shows. Every datagram is decoded as if Ulmido had received it, with the tests, fields
-- and formats of Ulmido's decoder, in its order: text report, event report, terminal report and
-- command acknowledgement, command, anything else as "Komunikat: ". Ulmido's own answers (kinds
-- 0x10, 0x30, 0x40) and the commands it sends are decoded too, into their kind, counter, object
-- and the fields of the frame they answer.
--
-- The Info column is a direction word, ": ", and the line that Ulmido's left pane shows for the
-- datagram, escaped:
--   Report   a report that calls for an answer: text, event or terminal report (kinds 0x01, 0x04);
--   Answer   an answer: kinds 0x10, 0x20, 0x30, 0x40, or a datagram paired as the answer to a
--            report (a text report returned unchanged);
--   Command  a command of kind 0x02 or 0x03, from either side;
--   Text     anything else (a data line, a "Komunikat: ").
-- The field ulmido.line holds the same escaped line without the word. Escaped means: the pane's
-- line character for character (Windows-1250 read as Ulmido reads it, a received LF shown as
-- U+240A and CR as U+240D as the pane shows them), except that every other control character
-- (U+0000-U+001F, U+007F, U+0080-U+009F) is written as \x and two lower-case hexadecimal digits
-- of its code (ESC as \x1b), and a backslash as \\. A line without a backslash or a control
-- character is thus the pane's exactly, and no line ever carries a raw control byte to the
-- terminal of whoever runs tshark. The text field ulmido.text is escaped the same way. A datagram
-- of 65 bytes or more, which Ulmido leaves without a trace, has no line; its Info says so.
--
-- Pairing reports with their answers (the rules of `ulmido-terminal decode`, so that both tools
-- pair alike):
-- - A report is a text report (byte 0 is 7 or 8 and a marker 'X' or 'Y' follows the text and the
--   object number), or a frame of kind 0x01, 0x02, 0x03 or 0x04 with a marker at byte 13: event
--   and terminal reports, and commands from either side.
-- - Its answer goes back in the same conversation: from the address and port the report went to,
--   to the address and port it came from. It carries the kind times 16 and the same frame counter
--   (byte 2), or, for a text report, is a text report with the same length byte. Of the reports
--   waiting in the conversation, the nearest (latest) is answered first. A datagram that answers
--   is not a report itself (a text report comes back unchanged).
-- - A right answer has the report's bytes with the kind times 16 (a text report: the same bytes);
--   any other gets a warning naming the differing positions.
-- - An answer that goes to the reporter's address but to another port answers nothing: both it
--   and the nearest waiting report it would answer get the warning "Wrong port: answer sent to
--   port 8024, report came from port 9000", and the report stays waiting.
-- - A report with the same bytes as a report still waiting in the same conversation is a
--   retransmission: ulmido.retransmission names the first copy.
-- - An ICMP error that quotes one of the datagrams (a host's "port unreachable", a router's "host
--   unreachable") is linked to the latest earlier datagram of the same addresses and ports whose
--   bytes begin with the quoted ones: that datagram gets the warning "Not delivered: ICMP port
--   unreachable in frame N" (an answer: "Answer not delivered: ..."). A report is acknowledged
--   only by an answer that reached it: one whose answer was not delivered is "answered, not
--   delivered" (ulmido.undelivered_in on the report, ulmido.undelivered_of on the answer, never
--   ulmido.ack_in and ulmido.ack_of), is not acknowledged, and gives the statistics no response
--   time. A datagram quoted inside an ICMP error takes no part in pairing or statistics. The ICMP
--   type and code (port, host, ...) are read from the packet in raw IP captures, as Ulmido
--   records; in captures of other link types the warning says "ICMP error".
-- - All of it is worked out in one pass, in frame order. What an answer frame shows (the report it
--   answers, ulmido.response_time, a wrong port) is known when it is read, so a plain `tshark -r`
--   and `tshark -z io,stat` see it. What a frame learns from later frames (a report its answer or
--   "Not acknowledged in the capture", any datagram an ICMP error, and so an answer that it was
--   not delivered) shows in Wireshark in the tree of a selected frame, and in tshark with two
--   passes (-2); the statistics (-z ulmido,stat) are drawn at the end and know it all.
--
-- The empty datagram. Wireshark's UDP hands an empty payload to no dissector at all (port table,
-- heuristic or conversation), so no UDP dissector can give it the line Ulmido shows ("Komunikat:
-- "). In raw IP captures, which is how Ulmido records, a small step after the raw IP dissector
-- ("ulmido_rawip") gives it that line; in captures of other link types it shows as UDP "Len=0".
-- The same step reads the type and code of an ICMP error.
--
-- Statistics: Statistics > Ulmido terminal protocol, or tshark -q -z ulmido,stat: reports by
-- object and kind, acknowledged and not, the response times of the acknowledgements (min, mean,
-- max; a bounced answer has none), retransmissions and answers to a wrong port. Nothing of it
-- runs unless asked for.
--
-- The protocol hierarchy of tshark 4.0 (-z io,phs) shows "_ws.lua.fake" above this protocol (and
-- above "raw", for the raw IP step): Wireshark's Lua support adds that hidden item, no protocol,
-- to the top of the tree before it calls any Lua dissector, and that tshark counts every item at
-- the top as a protocol. Nothing a Lua dissector does can remove it; Wireshark's own Protocol
-- Hierarchy window, and newer tshark, skip items that are no protocol.
--
-- Cost to other traffic: nothing runs for a frame that is not on the ports, save the heuristic
-- (for UDP datagrams no other dissector took, and it looks at the length first) and the raw IP
-- step (for frames of raw IP captures only). No field extractor is made, so tshark builds no tree
-- it would not build anyway.

local VERSION = "1.1"

set_plugin_info({
    version = VERSION,
    description = "The terminal protocol of Ulmido (UDP ports 1024 and 8024)",
    repository = "Ulmido",
})

local ulmido = Proto("ulmido", "Ulmido terminal protocol")

ulmido.prefs.ports = Pref.range("UDP ports", "1024,8024",
                                "UDP ports of the terminal protocol: 1024 for GPRS terminals, "
                                    .. "8024 for Ethernet terminals", 65535)

-- Ulmido shows datagrams of at most this many bytes.
local MAX_SHOWN = 64
local GPRS_MARKER = 0x58 -- 'X'
local ETHERNET_MARKER = 0x59 -- 'Y'

local DECODED = {TEXT = 1, EVENT = 2, REPORT = 3, ACKNOWLEDGEMENT = 4, COMMAND = 5, OTHER = 6,
                 DROPPED = 7}
local DECODED_NAMES = {
    [DECODED.TEXT] = "Text report",
    [DECODED.EVENT] = "Event report",
    [DECODED.REPORT] = "Terminal report",
    [DECODED.ACKNOWLEDGEMENT] = "Command acknowledgement",
    [DECODED.COMMAND] = "Command",
    [DECODED.OTHER] = "Other (Komunikat)",
    [DECODED.DROPPED] = "Not shown (65 bytes or more)",
}
local DIRECTION = {REPORT = 1, ANSWER = 2, COMMAND = 3, TEXT = 4}
local DIRECTION_WORDS = {
    [DIRECTION.REPORT] = "Report",
    [DIRECTION.ANSWER] = "Answer",
    [DIRECTION.COMMAND] = "Command",
    [DIRECTION.TEXT] = "Text",
}
local KIND_NAMES = {
    [0x01] = "event report",
    [0x02] = "command",
    [0x03] = "command with parameters",
    [0x04] = "terminal report",
    [0x10] = "answer to an event report",
    [0x20] = "command acknowledgement",
    [0x30] = "answer to a command with parameters",
    [0x40] = "answer to a terminal report",
}
-- The codes that the system itself gives a meaning: the two commands that carry the date and
-- time, whose acknowledgements are the measurement lines.
local CODE_NAMES = {
    [0xA0] = "measurements L0-L3, with the date and time",
    [0xA1] = "measurements L4-L7, with the date and time",
}
local TERMINAL_NAMES = {[GPRS_MARKER] = "GPRS", [ETHERNET_MARKER] = "Ethernet"}
local ICMP_UNREACHABLE = {
    [0] = "net unreachable",
    [1] = "host unreachable",
    [2] = "protocol unreachable",
    [3] = "port unreachable",
    [4] = "fragmentation needed",
    [5] = "source route failed",
    [6] = "destination network unknown",
    [7] = "destination host unknown",
    [8] = "source host isolated",
    [9] = "network administratively prohibited",
    [10] = "host administratively prohibited",
    [11] = "network unreachable for the type of service",
    [12] = "host unreachable for the type of service",
    [13] = "communication administratively prohibited",
    [14] = "host precedence violation",
    [15] = "precedence cutoff",
}

local f = {
    direction = ProtoField.uint8("ulmido.direction", "Direction", base.DEC, DIRECTION_WORDS, nil,
                                 "What the datagram does: 1 a report calling for an answer, 2 an "
                                     .. "answer, 3 a command, 4 anything else"),
    decoded = ProtoField.uint8("ulmido.decoded", "Decoded as", base.DEC, DECODED_NAMES, nil,
                               "The kind that Ulmido's decoder recognises when it receives the "
                                   .. "datagram"),
    line = ProtoField.string("ulmido.line", "Line",
                             "The line Ulmido's left pane shows for the datagram, control "
                                 .. "characters written as \\xhh and a backslash as \\\\"),
    length = ProtoField.uint8("ulmido.length", "Length byte", base.DEC, nil, nil,
                              "Byte 0: 0x0C in a frame, n (7 or 8) in a text report"),
    kind = ProtoField.uint8("ulmido.kind", "Kind", base.HEX, KIND_NAMES, nil,
                            "Byte 1 of a frame; an answer carries the kind times 16"),
    counter = ProtoField.uint8("ulmido.counter", "Frame counter", base.DEC, nil, nil,
                               "Byte 2 of a frame, returned in its answer"),
    object = ProtoField.int32("ulmido.object", "Object number", base.DEC, nil, nil,
                              "The terminal's number, four packed decimal digits; with a nibble "
                                  .. "above ten the two bytes as a signed number, as Ulmido shows"),
    subsystem = ProtoField.uint8("ulmido.subsystem", "Subsystem", base.HEX, nil, nil,
                                 "Byte 5 of an event report"),
    event = ProtoField.uint16("ulmido.event", "Event code", base.HEX, nil, 0xFFF0,
                              "Three nibbles from the high nibble of byte 6 of an event report"),
    sector = ProtoField.uint16("ulmido.sector", "Sector", base.HEX, nil, 0x0FFF,
                               "Three nibbles from the low nibble of byte 7 of an event report"),
    code = ProtoField.uint8("ulmido.code", "Code", base.HEX, nil, nil,
                            "Byte 5: the command code of a command or its acknowledgement; in a "
                                .. "terminal report 00 for L0-L3, 01 for L4-L7, else the code of "
                                .. "the command it confirms"),
    params = ProtoField.bytes("ulmido.params", "Parameters", base.NONE,
                              "Bytes 6-12 of a command of kind 3"),
    marker = ProtoField.char("ulmido.marker", "Terminal marker", base.HEX, nil, nil,
                             "'X' for a GPRS terminal, 'Y' for an Ethernet terminal"),
    terminal = ProtoField.string("ulmido.terminal", "Terminal type",
                                 "The terminal type that the marker names: GPRS or Ethernet"),
    text = ProtoField.string("ulmido.text", "Text",
                             "The text of a text report or of a \"Komunikat: \", control "
                                 .. "characters written as \\xhh and a backslash as \\\\"),
    reply = ProtoField.bytes("ulmido.reply", "Ulmido's answer", base.NONE,
                             "The answer Ulmido sends when it receives the datagram"),
    ack_in = ProtoField.framenum("ulmido.ack_in", "Acknowledged in frame", base.NONE,
                                 frametype.RESPONSE, nil, "The frame of the report's answer"),
    ack_of = ProtoField.framenum("ulmido.ack_of", "Acknowledgement of frame", base.NONE,
                                 frametype.REQUEST, nil, "The frame of the report it answers"),
    undelivered_in = ProtoField.framenum("ulmido.undelivered_in",
                                         "Answered, not delivered, in frame", base.NONE,
                                         frametype.NONE, nil,
                                         "The report's answer, which an ICMP error says was not "
                                             .. "delivered: the report is not acknowledged"),
    undelivered_of = ProtoField.framenum("ulmido.undelivered_of",
                                         "Answer, not delivered, to frame", base.NONE,
                                         frametype.NONE, nil,
                                         "The report this answer would acknowledge, had it not "
                                             .. "been bounced by an ICMP error"),
    response_time = ProtoField.relative_time("ulmido.response_time", "Response time",
                                             "Time from the report to this answer"),
    retransmission = ProtoField.framenum("ulmido.retransmission", "Retransmission of frame",
                                         base.NONE, frametype.DUP_ACK, nil,
                                         "The first copy of a report sent again while unanswered"),
    wrong_port_in = ProtoField.framenum("ulmido.wrong_port_in", "Answered to another port in frame",
                                        base.NONE, frametype.NONE, nil,
                                        "An answer to this report that went to another port"),
    wrong_port_of = ProtoField.framenum("ulmido.wrong_port_of",
                                        "Answer to another port, of frame", base.NONE,
                                        frametype.NONE, nil,
                                        "The report this answer would answer, had it gone to "
                                            .. "the port the report came from"),
    icmp_in = ProtoField.framenum("ulmido.icmp_in", "ICMP error in frame", base.NONE,
                                  frametype.NONE, nil,
                                  "An ICMP error that quotes this datagram: it was not delivered"),
    icmp_of = ProtoField.framenum("ulmido.icmp_of", "Quoted datagram, frame", base.NONE,
                                  frametype.NONE, nil,
                                  "The datagram that this ICMP error quotes"),
}
-- The measurements, as numbers with the bits they take: L0-L3 for code 0, L4-L7 for code 1.
local MEASUREMENTS = {}
local MEASUREMENT_MASKS = {0xFFF0, 0x0FFF, 0xFFF0, 0x0FFF}
for i = 0, 7 do
    MEASUREMENTS[i] = ProtoField.uint16("ulmido.l" .. i, "L" .. i, base.HEX,
                                        nil, MEASUREMENT_MASKS[i % 4 + 1],
                                        "Measurement L" .. i .. ", 12 bits")
end
-- The 12-bit values: their label and mask, for the line that shows them as the pane does.
local TWELVE_BITS = {[f.event] = {"Event code", 0xFFF0}, [f.sector] = {"Sector", 0x0FFF}}
for i = 0, 7 do
    TWELVE_BITS[MEASUREMENTS[i]] = {"L" .. i, MEASUREMENT_MASKS[i % 4 + 1]}
end

local ex = {
    unanswered = ProtoExpert.new("ulmido.unanswered", "Not acknowledged in the capture",
                                 expert.group.SEQUENCE, expert.severity.WARN),
    wrong = ProtoExpert.new("ulmido.wrong_acknowledgement", "Wrong acknowledgement",
                            expert.group.SEQUENCE, expert.severity.WARN),
    wrong_port = ProtoExpert.new("ulmido.wrong_port", "Answer sent to another port",
                                 expert.group.SEQUENCE, expert.severity.WARN),
    not_delivered = ProtoExpert.new("ulmido.not_delivered", "Not delivered: ICMP error",
                                    expert.group.RESPONSE_CODE, expert.severity.WARN),
    retransmission = ProtoExpert.new("ulmido.retransmission.expert", "Retransmitted report",
                                     expert.group.SEQUENCE, expert.severity.NOTE),
    dropped = ProtoExpert.new("ulmido.not_shown",
                              "65 bytes or more: Ulmido leaves the datagram without a trace",
                              expert.group.PROTOCOL, expert.severity.NOTE),
}

local fields = {}
for _, field in pairs(f) do
    fields[#fields + 1] = field
end
for i = 0, 7 do
    fields[#fields + 1] = MEASUREMENTS[i]
end
ulmido.fields = fields
ulmido.experts = {ex.unanswered, ex.wrong, ex.wrong_port, ex.not_delivered, ex.retransmission,
                  ex.dropped}

---------------------------------------------------------------------------------------------------
-- The pane's text: Windows-1250 to UTF-8, escaped

-- The upper half of Windows-1250, as Ulmido reads it. The five positions that the code page leaves
-- unassigned (0x81, 0x83, 0x88, 0x90, 0x98) hold the C1 control of the same value.
local UPPER_HALF = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021, -- 80
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179, -- 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, -- 90
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, -- 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7, -- A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, -- A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, -- B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, -- B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, -- C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, -- C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, -- D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, -- D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, -- E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, -- E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7, -- F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9, -- F8
}

local function Utf8(code)
    if code < 0x80 then
        return string.char(code)
    elseif code < 0x800 then
        return string.char(0xC0 + math.floor(code / 0x40), 0x80 + code % 0x40)
    end
    return string.char(0xE0 + math.floor(code / 0x1000), 0x80 + math.floor(code / 0x40) % 0x40,
                       0x80 + code % 0x40)
end

-- Every byte as the pane shows it, escaped: LF and CR as the pane's control pictures, every other
-- control character as \xhh, a backslash as \\.
local SHOWN = {}
for byte = 0, 255 do
    local code = byte < 0x80 and byte or UPPER_HALF[byte - 0x7F]
    local shown
    if byte == 0x0A then
        shown = Utf8(0x240A)
    elseif byte == 0x0D then
        shown = Utf8(0x240D)
    elseif code < 0x20 or code == 0x7F or (code >= 0x80 and code <= 0x9F) then
        shown = string.format("\\x%02x", code)
    elseif code == 0x5C then
        shown = "\\\\"
    else
        shown = Utf8(code)
    end
    SHOWN[string.char(byte)] = shown
end

local function PaneText(bytes)
    return (bytes:gsub(".", SHOWN))
end

---------------------------------------------------------------------------------------------------
-- Ulmido's decoder

local function IsMarker(byte)
    return byte == GPRS_MARKER or byte == ETHERNET_MARKER
end

-- The byte at a position counted from 0; beyond the received bytes, zero.
local function ByteReader(bytes)
    return function(i)
        return bytes:byte(i + 1) or 0
    end
end

local function Hex(value, digits)
    return string.format("%0" .. digits .. "X", value)
end

-- "0001 0011 0000 .... = Event code: 0x130": the bits of two bytes that a mask takes, and the
-- value in the pane's three upper-case hexadecimal digits, written as the number a filter takes
-- (ulmido.event == 0x130): the pane's "130" is no decimal number.
local function TwelveBitText(label, mask, high, low)
    local word = high * 256 + low
    local bits = {}
    for bit = 15, 0, -1 do
        local weight = 2 ^ bit
        local char = "."
        if math.floor(mask / weight) % 2 == 1 then
            char = tostring(math.floor(word / weight) % 2)
        end
        bits[#bits + 1] = char
        if bit % 4 == 0 and bit > 0 then
            bits[#bits + 1] = " "
        end
    end
    local shift = mask == 0xFFF0 and 16 or 1
    local value = math.floor((word % 65536) / shift) % 4096
    return table.concat(bits) .. " = " .. label .. ": 0x" .. Hex(value, 3)
end

-- Four packed digits in two bytes; a nibble above ten makes the two bytes one big-endian number,
-- which Ulmido shows as a signed 16-bit value.
local function ObjectNumber(high, low)
    local nibbles = {math.floor(high / 16), high % 16, math.floor(low / 16), low % 16}
    for _, nibble in ipairs(nibbles) do
        if nibble > 10 then
            local value = high * 256 + low
            return value >= 0x8000 and value - 0x10000 or value
        end
    end
    return nibbles[1] * 1000 + nibbles[2] * 100 + nibbles[3] * 10 + nibbles[4]
end

-- Three nibbles from the high nibble of byte i, and from the low nibble of byte i.
local function HighTriple(at, i)
    return at(i) * 16 + math.floor(at(i + 1) / 16)
end
local function LowTriple(at, i)
    return (at(i) % 16) * 256 + at(i + 1)
end

local function IsTextReport(at)
    local n = at(0)
    return (n == 7 or n == 8) and IsMarker(at(n + 1))
end

local ANSWER_KINDS = {[0x10] = true, [0x20] = true, [0x30] = true, [0x40] = true}
local REPORT_KINDS = {[0x01] = true, [0x02] = true, [0x03] = true, [0x04] = true}

-- A frame of a kind this protocol knows, its marker at byte 13.
local function IsFrame(at)
    local kind = at(1)
    return (REPORT_KINDS[kind] or ANSWER_KINDS[kind]) and IsMarker(at(13))
end

local function WithKind(bytes, kind)
    return bytes:sub(1, 1) .. string.char(kind) .. bytes:sub(3)
end

-- The received bytes to what Ulmido makes of them: the kind it recognises, the line for its left
-- pane (Windows-1250), the answer it sends (nil for none), and the fields with their positions
-- for the tree. Ulmido's own answers, which its decoder does not know, get the fields of the
-- frame they answer.
local function Decode(bytes)
    local at = ByteReader(bytes)
    local d = {items = {}}
    -- text: the value is Windows-1250 text, shown as the pane shows it.
    local function item(field, offset, length, value, text)
        d.items[#d.items + 1] = {field = field, offset = offset, length = length, value = value,
                                 text = text}
    end
    local function object(offset)
        local value = ObjectNumber(at(offset), at(offset + 1))
        item(f.object, offset, 2, value)
        return tostring(value)
    end
    local function marker(offset)
        item(f.marker, offset, 1)
        d.terminal = TERMINAL_NAMES[at(offset)]
    end
    local function frame_head()
        item(f.length, 0, 1)
        item(f.kind, 1, 1)
        item(f.counter, 2, 1)
    end
    local function event_fields()
        item(f.subsystem, 5, 1)
        item(f.event, 6, 2)
        item(f.sector, 7, 2)
    end
    -- L0-L3 (first 0) or L4-L7 (first 4), with the pane's text for them.
    local function measurements(first)
        local values = {HighTriple(at, 6), LowTriple(at, 7), HighTriple(at, 9), LowTriple(at, 10)}
        local offsets = {6, 7, 9, 10}
        local text = ""
        for i = 1, 4 do
            item(MEASUREMENTS[first + i - 1], offsets[i], 2)
            text = text .. "  L" .. (first + i - 1) .. ": " .. Hex(values[i], 3)
        end
        return text
    end

    local kind = at(1)
    local framed = IsMarker(at(13))
    if IsTextReport(at) then
        local n = at(0)
        d.decoded = DECODED.TEXT
        d.reply = bytes
        -- A zero byte ends the text early; the line still carries the blank and the number.
        local text = bytes:sub(2, n - 2):match("^[^\0]*")
        item(f.length, 0, 1)
        item(f.text, 1, math.max(#text, 1), text, true)
        d.line = text .. " " .. object(n - 1)
        marker(n + 1)
        return d
    end
    if kind == 0x01 and framed then
        d.decoded = DECODED.EVENT
        d.reply = WithKind(bytes, 0x10)
        frame_head()
        local number = object(3)
        event_fields()
        marker(13)
        d.line = "Obiekt: " .. number .. "   Podsystem: " .. Hex(at(5), 2) .. "   Zdarzenie: "
                     .. Hex(HighTriple(at, 6), 3) .. "   Sektor: " .. Hex(LowTriple(at, 7), 3)
        return d
    end
    if (kind == 0x04 or kind == 0x20) and framed then
        local report = kind == 0x04
        d.decoded = report and DECODED.REPORT or DECODED.ACKNOWLEDGEMENT
        d.reply = report and WithKind(bytes, 0x40) or nil
        frame_head()
        local number = object(3)
        local code = at(5)
        item(f.code, 5, 1)
        -- An acknowledgement answers a command frame, whose measurement commands are 0xA0 and 0xA1.
        local selector = report and code or code - 0xA0
        if selector == 0 or selector == 1 then
            d.line = "Pomiary z obiektu: " .. number .. measurements(selector * 4)
        else
            d.line = "Potwierdzenie rozkazu - Obiekt: " .. number .. "   Rozkaz: " .. Hex(code, 2)
        end
        marker(13)
        return d
    end
    if (kind == 0x02 or kind == 0x03) and framed then
        d.decoded = DECODED.COMMAND
        d.reply = WithKind(bytes, kind * 16)
        frame_head()
        local number = object(3)
        item(f.code, 5, 1)
        local line = "Rozkaz - Typ: " .. kind .. "  Obiekt: " .. number .. "  Nr: " .. Hex(at(5), 2)
        if kind == 0x03 then
            item(f.params, 6, 7)
            line = line .. "  Param: "
            for i = 6, 12 do
                line = line .. Hex(at(i), 2)
            end
        end
        d.line = line
        marker(13)
        return d
    end

    d.decoded = DECODED.OTHER
    local text = bytes:sub(1, 5):match("^[^\0]*")
    d.line = "Komunikat: " .. text
    if ANSWER_KINDS[kind] and framed then
        -- One of Ulmido's answers: the fields of the frame it answers.
        frame_head()
        object(3)
        if kind == 0x10 then
            event_fields()
        elseif kind == 0x40 then
            item(f.code, 5, 1)
            if at(5) == 0 or at(5) == 1 then
                measurements(at(5) * 4)
            end
        elseif kind == 0x30 then
            item(f.code, 5, 1)
            item(f.params, 6, 7)
        end
        marker(13)
    elseif #text > 0 then
        item(f.text, 0, #text, text, true)
    end
    return d
end

-- What the datagram does, from its bytes alone; a datagram paired as an answer is an answer
-- whatever it holds.
local function DirectionOf(bytes)
    local at = ByteReader(bytes)
    if IsTextReport(at) then
        return DIRECTION.REPORT
    end
    local kind = at(1)
    if IsMarker(at(13)) then
        if kind == 0x01 or kind == 0x04 then
            return DIRECTION.REPORT
        elseif kind == 0x02 or kind == 0x03 then
            return DIRECTION.COMMAND
        elseif ANSWER_KINDS[kind] then
            return DIRECTION.ANSWER
        end
    end
    return DIRECTION.TEXT
end

---------------------------------------------------------------------------------------------------
-- Pairing (the rules are at the top of this file)

-- Per capture, learnt in the first pass in frame order:
--   frames[number]   what was learnt of each datagram on the ports;
--   waiting[key]     the reports still waiting for the answer that key describes, oldest first,
--                    by conversation ("A:p>B:q|answer");
--   by_host[key]     the same reports by their addresses and the port they went to
--                    ("A>B:q|answer"), for answers to another port;
--   copies[key]      the reports of a conversation with the same bytes ("A:p>B:q|answer|bytes"),
--                    for retransmissions;
--   sent[key]        the datagrams of a conversation ("A:p>B:q"), for the ICMP errors that
--                    quote them;
--   errors[number]   the ICMP errors, by frame.
local state

local function Reset()
    state = {frames = {}, waiting = {}, by_host = {}, copies = {}, sent = {}, errors = {}}
end
Reset()

local function CallsForAnswer(bytes)
    local at = ByteReader(bytes)
    return IsTextReport(at) or (REPORT_KINDS[at(1)] and IsMarker(at(13))) or false
end

-- What identifies the answer a report waits for, and what a datagram would answer.
local function ReportKey(bytes)
    local at = ByteReader(bytes)
    if IsTextReport(at) then
        return "t" .. at(0)
    end
    return "f" .. (at(1) * 16 % 256) .. "," .. at(2)
end

local function AnswerKeys(bytes)
    local at = ByteReader(bytes)
    local keys = {}
    if IsTextReport(at) then
        keys[#keys + 1] = "t" .. at(0)
    end
    if #bytes >= 3 then
        keys[#keys + 1] = "f" .. at(1) .. "," .. at(2)
    end
    return keys
end

-- The answer a report calls for: the same bytes, a frame's kind times 16.
local function ExpectedAnswer(report)
    if IsTextReport(ByteReader(report)) or #report < 2 then
        return report
    end
    return WithKind(report, report:byte(2) * 16 % 256)
end

-- The positions where received differs from expected; a difference in length lists the positions
-- beyond the shorter one.
local function Mismatches(expected, received)
    local positions = {}
    for i = 1, math.max(#expected, #received) do
        if expected:byte(i) ~= received:byte(i) then
            positions[#positions + 1] = i - 1
        end
    end
    return positions
end

-- "5", "5, 9-12": runs of neighbouring positions as ranges.
local function PositionList(positions)
    local parts = {}
    local i = 1
    while i <= #positions do
        local j = i
        while j < #positions and positions[j + 1] == positions[j] + 1 do
            j = j + 1
        end
        parts[#parts + 1] = j == i and tostring(positions[i])
                                or (positions[i] .. "-" .. positions[j])
        i = j + 1
    end
    return table.concat(parts, ", ")
end

-- "1.500 ms" for a whole number of microseconds, "1.500250 ms" otherwise, as
-- `ulmido-terminal decode` prints a delay.
local function Milliseconds(nanoseconds)
    local sign = nanoseconds < 0 and "-" or ""
    local magnitude = math.abs(nanoseconds)
    if magnitude % 1000 == 0 then
        local micro = magnitude / 1000
        return string.format("%s%d.%03d ms", sign, math.floor(micro / 1000), micro % 1000)
    end
    return string.format("%s%d.%06d ms", sign, math.floor(magnitude / 1000000),
                         magnitude % 1000000)
end

-- The frame's time in whole nanoseconds since the first frame. Wireshark gives it as seconds in
-- a double, exact to far below a nanosecond for any capture shorter than days, unlike the time
-- since 1970.
local function Nanoseconds(pinfo)
    return math.floor(pinfo.rel_ts * 1e9 + 0.5)
end

local function Push(table_, key, value)
    local list = table_[key]
    if not list then
        list = {}
        table_[key] = list
    end
    list[#list + 1] = value
end

local function IcmpText(err)
    if err.type == nil then
        return "ICMP error"
    elseif err.type == 3 then
        return "ICMP " .. (ICMP_UNREACHABLE[err.code] or ("destination unreachable, code "
                                                            .. err.code))
    end
    return "ICMP error of type " .. err.type .. ", code " .. err.code
end

-- The first pass, in frame order: is the datagram the answer to a waiting report, an answer sent
-- to another port, or a report itself?
local function Pair(record)
    local src, sport, dst, dport = record.src, record.sport, record.dst, record.dport
    local bytes = record.bytes
    Push(state.sent, src .. ":" .. sport .. ">" .. dst .. ":" .. dport, record.number)

    -- An answer: the nearest report waiting in the conversation.
    local back = dst .. ":" .. dport .. ">" .. src .. ":" .. sport .. "|"
    local best, best_list
    for _, key in ipairs(AnswerKeys(bytes)) do
        local list = state.waiting[back .. key]
        if list and #list > 0 and (not best or list[#list] > best) then
            best, best_list = list[#list], list
        end
    end
    if best then
        table.remove(best_list)
        local report = state.frames[best]
        report.answer = record.number
        record.answers = best
        record.response_time = record.time - report.time
        record.mismatches = Mismatches(ExpectedAnswer(report.bytes), bytes)
        record.direction = DIRECTION.ANSWER
        return
    end

    -- An answer to the reporter's address at another port: it answers nothing. The nearest
    -- waiting report without such an answer yet, else the nearest waiting one.
    local host = dst .. ">" .. src .. ":" .. sport .. "|"
    local nearest, free
    for _, key in ipairs(AnswerKeys(bytes)) do
        local list = state.by_host[host .. key]
        for i = #(list or {}), 1, -1 do
            local report = state.frames[list[i]]
            if not report.answer and report.sport ~= dport then
                if not nearest or report.number > nearest.number then
                    nearest = report
                end
                if not report.wrong_port_in then
                    if not free or report.number > free.number then
                        free = report
                    end
                    break
                end
            end
        end
    end
    local report = free or nearest
    if report then
        report.wrong_port_in = report.wrong_port_in or record.number
        record.wrong_port_of = report.number
        record.direction = DIRECTION.ANSWER
        return
    end

    if CallsForAnswer(bytes) then
        record.report = true
        local key = ReportKey(bytes)
        local conversation = src .. ":" .. sport .. ">" .. dst .. ":" .. dport .. "|" .. key
        local copies = state.copies[conversation .. "|" .. bytes]
        for i = #(copies or {}), 1, -1 do
            local earlier = state.frames[copies[i]]
            if not earlier.answer then
                record.retransmission_of = earlier.retransmission_of or earlier.number
                break
            end
        end
        Push(state.copies, conversation .. "|" .. bytes, record.number)
        Push(state.waiting, conversation, record.number)
        Push(state.by_host, src .. ">" .. dst .. ":" .. dport .. "|" .. key, record.number)
    end
end

-- An ICMP error (frame number) quoting a datagram of these addresses and ports: the latest
-- earlier one whose bytes begin with the quoted ones.
local function LinkError(err)
    local list = state.sent[err.src .. ":" .. err.sport .. ">" .. err.dst .. ":" .. err.dport]
    for i = #(list or {}), 1, -1 do
        local datagram = state.frames[list[i]]
        if datagram.number < err.number and datagram.bytes:sub(1, #err.bytes) == err.bytes then
            datagram.icmp_in = datagram.icmp_in or err.number
            err.quotes = datagram.number
            return
        end
    end
end

-- The ICMP error of a frame, made on first sight by whichever of the two ways sees it first.
local function ErrorOf(number)
    local err = state.errors[number]
    if not err then
        err = {number = number}
        state.errors[number] = err
    end
    return err
end

local function FrameTree(tree, field, value, text)
    local item = tree:add(field, value)
    item:set_text(text)
    item:set_generated()
    return item
end

local function AddPairing(pinfo, tree, record)
    if record.report then
        local answer = record.answer and state.frames[record.answer]
        if answer and answer.icmp_in then
            -- Answered, but the answer never arrived: no acknowledgement and no response time.
            FrameTree(tree, f.undelivered_in, answer.number,
                      "Answered, not delivered, in frame " .. answer.number)
            tree:add_proto_expert_info(ex.unanswered,
                                       "Not acknowledged: the answer in frame " .. answer.number
                                           .. " was not delivered ("
                                           .. IcmpText(state.errors[answer.icmp_in])
                                           .. " in frame " .. answer.icmp_in .. ")")
        elseif answer then
            FrameTree(tree, f.ack_in, answer.number, "Acknowledged in frame " .. answer.number
                          .. " (" .. Milliseconds(answer.response_time) .. ")")
        elseif pinfo.visited then
            tree:add_proto_expert_info(ex.unanswered)
        end
        if record.retransmission_of then
            FrameTree(tree, f.retransmission, record.retransmission_of,
                      "Retransmission of frame " .. record.retransmission_of)
            tree:add_proto_expert_info(ex.retransmission,
                                       "Retransmission of frame " .. record.retransmission_of)
        end
        if record.wrong_port_in and pinfo.visited then
            local answer = state.frames[record.wrong_port_in]
            FrameTree(tree, f.wrong_port_in, answer.number,
                      "Answered to another port in frame " .. answer.number)
            tree:add_proto_expert_info(ex.wrong_port, "Wrong port: answer sent to port "
                                           .. answer.dport .. ", report came from port "
                                           .. record.sport .. " (answer in frame "
                                           .. answer.number .. ")")
        end
    elseif record.answers and record.icmp_in then
        FrameTree(tree, f.undelivered_of, record.answers,
                  "Answer, not delivered, to frame " .. record.answers)
    elseif record.answers then
        FrameTree(tree, f.ack_of, record.answers, "Acknowledgement of frame " .. record.answers)
        local time = record.response_time
        local item = tree:add(f.response_time, NSTime(math.floor(time / 1e9), time % 1e9))
        item:set_generated()
        local count = #record.mismatches
        if count > 0 then
            tree:add_proto_expert_info(ex.wrong, "Wrong acknowledgement of frame "
                                           .. record.answers .. ": differs at "
                                           .. (count == 1 and "byte " or "bytes ")
                                           .. PositionList(record.mismatches))
        end
    elseif record.wrong_port_of then
        local report = state.frames[record.wrong_port_of]
        FrameTree(tree, f.wrong_port_of, report.number,
                  "Answer to another port, of frame " .. report.number)
        tree:add_proto_expert_info(ex.wrong_port, "Wrong port: answer sent to port " .. record.dport
                                       .. ", report came from port " .. report.sport
                                       .. " (report in frame " .. report.number .. ")")
    end
    if record.icmp_in and pinfo.visited then
        local err = state.errors[record.icmp_in]
        FrameTree(tree, f.icmp_in, err.number, "ICMP error in frame " .. err.number)
        local what = record.direction == DIRECTION.ANSWER and "Answer not delivered: "
                         or "Not delivered: "
        tree:add_proto_expert_info(ex.not_delivered, what .. IcmpText(err) .. " in frame "
                                       .. err.number)
    end
end

---------------------------------------------------------------------------------------------------
-- Dissection

-- Whether a datagram on the ports is this protocol's; other: the port that is not one of ours
-- (nil when both are).
local udp_ports = DissectorTable.get("udp.port")

local function Claims(bytes, length, other)
    local at = ByteReader(bytes)
    if IsTextReport(at) or IsFrame(at) then
        return true
    end
    if length > MAX_SHOWN then
        return false
    end
    if other then
        local owner = udp_ports:get_dissector(other)
        if owner and tostring(owner) ~= "ULMIDO" then
            return false
        end
    end
    return true
end

-- What the first pass learns of a datagram on the ports.
local function Learn(pinfo, bytes, length)
    local record = state.frames[pinfo.number]
    if record then
        return record
    end
    record = {number = pinfo.number, bytes = bytes, length = length, src = tostring(pinfo.src),
              dst = tostring(pinfo.dst), sport = pinfo.src_port, dport = pinfo.dst_port,
              time = Nanoseconds(pinfo), direction = DirectionOf(bytes)}
    state.frames[pinfo.number] = record
    Pair(record)
    return record
end

-- bytes: the datagram as captured; length: its length on the wire. tvb is nil for an empty
-- datagram, which has no bytes to point at.
local function Dissect(tvb, bytes, length, pinfo, tree)
    local quoted = pinfo.in_error_pkt
    local record
    if quoted then
        -- A datagram quoted in an ICMP error was never received: it only names what it quotes.
        local err = ErrorOf(pinfo.number)
        if not pinfo.visited and not err.linked then
            err.src, err.dst = tostring(pinfo.src), tostring(pinfo.dst)
            err.sport, err.dport = pinfo.src_port, pinfo.dst_port
            err.bytes, err.linked = bytes, true
            LinkError(err)
        end
        record = {direction = DirectionOf(bytes)}
    elseif pinfo.visited and state.frames[pinfo.number] then
        record = state.frames[pinfo.number]
    else
        record = Learn(pinfo, bytes, length)
    end

    local root = tvb and tree:add(ulmido, tvb()) or tree:add(ulmido)
    local word = DIRECTION_WORDS[record.direction]
    root:add(f.direction, record.direction):set_generated()
    if not quoted then
        pinfo.cols.protocol = "ULMIDO"
    end
    if length > MAX_SHOWN then
        if not quoted then
            pinfo.cols.info = word .. ": (" .. (MAX_SHOWN + 1)
                                  .. " bytes or more: Ulmido leaves it without a trace)"
        end
        root:append_text(", " .. word .. ", not shown by Ulmido")
        root:add(f.decoded, DECODED.DROPPED):set_generated()
        root:add_proto_expert_info(ex.dropped)
    else
        local d = Decode(bytes)
        local line = PaneText(d.line)
        if not quoted then
            pinfo.cols.info = word .. ": " .. line
        end
        root:append_text(", " .. word .. ", " .. DECODED_NAMES[d.decoded])
        root:add(f.decoded, d.decoded):set_generated()
        root:add(f.line, line):set_generated()
        -- An empty datagram (tvb nil) has no fields; a quoted one only those it holds.
        for _, it in ipairs(d.items) do
            if tvb and it.offset + it.length <= tvb:len() then
                local range = tvb(it.offset, it.length)
                if it.text then
                    root:add(it.field, range, PaneText(it.value))
                elseif it.value ~= nil then
                    root:add(it.field, range, it.value)
                else
                    local item = root:add(it.field, range)
                    local twelve = TWELVE_BITS[it.field]
                    if twelve then
                        item:set_text(TwelveBitText(twelve[1], twelve[2],
                                                    bytes:byte(it.offset + 1),
                                                    bytes:byte(it.offset + 2)))
                    elseif it.field == f.code then
                        local code = bytes:byte(6)
                        if (d.decoded == DECODED.REPORT or bytes:byte(2) == 0x40) and code < 2 then
                            item:append_text(" (measurements L" .. code * 4 .. "-L" .. code * 4 + 3
                                                 .. ")")
                        elseif CODE_NAMES[code] then
                            item:append_text(" (" .. CODE_NAMES[code] .. ")")
                        end
                    end
                end
            end
        end
        if d.terminal then
            root:add(f.terminal, d.terminal):set_generated()
        end
        if d.reply then
            root:add(f.reply, ByteArray.new(d.reply, true):tvb("Ulmido's answer")())
                :set_generated()
        end
    end
    if quoted then
        local err = state.errors[pinfo.number]
        if err and err.quotes then
            FrameTree(root, f.icmp_of, err.quotes, "Quoted datagram: frame " .. err.quotes)
        end
        return
    end
    AddPairing(pinfo, root, record)
end

-- The datagram's other port: the one of the two that is not the protocol's, or nil.
local ports = {range = nil, set = {}}

local function OtherPort(pinfo)
    if not ports.set[pinfo.src_port] then
        return pinfo.src_port
    elseif not ports.set[pinfo.dst_port] then
        return pinfo.dst_port
    end
    return nil
end

function ulmido.dissector(tvb, pinfo, tree)
    local bytes = tvb:raw()
    local length = tvb:reported_len()
    if not Claims(bytes, length, OtherPort(pinfo)) then
        return 0
    end
    Dissect(tvb, bytes, length, pinfo, tree)
    return tvb:len()
end

function ulmido.init()
    Reset()
end

-- Only what cannot be anything else, on any port: a whole frame of 14 bytes or a whole text
-- report, with the object number in packed decimal digits.
local function PackedDecimal(high, low)
    return high % 16 <= 9 and math.floor(high / 16) <= 9 and low % 16 <= 9
               and math.floor(low / 16) <= 9
end

local function Unambiguous(tvb)
    local length = tvb:len()
    if length == 14 then
        local at = ByteReader(tvb:raw(0, 14))
        return at(0) == 0x0C and IsFrame(at) and PackedDecimal(at(3), at(4))
    elseif length == 9 or length == 10 then
        local at = ByteReader(tvb:raw(0, length))
        local n = at(0)
        return n + 2 == length and IsTextReport(at) and at(n - 2) == 0
                   and PackedDecimal(at(n - 1), at(n))
    end
    return false
end

local function Heuristic(tvb, pinfo, tree)
    if not Unambiguous(tvb) then
        return false
    end
    Dissect(tvb, tvb:raw(), tvb:reported_len(), pinfo, tree)
    return true
end

ulmido:register_heuristic("udp", Heuristic)

local function PortSet(range)
    local set = {}
    for part in tostring(range):gmatch("[^,%s]+") do
        local low, high = part:match("^(%d+)-(%d+)$")
        low = tonumber(low or part)
        high = tonumber(high or part)
        if low and high then
            for port = low, math.min(high, 65535) do
                set[port] = true
            end
        end
    end
    return set
end

local function ApplyPorts()
    local range = tostring(ulmido.prefs.ports)
    if range == ports.range then
        return
    end
    if ports.range and ports.range ~= "" then
        udp_ports:remove(ports.range, ulmido)
    end
    if range ~= "" then
        udp_ports:add(range, ulmido)
    end
    ports.range = range
    ports.set = PortSet(range)
end

function ulmido.prefs_changed()
    ApplyPorts()
end
ApplyPorts()

---------------------------------------------------------------------------------------------------
-- Raw IP captures: the empty datagram, and the type and code of an ICMP error

local function Be16(bytes, i)
    return bytes:byte(i + 1) * 256 + bytes:byte(i + 2)
end

local function Address(bytes, i)
    return string.format("%d.%d.%d.%d", bytes:byte(i + 1, i + 4))
end

-- The ICMP errors that quote the packet they are about: destination unreachable, source quench,
-- redirect, time exceeded, parameter problem.
local ICMP_ERRORS = {[3] = true, [4] = true, [5] = true, [11] = true, [12] = true}

local encapsulations = DissectorTable.get("wtap_encap")
-- The link type "raw IP" (LINKTYPE_RAW), as Ulmido records.
local RAW_IP = 7
local raw_ip = encapsulations:get_dissector(RAW_IP)
local rawip = Proto("ulmido_rawip", "Ulmido terminal protocol, raw IP frames")

function rawip.dissector(tvb, pinfo, tree)
    -- A frame the raw IP dissector finds malformed is marked so in the tree already; the Lua
    -- error the call turns it into would only add a second, wrong complaint.
    local called, taken = pcall(raw_ip.call, raw_ip, tvb, pinfo, tree)
    if not called then
        return tvb:len()
    end
    local size = tvb:len()
    -- IPv4, a 20-byte header or more, not a fragment: otherwise nothing of ours.
    if size < 28 or math.floor(tvb(0, 1):uint() / 16) ~= 4 then
        return taken
    end
    local head = tvb:raw(0, math.min(size, 60))
    local ihl = (head:byte(1) % 16) * 4
    if ihl < 20 or size < ihl + 8 or Be16(head, 6) % 0x4000 ~= 0 then
        return taken
    end
    local protocol = head:byte(10)
    if protocol == 17 and size == ihl + 8 then
        local udp = tvb:raw(ihl, 8)
        if Be16(udp, 4) == 8 and (ports.set[Be16(udp, 0)] or ports.set[Be16(udp, 2)]) then
            Dissect(nil, "", 0, pinfo, tree)
        end
    elseif protocol == 1 and size >= ihl + 8 + 28 then
        local icmp = tvb:raw(ihl, 8 + 28)
        local inner = 8 + (icmp:byte(9) % 16) * 4
        if not ICMP_ERRORS[icmp:byte(1)] or icmp:byte(18) ~= 17
            or math.floor(icmp:byte(9) / 16) ~= 4 or inner < 28 or size < ihl + inner + 8 then
            return taken
        end
        local udp = tvb:raw(ihl + inner, 8)
        local sport, dport = Be16(udp, 0), Be16(udp, 2)
        if not (ports.set[sport] or ports.set[dport] or state.errors[pinfo.number]) then
            return taken
        end
        local err = ErrorOf(pinfo.number)
        if not pinfo.visited and err.type == nil then
            err.type, err.code = icmp:byte(1), icmp:byte(2)
            err.reporter = Address(head, 12)
            if not err.linked then
                -- A quote without bytes, which UDP hands to no dissector.
                err.src, err.dst = Address(icmp, 8 + 12), Address(icmp, 8 + 16)
                err.sport, err.dport = sport, dport
                local quoted = size - ihl - inner - 8
                err.bytes = quoted > 0 and tvb:raw(ihl + inner + 8, quoted) or ""
                err.linked = true
                LinkError(err)
            end
        end
    end
    return taken
end

if raw_ip then
    encapsulations:add(RAW_IP, rawip)
end

---------------------------------------------------------------------------------------------------
-- Statistics: tshark -q -z ulmido,stat, and Statistics > Ulmido terminal protocol

local function KindName(bytes)
    local at = ByteReader(bytes)
    if IsTextReport(at) then
        return "text report"
    end
    return string.format("0x%02X %s", at(1), KIND_NAMES[at(1)])
end

local function Statistics()
    local rows, order = {}, {}
    local total = {reports = 0, acknowledged = 0, retransmissions = 0, wrong_port = 0, times = {}}
    local frames = {}
    for _, record in pairs(state.frames) do
        frames[#frames + 1] = record
    end
    table.sort(frames, function(a, b) return a.number < b.number end)
    for _, record in ipairs(frames) do
        if record.report then
            local at = ByteReader(record.bytes)
            local object = IsTextReport(at) and ObjectNumber(at(at(0) - 1), at(at(0)))
                               or ObjectNumber(at(3), at(4))
            local kind = KindName(record.bytes)
            local key = string.format("%d|%s", object, kind)
            local row = rows[key]
            if not row then
                row = {object = object, kind = kind, reports = 0, acknowledged = 0,
                       retransmissions = 0, wrong_port = 0, times = {}}
                rows[key] = row
                order[#order + 1] = row
            end
            for _, r in ipairs({row, total}) do
                r.reports = r.reports + 1
                -- An answer that an ICMP error bounced acknowledges nothing and has no response
                -- time.
                local answer = record.answer and state.frames[record.answer]
                if answer and not answer.icmp_in then
                    r.times[#r.times + 1] = answer.response_time
                    r.acknowledged = r.acknowledged + 1
                end
                if record.retransmission_of then
                    r.retransmissions = r.retransmissions + 1
                end
                if record.wrong_port_in then
                    r.wrong_port = r.wrong_port + 1
                end
            end
        end
    end
    table.sort(order, function(a, b)
        if a.object ~= b.object then
            return a.object < b.object
        end
        return a.kind < b.kind
    end)
    local function Times(times)
        if #times == 0 then
            return "-"
        end
        local low, high, sum = times[1], times[1], 0
        for _, t in ipairs(times) do
            low, high, sum = math.min(low, t), math.max(high, t), sum + t
        end
        return Milliseconds(low) .. " / " .. Milliseconds(math.floor(sum / #times + 0.5)) .. " / "
                   .. Milliseconds(high)
    end
    local lines = {
        "Ulmido terminal protocol: reports and their answers",
        string.format("%-8s %-40s %7s %7s %7s %7s %7s  %s", "Object", "Kind", "Reports", "Acked",
                      "Unacked", "Retrans", "WrongPt", "Response time min / mean / max"),
    }
    local function Line(object, row)
        lines[#lines + 1] = string.format("%-8s %-40s %7d %7d %7d %7d %7d  %s", object, row.kind,
                                          row.reports, row.acknowledged,
                                          row.reports - row.acknowledged, row.retransmissions,
                                          row.wrong_port, Times(row.times))
    end
    for _, row in ipairs(order) do
        Line(tostring(row.object), row)
    end
    total.kind = "all"
    Line("all", total)
    return table.concat(lines, "\n")
end

local RULE = string.rep("=", 110)

-- tshark: the statistics at the end of the run. The listener only makes tshark dissect every
-- frame; the figures are the dissector's own.
register_stat_cmd_arg("ulmido,stat", function()
    local listener = Listener.new(nil, "ulmido")
    function listener.draw()
        print(RULE)
        print(Statistics())
        print(RULE)
    end
end)

if gui_enabled() then
    register_menu("Ulmido terminal protocol", function()
        local window = TextWindow.new("Ulmido terminal protocol")
        local listener = Listener.new(nil, "ulmido")
        function listener.draw()
            window:set(Statistics())
        end
        window:set_atclose(function()
            listener:remove()
        end)
        retap_packets()
    end, MENU_STAT_UNSORTED)
end
