-- Wireshark and tshark dissector for the terminal protocol that Ulmido speaks with the terminals
-- of the alarm-monitoring system: UDP on ports 1024 (GPRS terminal) and 8024 (Ethernet terminal).
--
-- Loading it: the Debian package installs it into Wireshark's global Lua plugin folder
-- (/usr/lib/x86_64-linux-gnu/wireshark/plugins on Debian 12; `tshark -G folders` tells). Without
-- the package, copy it into the personal one (~/.local/lib/wireshark/plugins), or name it for one
-- run: tshark -X lua_script:wireshark/ulmido.lua -r FILE. The ports are the preference
-- "ulmido.ports" (Edit > Preferences > Protocols > ULMIDO, or -o ulmido.ports:1024,8024,9000).
--
-- What it shows. Every datagram is decoded as if Ulmido had received it, with the tests, fields
-- and formats of Ulmido's decoder, in its order: text report, event report, terminal report and
-- command acknowledgement, command, anything else as "Komunikat: ". The Info column holds exactly
-- the line that Ulmido's left pane would show for it: Windows-1250 text, a received LF shown as
-- U+240A and CR as U+240D like the pane does, other control bytes as they are. Positions beyond
-- the received bytes read as zero, so a datagram too short for a kind is a "Komunikat: ". A
-- datagram of 65 bytes or more, which Ulmido leaves without a trace, gets a note instead of a
-- line. The tree holds the fields by name (ulmido.object, ulmido.l0 ... ulmido.l7 as numbers for
-- the I/O graph, and so on) and the answer Ulmido sends.
--
-- Pairing reports with their acknowledgements (the rules of `ulmido-terminal decode`, so that
-- both tools pair alike):
-- - A datagram calls for an acknowledgement when it is a text report (byte 0 is 7 or 8 and a
--   terminal marker 'X' or 'Y' follows the text and the object number), or a frame of kind 0x01,
--   0x02, 0x03 or 0x04 with a marker at byte 13: event and terminal reports, and commands from
--   either side.
-- - Its acknowledgement is the first later datagram that goes the other way between the same two
--   IPv4 addresses and either carries the kind times 16 and the same frame counter (byte 2), or,
--   for a text report, is a text report with the same length byte. Ports are not compared:
--   Ulmido answers at the sender's address but at the channel's "Port terminala", not at the
--   port the report came from. A datagram that acknowledges something is not itself a report (a
--   text report comes back unchanged).
-- - Reports still waiting when an acknowledgement arrives (a terminal's retransmissions) are all
--   acknowledged by it; the acknowledgement names the first of them.
-- - The acknowledgement is right when its bytes are the report's with the kind byte times 16 (a
--   text report: the same bytes); otherwise it gets a warning naming the differing positions. The
--   object number is not part of the match: an answer naming another object is a wrong answer.
-- - Whether a report is acknowledged is known only once the capture has been read to its end:
--   Wireshark shows it in the tree of a selected frame; tshark needs two passes (-2). A report
--   without an acknowledgement in the capture gets a warning.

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
local KIND_NAMES = {
    [0x01] = "event report",
    [0x02] = "command",
    [0x03] = "command with parameters",
    [0x04] = "terminal report",
    [0x10] = "acknowledgement of an event report",
    [0x20] = "command acknowledgement",
    [0x30] = "acknowledgement of a command with parameters",
    [0x40] = "acknowledgement of a terminal report",
}
local TERMINAL_NAMES = {[GPRS_MARKER] = "GPRS", [ETHERNET_MARKER] = "Ethernet"}

local f = {
    decoded = ProtoField.uint8("ulmido.decoded", "Decoded as", base.DEC, DECODED_NAMES),
    line = ProtoField.string("ulmido.line", "Line", base.UNICODE),
    length = ProtoField.uint8("ulmido.length", "Length byte", base.DEC),
    kind = ProtoField.uint8("ulmido.kind", "Kind", base.HEX, KIND_NAMES),
    counter = ProtoField.uint8("ulmido.counter", "Frame counter", base.DEC),
    object = ProtoField.int32("ulmido.object", "Object number", base.DEC),
    subsystem = ProtoField.uint8("ulmido.subsystem", "Subsystem", base.HEX),
    event = ProtoField.uint16("ulmido.event", "Event code", base.HEX),
    sector = ProtoField.uint16("ulmido.sector", "Sector", base.HEX),
    code = ProtoField.uint8("ulmido.code", "Code", base.HEX),
    params = ProtoField.bytes("ulmido.params", "Parameters"),
    marker = ProtoField.char("ulmido.marker", "Terminal marker"),
    terminal = ProtoField.string("ulmido.terminal", "Terminal type"),
    text = ProtoField.string("ulmido.text", "Text", base.UNICODE),
    reply = ProtoField.bytes("ulmido.reply", "Ulmido's answer"),
    ack_in = ProtoField.framenum("ulmido.ack_in", "Acknowledged in frame", base.NONE,
                                 frametype.RESPONSE),
    ack_of = ProtoField.framenum("ulmido.ack_of", "Acknowledgement of frame", base.NONE,
                                 frametype.REQUEST),
    ack_time = ProtoField.relative_time("ulmido.ack_time", "Time to the acknowledgement"),
}
-- The measurements, as numbers: L0-L3 for code 0, L4-L7 for code 1.
local MEASUREMENTS = {}
for i = 0, 7 do
    MEASUREMENTS[i] = ProtoField.uint16("ulmido.l" .. i, "L" .. i, base.HEX_DEC)
end

local ex = {
    unanswered = ProtoExpert.new("ulmido.unanswered", "Not acknowledged in the capture",
                                 expert.group.SEQUENCE, expert.severity.WARN),
    wrong = ProtoExpert.new("ulmido.wrong_acknowledgement", "Wrong acknowledgement",
                            expert.group.SEQUENCE, expert.severity.WARN),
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
ulmido.experts = {ex.unanswered, ex.wrong, ex.dropped}

---------------------------------------------------------------------------------------------------
-- The pane's text: Windows-1250 to UTF-8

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

-- Every byte as the pane shows it. A line holds no line break: the pane keeps a received LF and
-- CR as their control pictures.
local SHOWN = {}
for byte = 0, 255 do
    local code = byte < 0x80 and byte or UPPER_HALF[byte - 0x7F]
    if byte == 0x0A then
        code = 0x240A
    elseif byte == 0x0D then
        code = 0x240D
    end
    SHOWN[string.char(byte)] = Utf8(code)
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

local function WithKind(bytes, kind)
    return bytes:sub(1, 1) .. string.char(kind) .. bytes:sub(3)
end

-- The received bytes (at most 64) to what Ulmido makes of them: the kind it recognises, the line
-- for its left pane (Windows-1250), the answer it sends (nil for none), and the fields with their
-- positions for the tree.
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
    elseif kind == 0x01 and framed then
        d.decoded = DECODED.EVENT
        d.reply = WithKind(bytes, 0x10)
        frame_head()
        local number = object(3)
        local subsystem, event, sector = at(5), HighTriple(at, 6), LowTriple(at, 7)
        item(f.subsystem, 5, 1)
        item(f.event, 6, 2, event)
        item(f.sector, 7, 2, sector)
        marker(13)
        d.line = "Obiekt: " .. number .. "   Podsystem: " .. Hex(subsystem, 2)
                     .. "   Zdarzenie: " .. Hex(event, 3) .. "   Sektor: " .. Hex(sector, 3)
    elseif (kind == 0x04 or kind == 0x20) and framed then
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
            local first = selector * 4
            local values = {HighTriple(at, 6), LowTriple(at, 7), HighTriple(at, 9), LowTriple(at, 10)}
            local offsets = {6, 7, 9, 10}
            local line = "Pomiary z obiektu: " .. number
            for i = 1, 4 do
                item(MEASUREMENTS[first + i - 1], offsets[i], 2, values[i])
                line = line .. "  L" .. (first + i - 1) .. ": " .. Hex(values[i], 3)
            end
            d.line = line
        else
            d.line = "Potwierdzenie rozkazu - Obiekt: " .. number .. "   Rozkaz: " .. Hex(code, 2)
        end
        marker(13)
    elseif (kind == 0x02 or kind == 0x03) and framed then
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
    else
        d.decoded = DECODED.OTHER
        local text = bytes:sub(1, 5):match("^[^\0]*")
        if #text > 0 then
            item(f.text, 0, #text, text, true)
        end
        d.line = "Komunikat: " .. text
    end
    return d
end

---------------------------------------------------------------------------------------------------
-- Pairing (the rules are at the top of this file)

-- Per capture: frames[number] is what the first pass learnt of each frame; waiting[key] lists
-- the reports that still wait for the acknowledgement that key describes.
local state

local function Reset()
    state = {frames = {}, waiting = {}}
end
Reset()

local function CallsForAcknowledgement(bytes)
    local at = ByteReader(bytes)
    if IsTextReport(at) then
        return true
    end
    local kind = at(1)
    return (kind == 0x01 or kind == 0x02 or kind == 0x03 or kind == 0x04) and IsMarker(at(13))
end

-- What identifies the acknowledgement a report waits for, and what a datagram would acknowledge.
local function ReportKey(bytes)
    local at = ByteReader(bytes)
    if IsTextReport(at) then
        return "t" .. at(0)
    end
    return "f" .. (at(1) * 16 % 256) .. "," .. at(2)
end

local function AcknowledgementKeys(bytes)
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

-- The acknowledgement a report calls for: the same bytes, a frame's kind times 16.
local function ExpectedAcknowledgement(report)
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

-- "1.500 ms", as `ulmido-terminal decode` prints a delay.
local function Milliseconds(microseconds)
    local sign = microseconds < 0 and "-" or ""
    local magnitude = math.abs(microseconds)
    return string.format("%s%d.%03d ms", sign, math.floor(magnitude / 1000), magnitude % 1000)
end

-- The frame's time in whole microseconds since 1970, as a pcap file holds it. Wireshark gives it
-- as seconds in a double, which is within a quarter of a microsecond of the file's value.
local function Microseconds(pinfo)
    return math.floor(pinfo.abs_ts * 1000000 + 0.5)
end

-- The first pass, in frame order: is the datagram an acknowledgement of waiting reports, or a
-- report itself?
local function Pair(number, bytes, source, destination, time)
    local record = {}
    state.frames[number] = record
    local first
    for _, key in ipairs(AcknowledgementKeys(bytes)) do
        local reports = state.waiting[destination .. ">" .. source .. ":" .. key]
        if reports then
            for _, r in ipairs(reports) do
                local report = state.frames[r]
                report.acknowledgement = number
                report.delay = time - report.time
                report.mismatches = Mismatches(ExpectedAcknowledgement(report.bytes), bytes)
                if not first or r < first then
                    first = r
                end
            end
            state.waiting[destination .. ">" .. source .. ":" .. key] = nil
        end
    end
    if first then
        record.acknowledges = first
        record.mismatches = state.frames[first].mismatches
    elseif CallsForAcknowledgement(bytes) then
        record.report = true
        record.bytes = bytes
        record.time = time
        local key = source .. ">" .. destination .. ":" .. ReportKey(bytes)
        local reports = state.waiting[key] or {}
        reports[#reports + 1] = number
        state.waiting[key] = reports
    end
end

local function AddPairing(pinfo, tree, record)
    if record.report then
        if record.acknowledgement then
            local item = tree:add(f.ack_in, record.acknowledgement)
            item:set_text("Acknowledged in frame " .. record.acknowledgement .. " ("
                              .. Milliseconds(record.delay) .. ")")
            item:set_generated()
            local delay = NSTime(math.floor(record.delay / 1000000), record.delay % 1000000 * 1000)
            tree:add(f.ack_time, delay):set_generated()
        elseif pinfo.visited then
            tree:add_proto_expert_info(ex.unanswered)
        end
    elseif record.acknowledges then
        local item = tree:add(f.ack_of, record.acknowledges)
        item:set_text("Acknowledgement of frame " .. record.acknowledges)
        item:set_generated()
        local count = #record.mismatches
        if count > 0 then
            tree:add_proto_expert_info(ex.wrong, "Wrong acknowledgement of frame "
                                           .. record.acknowledges .. ": differs at "
                                           .. (count == 1 and "byte " or "bytes ")
                                           .. PositionList(record.mismatches))
        end
    end
end

---------------------------------------------------------------------------------------------------
-- Dissection

-- bytes: the datagram as captured; length: its length on the wire. tvb is nil for an empty
-- datagram, which has no bytes to point at.
local function Dissect(tvb, bytes, length, pinfo, tree)
    pinfo.cols.protocol = "ULMIDO"
    local number = pinfo.number
    -- A datagram quoted in an ICMP error (Ulmido answering at a closed port) was never
    -- received: it takes no part in the pairing.
    local record = {}
    if not pinfo.in_error_pkt then
        if not state.frames[number] then
            Pair(number, bytes, tostring(pinfo.net_src), tostring(pinfo.net_dst),
                 Microseconds(pinfo))
        end
        record = state.frames[number]
    end

    local root = tvb and tree:add(ulmido, tvb()) or tree:add(ulmido)
    if length > MAX_SHOWN then
        pinfo.cols.info = "(" .. (MAX_SHOWN + 1) .. " bytes or more: Ulmido leaves it without a "
                              .. "trace)"
        root:append_text(", not shown by Ulmido")
        root:add(f.decoded, DECODED.DROPPED):set_generated()
        root:add_proto_expert_info(ex.dropped)
        AddPairing(pinfo, root, record)
        return
    end

    local d = Decode(bytes)
    local line = PaneText(d.line)
    pinfo.cols.info = line
    root:append_text(", " .. DECODED_NAMES[d.decoded])
    root:add(f.decoded, d.decoded):set_generated()
    root:add(f.line, line):set_generated()
    -- An empty datagram (tvb nil) has no fields.
    for _, it in ipairs(d.items) do
        local range = tvb(it.offset, it.length)
        if it.text then
            root:add(it.field, range, PaneText(it.value))
        elseif it.value ~= nil then
            root:add(it.field, range, it.value)
        else
            root:add(it.field, range)
        end
    end
    if d.terminal then
        root:add(f.terminal, d.terminal):set_generated()
    end
    if d.reply then
        root:add(f.reply, ByteArray.new(d.reply, true):tvb("Ulmido's answer")()):set_generated()
    end
    AddPairing(pinfo, root, record)
end

function ulmido.dissector(tvb, pinfo, tree)
    Dissect(tvb, tvb:raw(), tvb:reported_len(), pinfo, tree)
    return tvb:len()
end

function ulmido.init()
    Reset()
end

-- The UDP dissector hands an empty datagram to no protocol, but Ulmido shows one ("Komunikat: "),
-- so it is picked up after all other dissectors have run.
local f_udp_length = Field.new("udp.length")
local f_udp_source = Field.new("udp.srcport")
local f_udp_destination = Field.new("udp.dstport")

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

local ports = {range = nil, set = {}}
local udp_ports = DissectorTable.get("udp.port")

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

local empty = Proto("ulmido_empty", "Ulmido terminal protocol, empty datagrams")

-- It runs for every frame of every capture, so the ports are looked at first.
function empty.dissector(tvb, pinfo, tree)
    if not (ports.set[pinfo.src_port] or ports.set[pinfo.dst_port]) then
        return
    end
    local lengths = {f_udp_length()}
    -- One UDP header only: not a datagram quoted inside an ICMP error.
    if #lengths ~= 1 or lengths[1].value ~= 8 then
        return
    end
    local source, destination = f_udp_source(), f_udp_destination()
    if not (ports.set[source.value] or ports.set[destination.value]) then
        return
    end
    Dissect(nil, "", 0, pinfo, tree)
end

register_postdissector(empty)
