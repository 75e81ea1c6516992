/* Wireshark and tshark dissector for the terminal protocol that Ulmido speaks with the terminals of
 * the alarm-monitoring system: UDP on ports 1024 (GPRS terminal) and 8024 (Ethernet terminal). An
 * epan plugin for Wireshark 4.0.
 *
 * Loading it: the Debian package installs ulmido.so into Wireshark's global plugin folder for
 * dissectors (/usr/lib/x86_64-linux-gnu/wireshark/plugins/4.0/epan on Debian 12; `tshark -G
 * folders` names the plugin folder, epan/ below it holds the dissectors). Without the package,
 * copy the build's wireshark/ulmido.so into the personal one (~/.local/lib/wireshark/plugins/4.0/
 * epan). The ports are the preference "ulmido.ports" (Edit > Preferences > Protocols > ULMIDO, or
 * -o ulmido.ports:1024,8024,9000).
 *
 * What it claims. A datagram on one of the ports is Ulmido's when it is a frame or a text report
 * (the kind tests below), whatever its other port; any other datagram of at most 64 bytes is
 * Ulmido's ("Komunikat: ") unless its other port belongs to another of Wireshark's dissectors (a
 * DNS or mDNS packet from port 1024), and one of 65 bytes or more that is no frame is not. What is
 * not Ulmido's is handed back, so that Wireshark's own dissectors take it. On any other port the
 * heuristic dissector "ulmido_udp" (on by default; Analyze > Enabled Protocols) takes only what
 * cannot be anything else: exactly 14 bytes, byte 0 0x0C, a known kind, the object number in
 * packed decimal digits and a marker 'X' or 'Y' at byte 13; or a text report of exactly n + 2
 * bytes (n 7 or 8) with a zero byte after the text, a packed-decimal object number and a marker.
 *
 * What it shows. Every datagram is decoded as if Ulmido had received it, with the tests, fields
 * and formats of Ulmido's decoder, in its order: text report, event report, terminal report and
 * command acknowledgement, command, anything else as "Komunikat: ". Ulmido's own answers (kinds
 * 0x10, 0x30, 0x40) and the commands it sends are decoded too, into their kind, counter, object
 * and the fields of the frame they answer.
 *
 * The Info column is a direction word, ": ", and the line that Ulmido's left pane shows for the
 * datagram, escaped:
 *   Report   a report that calls for an answer: text, event or terminal report (kinds 0x01, 0x04);
 *   Answer   an answer: kinds 0x10, 0x20, 0x30, 0x40, or a datagram paired as the answer to a
 *            report (a text report returned unchanged);
 *   Command  a command of kind 0x02 or 0x03, from either side;
 *   Text     anything else (a data line, a "Komunikat: ").
 * The field ulmido.line holds the same escaped line without the word. Escaped means: the pane's
 * line character for character (Windows-1250 read as Ulmido reads it, a received LF shown as
 * U+240A and CR as U+240D as the pane shows them), except that every other control character
 * (U+0000-U+001F, U+007F, U+0080-U+009F) is written as \x and two lower-case hexadecimal digits
 * of its code (ESC as \x1b), and a backslash as \\. A line without a backslash or a control
 * character is thus the pane's exactly, and no line ever carries a raw control byte to the
 * terminal of whoever runs tshark. The text field ulmido.text is escaped the same way. A datagram
 * of 65 bytes or more, which Ulmido leaves without a trace, has no line; its Info says so.
 *
 * Pairing reports with their answers (the rules of `ulmido-terminal decode`, so that both tools
 * pair alike):
 * - A report is a text report (byte 0 is 7 or 8 and a marker 'X' or 'Y' follows the text and the
 *   object number), or a frame of kind 0x01, 0x02, 0x03 or 0x04 with a marker at byte 13: event
 *   and terminal reports, and commands from either side.
 * - Its answer goes back in the same conversation: from the address and port the report went to,
 *   to the address and port it came from. It carries the kind times 16 and the same frame counter
 *   (byte 2), or, for a text report, is a text report with the same length byte. Of the reports
 *   waiting in the conversation, the nearest (latest) is answered first. A datagram that answers
 *   is not a report itself (a text report comes back unchanged).
 * - A right answer has the report's bytes with the kind times 16 (a text report: the same bytes);
 *   any other gets a warning naming the differing positions.
 * - An answer that goes to the reporter's address but to another port answers nothing: both it
 *   and the nearest waiting report it would answer get the warning "Wrong port: answer sent to
 *   port 8024, report came from port 9000", and the report stays waiting.
 * - A report with the same bytes as a report still waiting in the same conversation is a
 *   retransmission: ulmido.retransmission names the first copy.
 * - An ICMP error that quotes one of the datagrams (a host's "port unreachable", a router's "host
 *   unreachable") is linked to the latest earlier datagram of the same addresses and ports whose
 *   bytes begin with the quoted ones: that datagram gets the warning "Not delivered: ICMP port
 *   unreachable in frame N" (an answer: "Answer not delivered: ..."). A report is acknowledged
 *   only by an answer that reached it: one whose answer was not delivered is "answered, not
 *   delivered" (ulmido.undelivered_in on the report, ulmido.undelivered_of on the answer, never
 *   ulmido.ack_in and ulmido.ack_of), is not acknowledged, and gives the statistics no response
 *   time. A datagram quoted inside an ICMP error takes no part in pairing or statistics. The ICMP
 *   type and code (port, host, ...) are read from the packet in raw IP captures, as Ulmido
 *   records; in captures of other link types the warning says "ICMP error".
 * - All of it is worked out in one pass, in frame order. What an answer frame shows (the report it
 *   answers, ulmido.response_time, a wrong port) is known when it is read, so a plain `tshark -r`
 *   and `tshark -z io,stat` see it. What a frame learns from later frames (a report its answer or
 *   "Not acknowledged in the capture", any datagram an ICMP error, and so an answer that it was
 *   not delivered) shows in Wireshark in the tree of a selected frame, and in tshark with two
 *   passes (-2); the statistics (-z ulmido,stat) are drawn at the end and know it all.
 *
 * The empty datagram. Wireshark's UDP hands an empty payload to no dissector at all (port table,
 * heuristic or conversation), so no UDP dissector can give it the line Ulmido shows ("Komunikat:
 * "). In raw IP captures, which is how Ulmido records, a small step in front of the raw IP
 * dissector ("ulmido_rawip") gives it that line; in captures of other link types it shows as UDP
 * "Len=0". The same step reads the type and code of an ICMP error. It adds nothing to the tree
 * of its own, so the protocol hierarchy (-z io,phs) shows raw IP frames as it would without it.
 *
 * Statistics: Statistics > Ulmido terminal protocol, or tshark -q -z ulmido,stat: reports by
 * object and kind, acknowledged and not, the response times of the acknowledgements (min, mean,
 * max; a bounced answer has none), retransmissions and answers to a wrong port. Nothing of it
 * runs unless asked for.
 *
 * Cost to other traffic: nothing runs for a frame that is not on the ports, save the heuristic
 * (for UDP datagrams no other dissector took, and it looks at the length first) and the raw IP
 * step (for frames of raw IP captures only, a few bytes read after the raw IP dissector). */

#define WS_BUILD_DLL
#include <wireshark.h>

#include <epan/address.h>
#include <epan/expert.h>
#include <epan/funnel.h>
#include <epan/packet.h>
#include <epan/prefs.h>
#include <epan/range.h>
#include <epan/stat_tap_ui.h>
#include <epan/tap.h>
#include <epan/to_str.h>
#include <wiretap/wtap.h>
#include <wsutil/pint.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef ULMIDO_VERSION
#error "ULMIDO_VERSION names the project's version"
#endif

WS_DLL_PUBLIC_DEF const gchar plugin_version[] = ULMIDO_VERSION;
WS_DLL_PUBLIC_DEF const int plugin_want_major = WIRESHARK_VERSION_MAJOR;
WS_DLL_PUBLIC_DEF const int plugin_want_minor = WIRESHARK_VERSION_MINOR;

WS_DLL_PUBLIC void plugin_register(void);

/* Ulmido shows datagrams of at most this many bytes. */
#define MAX_SHOWN 64
#define GPRS_MARKER 0x58 /* 'X' */
#define ETHERNET_MARKER 0x59 /* 'Y' */
/* The preference's default. */
#define DEFAULT_PORTS "1024,8024"

enum decoded {
    DECODED_TEXT = 1,
    DECODED_EVENT,
    DECODED_REPORT,
    DECODED_ACKNOWLEDGEMENT,
    DECODED_COMMAND,
    DECODED_OTHER,
    DECODED_DROPPED
};
static const value_string decoded_names[] = {
    {DECODED_TEXT, "Text report"},
    {DECODED_EVENT, "Event report"},
    {DECODED_REPORT, "Terminal report"},
    {DECODED_ACKNOWLEDGEMENT, "Command acknowledgement"},
    {DECODED_COMMAND, "Command"},
    {DECODED_OTHER, "Other (Komunikat)"},
    {DECODED_DROPPED, "Not shown (65 bytes or more)"},
    {0, NULL},
};

enum direction { DIRECTION_REPORT = 1, DIRECTION_ANSWER, DIRECTION_COMMAND, DIRECTION_TEXT };
static const value_string direction_words[] = {
    {DIRECTION_REPORT, "Report"},
    {DIRECTION_ANSWER, "Answer"},
    {DIRECTION_COMMAND, "Command"},
    {DIRECTION_TEXT, "Text"},
    {0, NULL},
};

static const value_string kind_names[] = {
    {0x01, "event report"},
    {0x02, "command"},
    {0x03, "command with parameters"},
    {0x04, "terminal report"},
    {0x10, "answer to an event report"},
    {0x20, "command acknowledgement"},
    {0x30, "answer to a command with parameters"},
    {0x40, "answer to a terminal report"},
    {0, NULL},
};

/* The codes that the system itself gives a meaning: the two commands that carry the date and
 * time, whose acknowledgements are the measurement lines. */
static const value_string code_names[] = {
    {0xA0, "measurements L0-L3, with the date and time"},
    {0xA1, "measurements L4-L7, with the date and time"},
    {0, NULL},
};

static const value_string icmp_unreachable[] = {
    {0, "net unreachable"},
    {1, "host unreachable"},
    {2, "protocol unreachable"},
    {3, "port unreachable"},
    {4, "fragmentation needed"},
    {5, "source route failed"},
    {6, "destination network unknown"},
    {7, "destination host unknown"},
    {8, "source host isolated"},
    {9, "network administratively prohibited"},
    {10, "host administratively prohibited"},
    {11, "network unreachable for the type of service"},
    {12, "host unreachable for the type of service"},
    {13, "communication administratively prohibited"},
    {14, "host precedence violation"},
    {15, "precedence cutoff"},
    {0, NULL},
};

static int proto_ulmido = -1;
static int proto_ulmido_rawip = -1;
static gint ett_ulmido = -1;

static int hf_direction = -1;
static int hf_decoded = -1;
static int hf_line = -1;
static int hf_length = -1;
static int hf_kind = -1;
static int hf_counter = -1;
static int hf_object = -1;
static int hf_subsystem = -1;
static int hf_event = -1;
static int hf_sector = -1;
static int hf_code = -1;
static int hf_params = -1;
static int hf_marker = -1;
static int hf_terminal = -1;
static int hf_text = -1;
static int hf_reply = -1;
static int hf_ack_in = -1;
static int hf_ack_of = -1;
static int hf_undelivered_in = -1;
static int hf_undelivered_of = -1;
static int hf_response_time = -1;
static int hf_retransmission = -1;
static int hf_wrong_port_in = -1;
static int hf_wrong_port_of = -1;
static int hf_icmp_in = -1;
static int hf_icmp_of = -1;
/* The measurements, as numbers with the bits they take: L0-L3 for code 0, L4-L7 for code 1. */
static int hf_measurements[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

static expert_field ei_unanswered = EI_INIT;
static expert_field ei_wrong = EI_INIT;
static expert_field ei_wrong_port = EI_INIT;
static expert_field ei_not_delivered = EI_INIT;
static expert_field ei_retransmission = EI_INIT;
static expert_field ei_dropped = EI_INIT;

static dissector_handle_t ulmido_handle;
static dissector_handle_t rawip_handle;
static dissector_handle_t raw_ip_handle; /* Wireshark's own raw IP dissector */
static dissector_table_t udp_port_table;

/* The preference, and the ports it gave the port table last. */
static range_t *global_ports;
static range_t *applied_ports;

/* ------------------------------------------------------------------------------------------------
 * The pane's text: Windows-1250 to UTF-8, escaped */

/* The upper half of Windows-1250, as Ulmido reads it. The five positions that the code page leaves
 * unassigned (0x81, 0x83, 0x88, 0x90, 0x98) hold the C1 control of the same value. */
static const guint16 upper_half[128] = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021, /* 80 */
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179, /* 88 */
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, /* 90 */
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, /* 98 */
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7, /* A0 */
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, /* A8 */
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, /* B0 */
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, /* B8 */
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, /* C0 */
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, /* C8 */
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, /* D0 */
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, /* D8 */
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, /* E0 */
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, /* E8 */
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7, /* F0 */
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9, /* F8 */
};

/* Every byte as the pane shows it, escaped: LF and CR as the pane's control pictures, every other
 * control character as \xhh, a backslash as \\. Made once. */
static char shown[256][8];

static void make_shown(void)
{
    for (int byte = 0; byte < 256; ++byte) {
        const guint code = byte < 0x80 ? (guint)byte : upper_half[byte - 0x80];
        char *out = shown[byte];
        if (byte == 0x0A)
            g_unichar_to_utf8(0x240A, out);
        else if (byte == 0x0D)
            g_unichar_to_utf8(0x240D, out);
        else if (code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F))
            snprintf(out, sizeof shown[byte], "\\x%02x", code);
        else if (code == 0x5C)
            strcpy(out, "\\\\");
        else
            out[g_unichar_to_utf8(code, out)] = '\0';
    }
}

static const char *pane_text(wmem_allocator_t *scope, const guint8 *bytes, guint count)
{
    wmem_strbuf_t *text = wmem_strbuf_new(scope, "");
    for (guint i = 0; i < count; ++i)
        wmem_strbuf_append(text, shown[bytes[i]]);
    return wmem_strbuf_get_str(text);
}

/* ------------------------------------------------------------------------------------------------
 * Ulmido's decoder */

/* The received bytes; beyond them, zero. */
typedef struct
{
    const guint8 *bytes;
    guint count;
} datagram_t;

static guint at(const datagram_t *d, guint i)
{
    return i < d->count ? d->bytes[i] : 0;
}

static gboolean is_marker(guint byte)
{
    return byte == GPRS_MARKER || byte == ETHERNET_MARKER;
}

static gboolean is_text_report(const datagram_t *d)
{
    const guint n = at(d, 0);
    return (n == 7 || n == 8) && is_marker(at(d, n + 1));
}

static gboolean is_answer_kind(guint kind)
{
    return kind == 0x10 || kind == 0x20 || kind == 0x30 || kind == 0x40;
}

static gboolean is_report_kind(guint kind)
{
    return kind >= 0x01 && kind <= 0x04;
}

/* A frame of a kind this protocol knows, its marker at byte 13. */
static gboolean is_frame(const datagram_t *d)
{
    const guint kind = at(d, 1);
    return (is_report_kind(kind) || is_answer_kind(kind)) && is_marker(at(d, 13));
}

/* Four packed digits in two bytes; a nibble above ten makes the two bytes one big-endian number,
 * which Ulmido shows as a signed 16-bit value. */
static gint32 object_number(guint high, guint low)
{
    const guint nibbles[4] = {high >> 4, high & 15, low >> 4, low & 15};
    for (int i = 0; i < 4; ++i) {
        if (nibbles[i] > 10)
            return (gint16)(guint16)(high << 8 | low);
    }
    return (gint32)(nibbles[0] * 1000 + nibbles[1] * 100 + nibbles[2] * 10 + nibbles[3]);
}

/* Three nibbles from the high nibble of byte i, and from the low nibble of byte i. */
static guint high_triple(const datagram_t *d, guint i)
{
    return at(d, i) * 16 + at(d, i + 1) / 16;
}

static guint low_triple(const datagram_t *d, guint i)
{
    return (at(d, i) % 16) * 256 + at(d, i + 1);
}

/* One field of the tree, with its position. */
enum item_type { ITEM_PLAIN, ITEM_NUMBER, ITEM_TEXT };
typedef struct
{
    int *field;
    guint offset;
    guint length;
    enum item_type type;
    gint32 number; /* ITEM_NUMBER */
    const guint8 *text; /* ITEM_TEXT: Windows-1250 bytes, shown as the pane shows them */
    guint text_length;
} item_t;

#define MAX_ITEMS 16

/* What Ulmido makes of the received bytes: the kind it recognises, the line for its left pane
 * (Windows-1250), the answer it sends (NULL for none), and the fields with their positions for
 * the tree. Ulmido's own answers, which its decoder does not know, get the fields of the frame
 * they answer. */
typedef struct
{
    enum decoded decoded;
    wmem_strbuf_t *line;
    guint8 *reply;
    guint reply_length;
    const char *terminal;
    item_t items[MAX_ITEMS];
    int count;
} decoding_t;

static void add_item(decoding_t *r, int *field, guint offset, guint length)
{
    item_t *it = &r->items[r->count++];
    memset(it, 0, sizeof *it);
    it->field = field;
    it->offset = offset;
    it->length = length;
    it->type = ITEM_PLAIN;
}

static void add_text_item(decoding_t *r, guint offset, guint length, const guint8 *text,
                          guint text_length)
{
    add_item(r, &hf_text, offset, length);
    r->items[r->count - 1].type = ITEM_TEXT;
    r->items[r->count - 1].text = text;
    r->items[r->count - 1].text_length = text_length;
}

static void add_object(decoding_t *r, const datagram_t *d, guint offset)
{
    const gint32 value = object_number(at(d, offset), at(d, offset + 1));
    add_item(r, &hf_object, offset, 2);
    r->items[r->count - 1].type = ITEM_NUMBER;
    r->items[r->count - 1].number = value;
    wmem_strbuf_append_printf(r->line, "%d", value);
}

static void add_marker(decoding_t *r, const datagram_t *d, guint offset)
{
    add_item(r, &hf_marker, offset, 1);
    r->terminal = at(d, offset) == GPRS_MARKER ? "GPRS" : "Ethernet";
}

static void add_frame_head(decoding_t *r)
{
    add_item(r, &hf_length, 0, 1);
    add_item(r, &hf_kind, 1, 1);
    add_item(r, &hf_counter, 2, 1);
}

static void add_event_fields(decoding_t *r)
{
    add_item(r, &hf_subsystem, 5, 1);
    add_item(r, &hf_event, 6, 2);
    add_item(r, &hf_sector, 7, 2);
}

/* L0-L3 (first 0) or L4-L7 (first 4); line: where the pane's text for them goes, or NULL. */
static void add_measurements(decoding_t *r, const datagram_t *d, guint first, wmem_strbuf_t *line)
{
    const guint values[4]
        = {high_triple(d, 6), low_triple(d, 7), high_triple(d, 9), low_triple(d, 10)};
    const guint offsets[4] = {6, 7, 9, 10};
    for (guint i = 0; i < 4; ++i) {
        add_item(r, &hf_measurements[first + i], offsets[i], 2);
        if (line)
            wmem_strbuf_append_printf(line, "  L%u: %03X", first + i, values[i]);
    }
}

/* The received bytes with another kind at byte 1. */
static guint8 *with_kind(wmem_allocator_t *scope, const datagram_t *d, guint kind, guint *length)
{
    guint8 *copy = (guint8 *)wmem_memdup(scope, d->bytes, d->count);
    copy[1] = (guint8)kind;
    *length = d->count;
    return copy;
}

/* The length of the text up to the first zero byte, of at most count bytes from offset. */
static guint text_length(const datagram_t *d, guint offset, guint count)
{
    guint length = 0;
    while (length < count && offset + length < d->count && d->bytes[offset + length] != 0)
        ++length;
    return length;
}

static void decode(wmem_allocator_t *scope, const datagram_t *d, decoding_t *r)
{
    memset(r, 0, sizeof *r);
    r->line = wmem_strbuf_new(scope, "");
    const guint kind = at(d, 1);
    const gboolean framed = is_marker(at(d, 13));
    if (is_text_report(d)) {
        const guint n = at(d, 0);
        r->decoded = DECODED_TEXT;
        r->reply = (guint8 *)wmem_memdup(scope, d->bytes, d->count);
        r->reply_length = d->count;
        /* A zero byte ends the text early; the line still carries the blank and the number. */
        const guint length = text_length(d, 1, n - 3);
        add_item(r, &hf_length, 0, 1);
        add_text_item(r, 1, MAX(length, 1), d->bytes + 1, length);
        wmem_strbuf_append_len(r->line, (const char *)d->bytes + 1, length);
        wmem_strbuf_append_c(r->line, ' ');
        add_object(r, d, n - 1);
        add_marker(r, d, n + 1);
        return;
    }
    if (kind == 0x01 && framed) {
        r->decoded = DECODED_EVENT;
        r->reply = with_kind(scope, d, 0x10, &r->reply_length);
        add_frame_head(r);
        wmem_strbuf_append(r->line, "Obiekt: ");
        add_object(r, d, 3);
        add_event_fields(r);
        add_marker(r, d, 13);
        wmem_strbuf_append_printf(r->line, "   Podsystem: %02X   Zdarzenie: %03X   Sektor: %03X",
                                  at(d, 5), high_triple(d, 6), low_triple(d, 7));
        return;
    }
    if ((kind == 0x04 || kind == 0x20) && framed) {
        const gboolean report = kind == 0x04;
        r->decoded = report ? DECODED_REPORT : DECODED_ACKNOWLEDGEMENT;
        if (report)
            r->reply = with_kind(scope, d, 0x40, &r->reply_length);
        add_frame_head(r);
        const guint code = at(d, 5);
        /* An acknowledgement answers a command frame, whose measurement commands are 0xA0 and
         * 0xA1. */
        const int selector = report ? (int)code : (int)code - 0xA0;
        wmem_strbuf_t *number = wmem_strbuf_new(scope, "");
        wmem_strbuf_t *line = r->line;
        r->line = number;
        add_object(r, d, 3);
        r->line = line;
        add_item(r, &hf_code, 5, 1);
        if (selector == 0 || selector == 1) {
            wmem_strbuf_append_printf(r->line, "Pomiary z obiektu: %s",
                                      wmem_strbuf_get_str(number));
            add_measurements(r, d, (guint)selector * 4, r->line);
        } else {
            wmem_strbuf_append_printf(r->line, "Potwierdzenie rozkazu - Obiekt: %s   Rozkaz: %02X",
                                      wmem_strbuf_get_str(number), code);
        }
        add_marker(r, d, 13);
        return;
    }
    if ((kind == 0x02 || kind == 0x03) && framed) {
        r->decoded = DECODED_COMMAND;
        r->reply = with_kind(scope, d, kind * 16, &r->reply_length);
        add_frame_head(r);
        wmem_strbuf_append_printf(r->line, "Rozkaz - Typ: %u  Obiekt: ", kind);
        add_object(r, d, 3);
        add_item(r, &hf_code, 5, 1);
        wmem_strbuf_append_printf(r->line, "  Nr: %02X", at(d, 5));
        if (kind == 0x03) {
            add_item(r, &hf_params, 6, 7);
            wmem_strbuf_append(r->line, "  Param: ");
            for (guint i = 6; i <= 12; ++i)
                wmem_strbuf_append_printf(r->line, "%02X", at(d, i));
        }
        add_marker(r, d, 13);
        return;
    }

    r->decoded = DECODED_OTHER;
    const guint length = text_length(d, 0, 5);
    wmem_strbuf_append(r->line, "Komunikat: ");
    wmem_strbuf_append_len(r->line, (const char *)d->bytes, length);
    if (is_answer_kind(kind) && framed) {
        /* One of Ulmido's answers: the fields of the frame it answers. Its number is not part of
         * the line. */
        wmem_strbuf_t *line = r->line;
        r->line = wmem_strbuf_new(scope, "");
        add_frame_head(r);
        add_object(r, d, 3);
        r->line = line;
        if (kind == 0x10) {
            add_event_fields(r);
        } else if (kind == 0x40) {
            add_item(r, &hf_code, 5, 1);
            if (at(d, 5) == 0 || at(d, 5) == 1)
                add_measurements(r, d, at(d, 5) * 4, NULL);
        } else if (kind == 0x30) {
            add_item(r, &hf_code, 5, 1);
            add_item(r, &hf_params, 6, 7);
        }
        add_marker(r, d, 13);
    } else if (length > 0) {
        add_text_item(r, 0, length, d->bytes, length);
    }
}

/* What the datagram does, from its bytes alone; a datagram paired as an answer is an answer
 * whatever it holds. */
static enum direction direction_of(const datagram_t *d)
{
    if (is_text_report(d))
        return DIRECTION_REPORT;
    const guint kind = at(d, 1);
    if (is_marker(at(d, 13))) {
        if (kind == 0x01 || kind == 0x04)
            return DIRECTION_REPORT;
        if (kind == 0x02 || kind == 0x03)
            return DIRECTION_COMMAND;
        if (is_answer_kind(kind))
            return DIRECTION_ANSWER;
    }
    return DIRECTION_TEXT;
}

/* "0001 0011 0000 .... = Event code: 0x130": the bits of two bytes that a mask takes, and the
 * value in the pane's three upper-case hexadecimal digits, written as the number a filter takes
 * (ulmido.event == 0x130): the pane's "130" is no decimal number. */
static void set_twelve_bit_text(proto_item *item, const char *label, guint mask, guint high,
                                guint low)
{
    const guint word = high << 8 | low;
    char bits[20];
    int n = 0;
    for (int bit = 15; bit >= 0; --bit) {
        bits[n++] = (mask >> bit & 1) ? (char)('0' + (word >> bit & 1)) : '.';
        if (bit % 4 == 0 && bit > 0)
            bits[n++] = ' ';
    }
    bits[n] = '\0';
    const guint value = (mask == 0xFFF0 ? word >> 4 : word) & 0xFFF;
    proto_item_set_text(item, "%s = %s: 0x%03X", bits, label, value);
}

/* ------------------------------------------------------------------------------------------------
 * Pairing (the rules are at the top of this file) */

/* A list of frame numbers, oldest first. */
typedef struct
{
    guint32 *numbers;
    guint count;
    guint size;
} frame_list_t;

/* What the first pass learns of each datagram on the ports. */
typedef struct
{
    guint32 number;
    guint8 *bytes;
    guint count; /* captured */
    guint length; /* on the wire */
    const char *src;
    const char *dst;
    guint32 sport;
    guint32 dport;
    gint64 time; /* nanoseconds since the first frame */
    enum direction direction;
    guint32 answer; /* the frame of its answer */
    guint32 answers; /* the report it answers */
    gint64 response_time;
    guint *mismatches;
    guint mismatch_count;
    gboolean report;
    guint32 retransmission_of;
    guint32 wrong_port_in;
    guint32 wrong_port_of;
    guint32 icmp_in;
} record_t;

/* An ICMP error, made on first sight by whichever of the two ways sees it first: the raw IP step
 * (type and code) or the quoted datagram. */
typedef struct
{
    guint32 number;
    gboolean typed;
    guint type;
    guint code;
    gboolean linked;
    const char *src;
    const char *dst;
    guint32 sport;
    guint32 dport;
    guint8 *bytes;
    guint count;
    guint32 quotes;
} icmp_error_t;

/* Per capture, learnt in the first pass in frame order:
 *   frames     what was learnt of each datagram on the ports, by frame number;
 *   waiting    the reports still waiting for the answer a key describes, oldest first, by
 *              conversation ("A:p>B:q|answer");
 *   by_host    the same reports by their addresses and the port they went to ("A>B:q|answer"),
 *              for answers to another port;
 *   copies     the reports of a conversation with the same bytes ("A:p>B:q|answer|bytes"), for
 *              retransmissions;
 *   sent       the datagrams of a conversation ("A:p>B:q"), for the ICMP errors that quote them;
 *   errors     the ICMP errors, by frame. */
static struct
{
    wmem_map_t *frames;
    wmem_map_t *waiting;
    wmem_map_t *by_host;
    wmem_map_t *copies;
    wmem_map_t *sent;
    wmem_map_t *errors;
} state;

static void reset_state(void)
{
    wmem_allocator_t *scope = wmem_file_scope();
    state.frames = wmem_map_new(scope, g_direct_hash, g_direct_equal);
    state.waiting = wmem_map_new(scope, g_str_hash, g_str_equal);
    state.by_host = wmem_map_new(scope, g_str_hash, g_str_equal);
    state.copies = wmem_map_new(scope, g_str_hash, g_str_equal);
    state.sent = wmem_map_new(scope, g_str_hash, g_str_equal);
    state.errors = wmem_map_new(scope, g_direct_hash, g_direct_equal);
}

static void clear_state(void)
{
    memset(&state, 0, sizeof state);
}

static record_t *frame_record(guint32 number)
{
    return (record_t *)wmem_map_lookup(state.frames, GUINT_TO_POINTER(number));
}

static void push(wmem_map_t *map, char *key, guint32 number)
{
    frame_list_t *list = (frame_list_t *)wmem_map_lookup(map, key);
    if (!list) {
        list = wmem_new0(wmem_file_scope(), frame_list_t);
        wmem_map_insert(map, key, list);
    }
    if (list->count == list->size) {
        list->size = list->size ? list->size * 2 : 4;
        list->numbers = (guint32 *)wmem_realloc(wmem_file_scope(), list->numbers,
                                                list->size * sizeof *list->numbers);
    }
    list->numbers[list->count++] = number;
}

static frame_list_t *list_of(wmem_map_t *map, const char *key)
{
    return (frame_list_t *)wmem_map_lookup(map, key);
}

static gboolean calls_for_answer(const datagram_t *d)
{
    return is_text_report(d) || (is_report_kind(at(d, 1)) && is_marker(at(d, 13)));
}

/* What identifies the answer a report waits for. */
static char *report_key(wmem_allocator_t *scope, const datagram_t *d)
{
    if (is_text_report(d))
        return wmem_strdup_printf(scope, "t%u", at(d, 0));
    return wmem_strdup_printf(scope, "f%u,%u", at(d, 1) * 16 % 256, at(d, 2));
}

/* What a datagram would answer: up to two keys. */
static int answer_keys(wmem_allocator_t *scope, const datagram_t *d, char *keys[2])
{
    int count = 0;
    if (is_text_report(d))
        keys[count++] = wmem_strdup_printf(scope, "t%u", at(d, 0));
    if (d->count >= 3)
        keys[count++] = wmem_strdup_printf(scope, "f%u,%u", at(d, 1), at(d, 2));
    return count;
}

/* The positions where the received answer differs from the one the report calls for (the same
 * bytes, a frame's kind times 16); a difference in length lists the positions beyond the shorter
 * one. */
static void find_mismatches(const record_t *report, record_t *answer)
{
    const datagram_t r = {report->bytes, report->count};
    const gboolean same = is_text_report(&r) || report->count < 2;
    const guint longest = MAX(report->count, answer->count);
    answer->mismatches = wmem_alloc_array(wmem_file_scope(), guint, longest ? longest : 1);
    answer->mismatch_count = 0;
    for (guint i = 0; i < longest; ++i) {
        gboolean differs = i >= report->count || i >= answer->count;
        if (!differs) {
            const guint expected
                = i == 1 && !same ? report->bytes[1] * 16u % 256u : report->bytes[i];
            differs = expected != answer->bytes[i];
        }
        if (differs)
            answer->mismatches[answer->mismatch_count++] = i;
    }
}

/* "5", "5, 9-12": runs of neighbouring positions as ranges. */
static const char *position_list(wmem_allocator_t *scope, const guint *positions, guint count)
{
    wmem_strbuf_t *text = wmem_strbuf_new(scope, "");
    guint i = 0;
    while (i < count) {
        guint j = i;
        while (j + 1 < count && positions[j + 1] == positions[j] + 1)
            ++j;
        if (text->len > 0)
            wmem_strbuf_append(text, ", ");
        if (j == i)
            wmem_strbuf_append_printf(text, "%u", positions[i]);
        else
            wmem_strbuf_append_printf(text, "%u-%u", positions[i], positions[j]);
        i = j + 1;
    }
    return wmem_strbuf_get_str(text);
}

/* "1.500 ms" for a whole number of microseconds, "1.500250 ms" otherwise, as
 * `ulmido-terminal decode` prints a delay. */
static const char *milliseconds(wmem_allocator_t *scope, gint64 nanoseconds)
{
    const char *sign = nanoseconds < 0 ? "-" : "";
    const guint64 magnitude = nanoseconds < 0 ? (guint64)(-nanoseconds) : (guint64)nanoseconds;
    if (magnitude % 1000 == 0) {
        const guint64 micro = magnitude / 1000;
        return wmem_strdup_printf(scope, "%s%" G_GUINT64_FORMAT ".%03u ms", sign, micro / 1000,
                                  (guint)(micro % 1000));
    }
    return wmem_strdup_printf(scope, "%s%" G_GUINT64_FORMAT ".%06u ms", sign, magnitude / 1000000,
                              (guint)(magnitude % 1000000));
}

static const char *icmp_text(wmem_allocator_t *scope, const icmp_error_t *err)
{
    if (!err || !err->typed)
        return "ICMP error";
    if (err->type == 3) {
        const char *name = try_val_to_str(err->code, icmp_unreachable);
        if (name)
            return wmem_strdup_printf(scope, "ICMP %s", name);
        return wmem_strdup_printf(scope, "ICMP destination unreachable, code %u", err->code);
    }
    return wmem_strdup_printf(scope, "ICMP error of type %u, code %u", err->type, err->code);
}

/* The keys of a conversation's bytes, for retransmissions. */
static char *bytes_key(wmem_allocator_t *scope, const char *conversation, const guint8 *bytes,
                       guint count)
{
    wmem_strbuf_t *key = wmem_strbuf_new(scope, conversation);
    wmem_strbuf_append_c(key, '|');
    for (guint i = 0; i < count; ++i)
        wmem_strbuf_append_printf(key, "%02x", bytes[i]);
    return wmem_strbuf_finalize(key);
}

/* The first pass, in frame order: is the datagram the answer to a waiting report, an answer sent
 * to another port, or a report itself? scope: for what lasts only while the packet does. */
static void pair(wmem_allocator_t *scope, record_t *record)
{
    wmem_allocator_t *file = wmem_file_scope();
    const datagram_t d = {record->bytes, record->count};
    push(state.sent,
         wmem_strdup_printf(file, "%s:%u>%s:%u", record->src, record->sport, record->dst,
                            record->dport),
         record->number);

    /* An answer: the nearest report waiting in the conversation. */
    char *keys[2];
    const int key_count = answer_keys(scope, &d, keys);
    frame_list_t *best_list = NULL;
    guint32 best = 0;
    for (int k = 0; k < key_count; ++k) {
        frame_list_t *list = list_of(
            state.waiting, wmem_strdup_printf(scope, "%s:%u>%s:%u|%s", record->dst, record->dport,
                                              record->src, record->sport, keys[k]));
        if (list && list->count > 0 && (!best_list || list->numbers[list->count - 1] > best)) {
            best = list->numbers[list->count - 1];
            best_list = list;
        }
    }
    if (best_list) {
        --best_list->count;
        record_t *report = frame_record(best);
        report->answer = record->number;
        record->answers = best;
        record->response_time = record->time - report->time;
        find_mismatches(report, record);
        record->direction = DIRECTION_ANSWER;
        return;
    }

    /* An answer to the reporter's address at another port: it answers nothing. The nearest
     * waiting report without such an answer yet, else the nearest waiting one. */
    record_t *nearest = NULL;
    record_t *free_report = NULL;
    for (int k = 0; k < key_count; ++k) {
        const frame_list_t *list
            = list_of(state.by_host, wmem_strdup_printf(scope, "%s>%s:%u|%s", record->dst,
                                                        record->src, record->sport, keys[k]));
        for (guint i = list ? list->count : 0; i > 0; --i) {
            record_t *report = frame_record(list->numbers[i - 1]);
            if (!report->answer && report->sport != record->dport) {
                if (!nearest || report->number > nearest->number)
                    nearest = report;
                if (!report->wrong_port_in) {
                    if (!free_report || report->number > free_report->number)
                        free_report = report;
                    break;
                }
            }
        }
    }
    record_t *report = free_report ? free_report : nearest;
    if (report) {
        if (!report->wrong_port_in)
            report->wrong_port_in = record->number;
        record->wrong_port_of = report->number;
        record->direction = DIRECTION_ANSWER;
        return;
    }

    if (calls_for_answer(&d)) {
        record->report = TRUE;
        const char *key = report_key(scope, &d);
        char *conversation = wmem_strdup_printf(file, "%s:%u>%s:%u|%s", record->src, record->sport,
                                                record->dst, record->dport, key);
        char *copies_key = bytes_key(file, conversation, record->bytes, record->count);
        const frame_list_t *copies = list_of(state.copies, copies_key);
        for (guint i = copies ? copies->count : 0; i > 0; --i) {
            const record_t *earlier = frame_record(copies->numbers[i - 1]);
            if (!earlier->answer) {
                record->retransmission_of
                    = earlier->retransmission_of ? earlier->retransmission_of : earlier->number;
                break;
            }
        }
        push(state.copies, copies_key, record->number);
        push(state.waiting, conversation, record->number);
        push(state.by_host,
             wmem_strdup_printf(file, "%s>%s:%u|%s", record->src, record->dst, record->dport, key),
             record->number);
    }
}

/* An ICMP error quoting a datagram of these addresses and ports: the latest earlier one whose
 * bytes begin with the quoted ones. */
static void link_error(wmem_allocator_t *scope, icmp_error_t *err)
{
    const frame_list_t *list
        = list_of(state.sent, wmem_strdup_printf(scope, "%s:%u>%s:%u", err->src, err->sport,
                                                 err->dst, err->dport));
    for (guint i = list ? list->count : 0; i > 0; --i) {
        record_t *datagram = frame_record(list->numbers[i - 1]);
        if (datagram->number < err->number && datagram->count >= err->count
            && memcmp(datagram->bytes, err->bytes, err->count) == 0) {
            if (!datagram->icmp_in)
                datagram->icmp_in = err->number;
            err->quotes = datagram->number;
            return;
        }
    }
}

static icmp_error_t *error_of(guint32 number)
{
    icmp_error_t *err = (icmp_error_t *)wmem_map_lookup(state.errors, GUINT_TO_POINTER(number));
    if (!err) {
        err = wmem_new0(wmem_file_scope(), icmp_error_t);
        err->number = number;
        wmem_map_insert(state.errors, GUINT_TO_POINTER(number), err);
    }
    return err;
}

static icmp_error_t *find_error(guint32 number)
{
    return (icmp_error_t *)wmem_map_lookup(state.errors, GUINT_TO_POINTER(number));
}

/* A generated reference to another frame, with its text. */
static void frame_tree(proto_tree *tree, int field, tvbuff_t *tvb, guint32 number, const char *text)
{
    proto_item *item = proto_tree_add_uint(tree, field, tvb, 0, 0, number);
    proto_item_set_text(item, "%s", text);
    proto_item_set_generated(item);
}

/* The references to other frames go into tree, the expert infos onto root, the protocol's item. */
static void add_pairing(packet_info *pinfo, proto_item *root, proto_tree *tree, tvbuff_t *tvb,
                        const record_t *record)
{
    wmem_allocator_t *scope = pinfo->pool;
    const gboolean visited = PINFO_FD_VISITED(pinfo);
    if (record->report) {
        const record_t *answer = record->answer ? frame_record(record->answer) : NULL;
        if (answer && answer->icmp_in) {
            /* Answered, but the answer never arrived: no acknowledgement and no response time. */
            frame_tree(
                tree, hf_undelivered_in, tvb, answer->number,
                wmem_strdup_printf(scope, "Answered, not delivered, in frame %u", answer->number));
            expert_add_info_format(
                pinfo, root, &ei_unanswered,
                "Not acknowledged: the answer in frame %u was not delivered (%s in frame %u)",
                answer->number, icmp_text(scope, find_error(answer->icmp_in)), answer->icmp_in);
        } else if (answer) {
            frame_tree(tree, hf_ack_in, tvb, answer->number,
                       wmem_strdup_printf(scope, "Acknowledged in frame %u (%s)", answer->number,
                                          milliseconds(scope, answer->response_time)));
        } else if (visited) {
            expert_add_info(pinfo, root, &ei_unanswered);
        }
        if (record->retransmission_of) {
            const char *text = wmem_strdup_printf(scope, "Retransmission of frame %u",
                                                  record->retransmission_of);
            frame_tree(tree, hf_retransmission, tvb, record->retransmission_of, text);
            expert_add_info_format(pinfo, root, &ei_retransmission, "%s", text);
        }
        if (record->wrong_port_in && visited) {
            const record_t *wrong = frame_record(record->wrong_port_in);
            frame_tree(
                tree, hf_wrong_port_in, tvb, wrong->number,
                wmem_strdup_printf(scope, "Answered to another port in frame %u", wrong->number));
            expert_add_info_format(pinfo, root, &ei_wrong_port,
                                   "Wrong port: answer sent to port %u, report came from "
                                   "port %u (answer in frame %u)",
                                   wrong->dport, record->sport, wrong->number);
        }
    } else if (record->answers && record->icmp_in) {
        frame_tree(
            tree, hf_undelivered_of, tvb, record->answers,
            wmem_strdup_printf(scope, "Answer, not delivered, to frame %u", record->answers));
    } else if (record->answers) {
        frame_tree(tree, hf_ack_of, tvb, record->answers,
                   wmem_strdup_printf(scope, "Acknowledgement of frame %u", record->answers));
        /* Whole seconds rounded down, the nanoseconds never negative. */
        const gint64 time = record->response_time;
        gint64 seconds = time / 1000000000;
        gint64 nanoseconds = time % 1000000000;
        if (nanoseconds < 0) {
            nanoseconds += 1000000000;
            --seconds;
        }
        const nstime_t delta = {(time_t)seconds, (int)nanoseconds};
        proto_item_set_generated(proto_tree_add_time(tree, hf_response_time, tvb, 0, 0, &delta));
        if (record->mismatch_count > 0) {
            expert_add_info_format(
                pinfo, root, &ei_wrong, "Wrong acknowledgement of frame %u: differs at %s %s",
                record->answers, record->mismatch_count == 1 ? "byte" : "bytes",
                position_list(scope, record->mismatches, record->mismatch_count));
        }
    } else if (record->wrong_port_of) {
        const record_t *report = frame_record(record->wrong_port_of);
        frame_tree(
            tree, hf_wrong_port_of, tvb, report->number,
            wmem_strdup_printf(scope, "Answer to another port, of frame %u", report->number));
        expert_add_info_format(pinfo, root, &ei_wrong_port,
                               "Wrong port: answer sent to port %u, report came from port "
                               "%u (report in frame %u)",
                               record->dport, report->sport, report->number);
    }
    if (record->icmp_in && visited) {
        const icmp_error_t *err = find_error(record->icmp_in);
        frame_tree(tree, hf_icmp_in, tvb, record->icmp_in,
                   wmem_strdup_printf(scope, "ICMP error in frame %u", record->icmp_in));
        expert_add_info_format(pinfo, root, &ei_not_delivered, "%s%s in frame %u",
                               record->direction == DIRECTION_ANSWER ? "Answer not delivered: "
                                                                     : "Not delivered: ",
                               icmp_text(scope, err), record->icmp_in);
    }
}

/* ------------------------------------------------------------------------------------------------
 * Dissection */

/* The datagram's time in whole nanoseconds since the first frame. */
static gint64 nanoseconds_of(const packet_info *pinfo)
{
    return (gint64)pinfo->rel_ts.secs * 1000000000 + pinfo->rel_ts.nsecs;
}

/* What the first pass learns of a datagram on the ports. */
static record_t *learn(packet_info *pinfo, const datagram_t *d, guint length)
{
    record_t *record = frame_record(pinfo->num);
    if (record)
        return record;
    wmem_allocator_t *file = wmem_file_scope();
    record = wmem_new0(file, record_t);
    record->number = pinfo->num;
    record->bytes = (guint8 *)wmem_memdup(file, d->bytes, d->count);
    record->count = d->count;
    record->length = length;
    record->src = address_to_str(file, &pinfo->src);
    record->dst = address_to_str(file, &pinfo->dst);
    record->sport = pinfo->srcport;
    record->dport = pinfo->destport;
    record->time = nanoseconds_of(pinfo);
    record->direction = direction_of(d);
    wmem_map_insert(state.frames, GUINT_TO_POINTER(record->number), record);
    pair(pinfo->pool, record);
    return record;
}

/* The datagram: d its captured bytes, length its length on the wire; tvb holds them, or, for an
 * empty datagram (has_bytes false), is the frame that carries it, with no bytes to point at. */
static void dissect_datagram(tvbuff_t *tvb, gboolean has_bytes, const datagram_t *d, guint length,
                             packet_info *pinfo, proto_tree *tree)
{
    const gboolean quoted = pinfo->flags.in_error_pkt;
    const gboolean visited = PINFO_FD_VISITED(pinfo);
    record_t quoted_record;
    const record_t *record;
    if (quoted) {
        /* A datagram quoted in an ICMP error was never received: it only names what it quotes. */
        icmp_error_t *err = error_of(pinfo->num);
        if (!visited && !err->linked) {
            wmem_allocator_t *file = wmem_file_scope();
            err->src = address_to_str(file, &pinfo->src);
            err->dst = address_to_str(file, &pinfo->dst);
            err->sport = pinfo->srcport;
            err->dport = pinfo->destport;
            err->bytes = (guint8 *)wmem_memdup(file, d->bytes, d->count);
            err->count = d->count;
            err->linked = TRUE;
            link_error(pinfo->pool, err);
        }
        memset(&quoted_record, 0, sizeof quoted_record);
        quoted_record.direction = direction_of(d);
        record = &quoted_record;
    } else {
        record = learn(pinfo, d, length);
    }

    proto_item *root = proto_tree_add_item(tree, proto_ulmido, tvb, 0, has_bytes ? -1 : 0, ENC_NA);
    proto_tree *subtree = proto_item_add_subtree(root, ett_ulmido);
    const char *word = val_to_str_const(record->direction, direction_words, "");
    proto_item_set_generated(
        proto_tree_add_uint(subtree, hf_direction, tvb, 0, 0, record->direction));
    if (!quoted)
        col_set_str(pinfo->cinfo, COL_PROTOCOL, "ULMIDO");
    if (length > MAX_SHOWN) {
        if (!quoted)
            col_add_fstr(pinfo->cinfo, COL_INFO,
                         "%s: (%d bytes or more: Ulmido leaves it without a trace)", word,
                         MAX_SHOWN + 1);
        proto_item_append_text(root, ", %s, not shown by Ulmido", word);
        proto_item_set_generated(
            proto_tree_add_uint(subtree, hf_decoded, tvb, 0, 0, DECODED_DROPPED));
        expert_add_info(pinfo, root, &ei_dropped);
    } else {
        decoding_t r;
        decode(pinfo->pool, d, &r);
        const char *line = pane_text(pinfo->pool, (const guint8 *)wmem_strbuf_get_str(r.line),
                                     (guint)wmem_strbuf_get_len(r.line));
        if (!quoted)
            col_add_fstr(pinfo->cinfo, COL_INFO, "%s: %s", word, line);
        proto_item_append_text(root, ", %s, %s", word,
                               val_to_str_const(r.decoded, decoded_names, ""));
        proto_item_set_generated(proto_tree_add_uint(subtree, hf_decoded, tvb, 0, 0, r.decoded));
        proto_item_set_generated(proto_tree_add_string(subtree, hf_line, tvb, 0, 0, line));
        /* An empty datagram has no fields; a quoted one only those it holds. */
        for (int i = 0; has_bytes && i < r.count; ++i) {
            const item_t *it = &r.items[i];
            if (it->offset + it->length > d->count)
                continue;
            const gint offset = (gint)it->offset;
            const gint span = (gint)it->length;
            if (it->type == ITEM_TEXT) {
                proto_tree_add_string(subtree, *it->field, tvb, offset, span,
                                      pane_text(pinfo->pool, it->text, it->text_length));
            } else if (it->type == ITEM_NUMBER) {
                proto_tree_add_int(subtree, *it->field, tvb, offset, span, it->number);
            } else {
                proto_item *item
                    = proto_tree_add_item(subtree, *it->field, tvb, offset, span, ENC_BIG_ENDIAN);
                const guint high = d->bytes[it->offset];
                const guint low = it->length > 1 ? d->bytes[it->offset + 1] : 0;
                if (it->field == &hf_event) {
                    set_twelve_bit_text(item, "Event code", 0xFFF0, high, low);
                } else if (it->field == &hf_sector) {
                    set_twelve_bit_text(item, "Sector", 0x0FFF, high, low);
                } else if (it->field >= &hf_measurements[0] && it->field <= &hf_measurements[7]) {
                    const int index = (int)(it->field - hf_measurements);
                    char label[4];
                    snprintf(label, sizeof label, "L%d", index);
                    set_twelve_bit_text(item, label, index % 2 == 0 ? 0xFFF0 : 0x0FFF, high, low);
                } else if (it->field == &hf_code) {
                    const guint code = d->bytes[5];
                    const char *name = try_val_to_str(code, code_names);
                    if ((r.decoded == DECODED_REPORT || d->bytes[1] == 0x40) && code < 2)
                        proto_item_append_text(item, " (measurements L%u-L%u)", code * 4,
                                               code * 4 + 3);
                    else if (name)
                        proto_item_append_text(item, " (%s)", name);
                }
            }
        }
        if (r.terminal)
            proto_item_set_generated(
                proto_tree_add_string(subtree, hf_terminal, tvb, 0, 0, r.terminal));
        if (r.reply) {
            tvbuff_t *reply
                = tvb_new_child_real_data(tvb, r.reply, r.reply_length, (gint)r.reply_length);
            add_new_data_source(pinfo, reply, "Ulmido's answer");
            proto_item_set_generated(proto_tree_add_item(subtree, hf_reply, reply, 0, -1, ENC_NA));
        }
    }
    if (quoted) {
        const icmp_error_t *err = find_error(pinfo->num);
        if (err && err->quotes)
            frame_tree(subtree, hf_icmp_of, tvb, err->quotes,
                       wmem_strdup_printf(pinfo->pool, "Quoted datagram: frame %u", err->quotes));
        return;
    }
    add_pairing(pinfo, root, subtree, tvb, record);
}

/* Whether a datagram on the ports is this protocol's: a frame or a text report is, else one of
 * at most 64 bytes whose other port (the one that is not the protocol's, if any) belongs to no
 * other dissector. */
static gboolean claims(const datagram_t *d, guint length, const packet_info *pinfo)
{
    if (is_text_report(d) || is_frame(d))
        return TRUE;
    if (length > MAX_SHOWN)
        return FALSE;
    guint32 other = 0;
    if (!value_is_in_range(applied_ports, pinfo->srcport))
        other = pinfo->srcport;
    else if (!value_is_in_range(applied_ports, pinfo->destport))
        other = pinfo->destport;
    else
        return TRUE;
    const dissector_handle_t owner = dissector_get_uint_handle(udp_port_table, other);
    return !owner || owner == ulmido_handle;
}

static int dissect_ulmido(tvbuff_t *tvb, packet_info *pinfo, proto_tree *tree, void *data _U_)
{
    const guint count = tvb_captured_length(tvb);
    const datagram_t d = {tvb_get_ptr(tvb, 0, (gint)count), count};
    const guint length = tvb_reported_length(tvb);
    if (!claims(&d, length, pinfo))
        return 0;
    dissect_datagram(tvb, TRUE, &d, length, pinfo, tree);
    return (int)count;
}

/* Only what cannot be anything else, on any port: a whole frame of 14 bytes or a whole text
 * report, with the object number in packed decimal digits. */
static gboolean packed_decimal(guint high, guint low)
{
    return (high & 15) <= 9 && high >> 4 <= 9 && (low & 15) <= 9 && low >> 4 <= 9;
}

static gboolean unambiguous(const datagram_t *d)
{
    if (d->count == 14)
        return at(d, 0) == 0x0C && is_frame(d) && packed_decimal(at(d, 3), at(d, 4));
    if (d->count == 9 || d->count == 10) {
        const guint n = at(d, 0);
        return n + 2 == d->count && is_text_report(d) && at(d, n - 2) == 0
               && packed_decimal(at(d, n - 1), at(d, n));
    }
    return FALSE;
}

static gboolean dissect_heuristic(tvbuff_t *tvb, packet_info *pinfo, proto_tree *tree,
                                  void *data _U_)
{
    const guint count = tvb_captured_length(tvb);
    if (count != 14 && count != 9 && count != 10)
        return FALSE;
    const datagram_t d = {tvb_get_ptr(tvb, 0, (gint)count), count};
    if (!unambiguous(&d))
        return FALSE;
    dissect_datagram(tvb, TRUE, &d, tvb_reported_length(tvb), pinfo, tree);
    return TRUE;
}

/* ------------------------------------------------------------------------------------------------
 * Raw IP captures: the empty datagram, and the type and code of an ICMP error */

/* The ICMP errors that quote the packet they are about: destination unreachable, source quench,
 * redirect, time exceeded, parameter problem. */
static gboolean is_icmp_error(guint type)
{
    return type == 3 || type == 4 || type == 5 || type == 11 || type == 12;
}

static gboolean on_ports(guint port)
{
    return value_is_in_range(applied_ports, port);
}

static const char *dotted(wmem_allocator_t *scope, const guint8 *bytes)
{
    return wmem_strdup_printf(scope, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
}

static int dissect_rawip(tvbuff_t *tvb, packet_info *pinfo, proto_tree *tree, void *data)
{
    /* A frame the raw IP dissector finds malformed is marked so by the frame dissector, which
     * catches the exception; nothing of ours follows. */
    const int taken = call_dissector_with_data(raw_ip_handle, tvb, pinfo, tree, data);
    const guint size = tvb_captured_length(tvb);
    /* IPv4, a 20-byte header or more, not a fragment: otherwise nothing of ours. */
    if (size < 28 || tvb_get_guint8(tvb, 0) >> 4 != 4)
        return taken;
    const guint8 *head = tvb_get_ptr(tvb, 0, (gint)MIN(size, 60));
    const guint ihl = (head[0] & 15u) * 4;
    if (ihl < 20 || size < ihl + 8 || (pntoh16(head + 6) & 0x3FFF) != 0)
        return taken;
    const guint protocol = head[9];
    if (protocol == 17 && size == ihl + 8) {
        const guint8 *udp = tvb_get_ptr(tvb, (gint)ihl, 8);
        if (pntoh16(udp + 4) == 8 && (on_ports(pntoh16(udp)) || on_ports(pntoh16(udp + 2)))) {
            const datagram_t empty = {(const guint8 *)"", 0};
            dissect_datagram(tvb, FALSE, &empty, 0, pinfo, tree);
        }
    } else if (protocol == 1 && size >= ihl + 8 + 28) {
        const guint8 *icmp = tvb_get_ptr(tvb, (gint)ihl, 8 + 28);
        const guint inner = 8 + (icmp[8] & 15u) * 4;
        if (!is_icmp_error(icmp[0]) || icmp[17] != 17 || icmp[8] >> 4 != 4 || inner < 28
            || size < ihl + inner + 8)
            return taken;
        const guint8 *udp = tvb_get_ptr(tvb, (gint)(ihl + inner), 8);
        const guint sport = pntoh16(udp);
        const guint dport = pntoh16(udp + 2);
        if (!(on_ports(sport) || on_ports(dport) || find_error(pinfo->num)))
            return taken;
        icmp_error_t *err = error_of(pinfo->num);
        if (!PINFO_FD_VISITED(pinfo) && !err->typed) {
            wmem_allocator_t *file = wmem_file_scope();
            err->typed = TRUE;
            err->type = icmp[0];
            err->code = icmp[1];
            if (!err->linked) {
                /* A quote without bytes, which UDP hands to no dissector. */
                err->src = dotted(file, icmp + 8 + 12);
                err->dst = dotted(file, icmp + 8 + 16);
                err->sport = sport;
                err->dport = dport;
                const guint quoted = size - ihl - inner - 8;
                err->bytes = quoted > 0
                                 ? (guint8 *)tvb_memdup(file, tvb, (gint)(ihl + inner + 8), quoted)
                                 : NULL;
                err->count = quoted;
                err->linked = TRUE;
                link_error(pinfo->pool, err);
            }
        }
    }
    return taken;
}

/* ------------------------------------------------------------------------------------------------
 * Statistics: tshark -q -z ulmido,stat, and Statistics > Ulmido terminal protocol */

typedef struct
{
    gint32 object;
    const char *kind;
    guint reports;
    guint acknowledged;
    guint retransmissions;
    guint wrong_port;
    gint64 *times;
    guint time_count;
} stat_row_t;

static const char *kind_name(wmem_allocator_t *scope, const datagram_t *d)
{
    if (is_text_report(d))
        return "text report";
    return wmem_strdup_printf(scope, "0x%02X %s", at(d, 1),
                              val_to_str_const(at(d, 1), kind_names, ""));
}

static gint compare_records(gconstpointer a, gconstpointer b)
{
    const record_t *x = *(const record_t *const *)a;
    const record_t *y = *(const record_t *const *)b;
    return x->number < y->number ? -1 : x->number > y->number ? 1 : 0;
}

static gint compare_rows(gconstpointer a, gconstpointer b)
{
    const stat_row_t *x = *(const stat_row_t *const *)a;
    const stat_row_t *y = *(const stat_row_t *const *)b;
    if (x->object != y->object)
        return x->object < y->object ? -1 : 1;
    return strcmp(x->kind, y->kind);
}

static void collect_record(gpointer key _U_, gpointer value, gpointer user_data)
{
    g_ptr_array_add((GPtrArray *)user_data, value);
}

static void count_report(stat_row_t *row, const record_t *record, guint capacity)
{
    if (!row->times)
        row->times = g_new(gint64, capacity);
    ++row->reports;
    /* An answer that an ICMP error bounced acknowledges nothing and has no response time. */
    const record_t *answer = record->answer ? frame_record(record->answer) : NULL;
    if (answer && !answer->icmp_in) {
        row->times[row->time_count++] = answer->response_time;
        ++row->acknowledged;
    }
    if (record->retransmission_of)
        ++row->retransmissions;
    if (record->wrong_port_in)
        ++row->wrong_port;
}

static void append_times(wmem_allocator_t *scope, GString *out, const stat_row_t *row)
{
    if (row->time_count == 0) {
        g_string_append(out, "-");
        return;
    }
    gint64 low = row->times[0];
    gint64 high = row->times[0];
    double sum = 0;
    for (guint i = 0; i < row->time_count; ++i) {
        low = MIN(low, row->times[i]);
        high = MAX(high, row->times[i]);
        sum += (double)row->times[i];
    }
    const gint64 mean = (gint64)floor(sum / row->time_count + 0.5);
    g_string_append_printf(out, "%s / %s / %s", milliseconds(scope, low), milliseconds(scope, mean),
                           milliseconds(scope, high));
}

static void append_line(wmem_allocator_t *scope, GString *out, const char *object,
                        const stat_row_t *row)
{
    g_string_append_printf(out, "\n%-8s %-40s %7u %7u %7u %7u %7u  ", object, row->kind,
                           row->reports, row->acknowledged, row->reports - row->acknowledged,
                           row->retransmissions, row->wrong_port);
    append_times(scope, out, row);
}

/* The statistics' text, without a newline at the end. */
static GString *statistics(void)
{
    wmem_allocator_t *scope = wmem_allocator_new(WMEM_ALLOCATOR_SIMPLE);
    GString *out = g_string_new("Ulmido terminal protocol: reports and their answers\n");
    g_string_append_printf(out, "%-8s %-40s %7s %7s %7s %7s %7s  %s", "Object", "Kind", "Reports",
                           "Acked", "Unacked", "Retrans", "WrongPt",
                           "Response time min / mean / max");
    GPtrArray *records = g_ptr_array_new();
    if (state.frames)
        wmem_map_foreach(state.frames, collect_record, records);
    g_ptr_array_sort(records, compare_records);
    GPtrArray *rows = g_ptr_array_new();
    GHashTable *by_key = g_hash_table_new(g_str_hash, g_str_equal);
    stat_row_t total;
    memset(&total, 0, sizeof total);
    total.kind = "all";
    for (guint i = 0; i < records->len; ++i) {
        const record_t *record = (const record_t *)g_ptr_array_index(records, i);
        if (!record->report)
            continue;
        const datagram_t d = {record->bytes, record->count};
        const gint32 object = is_text_report(&d)
                                  ? object_number(at(&d, at(&d, 0) - 1), at(&d, at(&d, 0)))
                                  : object_number(at(&d, 3), at(&d, 4));
        const char *kind = kind_name(scope, &d);
        char *key = wmem_strdup_printf(scope, "%d|%s", object, kind);
        stat_row_t *row = (stat_row_t *)g_hash_table_lookup(by_key, key);
        if (!row) {
            row = wmem_new0(scope, stat_row_t);
            row->object = object;
            row->kind = kind;
            g_hash_table_insert(by_key, key, row);
            g_ptr_array_add(rows, row);
        }
        count_report(row, record, records->len);
        count_report(&total, record, records->len);
    }
    g_ptr_array_sort(rows, compare_rows);
    for (guint i = 0; i < rows->len; ++i) {
        stat_row_t *row = (stat_row_t *)g_ptr_array_index(rows, i);
        append_line(scope, out, wmem_strdup_printf(scope, "%d", row->object), row);
        g_free(row->times);
    }
    append_line(scope, out, "all", &total);
    g_free(total.times);
    g_hash_table_destroy(by_key);
    g_ptr_array_free(rows, TRUE);
    g_ptr_array_free(records, TRUE);
    wmem_destroy_allocator(scope);
    return out;
}

/* The listeners only make Wireshark dissect every frame; the figures are the dissector's own. */
static tap_packet_status stat_packet(void *tapdata _U_, packet_info *pinfo _U_,
                                     epan_dissect_t *edt _U_, const void *data _U_,
                                     tap_flags_t flags _U_)
{
    return TAP_PACKET_DONT_REDRAW;
}

/* tshark: the statistics at the end of the run. */
static int stat_listener;

static void stat_draw(void *tapdata _U_)
{
    GString *text = statistics();
    const GString *rule = g_string_new(NULL);
    for (int i = 0; i < 110; ++i)
        g_string_append_c((GString *)rule, '=');
    printf("%s\n%s\n%s\n", rule->str, text->str, rule->str);
    g_string_free((GString *)rule, TRUE);
    g_string_free(text, TRUE);
}

static void stat_init(const char *opt_arg _U_, void *userdata _U_)
{
    GString *error = register_tap_listener("frame", &stat_listener, "ulmido", TL_REQUIRES_NOTHING,
                                           NULL, stat_packet, stat_draw, NULL);
    if (error) {
        fprintf(stderr, "tshark: ulmido,stat: %s\n", error->str);
        g_string_free(error, TRUE);
        exit(1);
    }
}

static stat_tap_ui stat_ui
    = {REGISTER_PACKET_STAT_GROUP_UNSORTED, NULL, "ulmido,stat", stat_init, 0, NULL};

/* Wireshark: the menu item opens a text window that the statistics fill, redrawn with every
 * retap, until the window closes. */
typedef struct
{
    funnel_text_window_t *window;
} window_listener_t;

static void window_draw(void *tapdata)
{
    const window_listener_t *listener = (const window_listener_t *)tapdata;
    const funnel_ops_t *ops = funnel_get_funnel_ops();
    GString *text = statistics();
    if (ops && listener->window)
        ops->set_text(listener->window, text->str);
    g_string_free(text, TRUE);
}

static void window_closed(void *tapdata)
{
    remove_tap_listener(tapdata);
    g_free(tapdata);
}

static void open_window(gpointer callback_data _U_)
{
    const funnel_ops_t *ops = funnel_get_funnel_ops();
    if (!ops || !ops->new_text_window)
        return;
    window_listener_t *listener = g_new0(window_listener_t, 1);
    GString *error = register_tap_listener("frame", listener, "ulmido", TL_REQUIRES_NOTHING, NULL,
                                           stat_packet, window_draw, NULL);
    if (error) {
        g_string_free(error, TRUE);
        g_free(listener);
        return;
    }
    listener->window = ops->new_text_window(ops->ops_id, "Ulmido terminal protocol");
    ops->set_close_cb(listener->window, window_closed, listener);
    ops->retap_packets(ops->ops_id);
}

/* ------------------------------------------------------------------------------------------------
 * Registration */

static void apply_ports(void)
{
    if (applied_ports && ranges_are_equal(applied_ports, global_ports))
        return;
    if (applied_ports) {
        dissector_delete_uint_range("udp.port", applied_ports, ulmido_handle);
        wmem_free(wmem_epan_scope(), applied_ports);
    }
    applied_ports = range_copy(wmem_epan_scope(), global_ports);
    dissector_add_uint_range("udp.port", applied_ports, ulmido_handle);
}

static void proto_register_ulmido(void)
{
    static hf_register_info hf[] = {
        {&hf_direction,
         {"Direction", "ulmido.direction", FT_UINT8, BASE_DEC, VALS(direction_words), 0x0,
          "What the datagram does: 1 a report calling for an answer, 2 an answer, 3 a command, "
          "4 anything else",
          HFILL}},
        {&hf_decoded,
         {"Decoded as", "ulmido.decoded", FT_UINT8, BASE_DEC, VALS(decoded_names), 0x0,
          "The kind that Ulmido's decoder recognises when it receives the datagram", HFILL}},
        {&hf_line,
         {"Line", "ulmido.line", FT_STRING, BASE_NONE, NULL, 0x0,
          "The line Ulmido's left pane shows for the datagram, control characters written as "
          "\\xhh and a backslash as \\\\",
          HFILL}},
        {&hf_length,
         {"Length byte", "ulmido.length", FT_UINT8, BASE_DEC, NULL, 0x0,
          "Byte 0: 0x0C in a frame, n (7 or 8) in a text report", HFILL}},
        {&hf_kind,
         {"Kind", "ulmido.kind", FT_UINT8, BASE_HEX, VALS(kind_names), 0x0,
          "Byte 1 of a frame; an answer carries the kind times 16", HFILL}},
        {&hf_counter,
         {"Frame counter", "ulmido.counter", FT_UINT8, BASE_DEC, NULL, 0x0,
          "Byte 2 of a frame, returned in its answer", HFILL}},
        {&hf_object,
         {"Object number", "ulmido.object", FT_INT32, BASE_DEC, NULL, 0x0,
          "The terminal's number, four packed decimal digits; with a nibble above ten the two "
          "bytes as a signed number, as Ulmido shows",
          HFILL}},
        {&hf_subsystem,
         {"Subsystem", "ulmido.subsystem", FT_UINT8, BASE_HEX, NULL, 0x0,
          "Byte 5 of an event report", HFILL}},
        {&hf_event,
         {"Event code", "ulmido.event", FT_UINT16, BASE_HEX, NULL, 0xFFF0,
          "Three nibbles from the high nibble of byte 6 of an event report", HFILL}},
        {&hf_sector,
         {"Sector", "ulmido.sector", FT_UINT16, BASE_HEX, NULL, 0x0FFF,
          "Three nibbles from the low nibble of byte 7 of an event report", HFILL}},
        {&hf_code,
         {"Code", "ulmido.code", FT_UINT8, BASE_HEX, NULL, 0x0,
          "Byte 5: the command code of a command or its acknowledgement; in a terminal report 00 "
          "for L0-L3, 01 for L4-L7, else the code of the command it confirms",
          HFILL}},
        {&hf_params,
         {"Parameters", "ulmido.params", FT_BYTES, BASE_NONE, NULL, 0x0,
          "Bytes 6-12 of a command of kind 3", HFILL}},
        {&hf_marker,
         {"Terminal marker", "ulmido.marker", FT_CHAR, BASE_HEX, NULL, 0x0,
          "'X' for a GPRS terminal, 'Y' for an Ethernet terminal", HFILL}},
        {&hf_terminal,
         {"Terminal type", "ulmido.terminal", FT_STRING, BASE_NONE, NULL, 0x0,
          "The terminal type that the marker names: GPRS or Ethernet", HFILL}},
        {&hf_text,
         {"Text", "ulmido.text", FT_STRING, BASE_NONE, NULL, 0x0,
          "The text of a text report or of a \"Komunikat: \", control characters written as "
          "\\xhh and a backslash as \\\\",
          HFILL}},
        {&hf_reply,
         {"Ulmido's answer", "ulmido.reply", FT_BYTES, BASE_NONE, NULL, 0x0,
          "The answer Ulmido sends when it receives the datagram", HFILL}},
        {&hf_ack_in,
         {"Acknowledged in frame", "ulmido.ack_in", FT_FRAMENUM, BASE_NONE,
          FRAMENUM_TYPE(FT_FRAMENUM_RESPONSE), 0x0, "The frame of the report's answer", HFILL}},
        {&hf_ack_of,
         {"Acknowledgement of frame", "ulmido.ack_of", FT_FRAMENUM, BASE_NONE,
          FRAMENUM_TYPE(FT_FRAMENUM_REQUEST), 0x0, "The frame of the report it answers", HFILL}},
        {&hf_undelivered_in,
         {"Answered, not delivered, in frame", "ulmido.undelivered_in", FT_FRAMENUM, BASE_NONE,
          FRAMENUM_TYPE(FT_FRAMENUM_NONE), 0x0,
          "The report's answer, which an ICMP error says was not delivered: the report is not "
          "acknowledged",
          HFILL}},
        {&hf_undelivered_of,
         {"Answer, not delivered, to frame", "ulmido.undelivered_of", FT_FRAMENUM, BASE_NONE,
          FRAMENUM_TYPE(FT_FRAMENUM_NONE), 0x0,
          "The report this answer would acknowledge, had it not been bounced by an ICMP error",
          HFILL}},
        {&hf_response_time,
         {"Response time", "ulmido.response_time", FT_RELATIVE_TIME, BASE_NONE, NULL, 0x0,
          "Time from the report to this answer", HFILL}},
        {&hf_retransmission,
         {"Retransmission of frame", "ulmido.retransmission", FT_FRAMENUM, BASE_NONE,
          FRAMENUM_TYPE(FT_FRAMENUM_DUP_ACK), 0x0,
          "The first copy of a report sent again while unanswered", HFILL}},
        {&hf_wrong_port_in,
         {"Answered to another port in frame", "ulmido.wrong_port_in", FT_FRAMENUM, BASE_NONE,
          FRAMENUM_TYPE(FT_FRAMENUM_NONE), 0x0,
          "An answer to this report that went to another port", HFILL}},
        {&hf_wrong_port_of,
         {"Answer to another port, of frame", "ulmido.wrong_port_of", FT_FRAMENUM, BASE_NONE,
          FRAMENUM_TYPE(FT_FRAMENUM_NONE), 0x0,
          "The report this answer would answer, had it gone to the port the report came from",
          HFILL}},
        {&hf_icmp_in,
         {"ICMP error in frame", "ulmido.icmp_in", FT_FRAMENUM, BASE_NONE,
          FRAMENUM_TYPE(FT_FRAMENUM_NONE), 0x0,
          "An ICMP error that quotes this datagram: it was not delivered", HFILL}},
        {&hf_icmp_of,
         {"Quoted datagram, frame", "ulmido.icmp_of", FT_FRAMENUM, BASE_NONE,
          FRAMENUM_TYPE(FT_FRAMENUM_NONE), 0x0, "The datagram that this ICMP error quotes", HFILL}},
#define MEASUREMENT(i, mask) \
    { \
        &hf_measurements[i], \
        { \
            "L" #i, "ulmido.l" #i, FT_UINT16, BASE_HEX, NULL, mask, \
                "Measurement L" #i ", 12 bits", HFILL \
        } \
    }
        MEASUREMENT(0, 0xFFF0),
        MEASUREMENT(1, 0x0FFF),
        MEASUREMENT(2, 0xFFF0),
        MEASUREMENT(3, 0x0FFF),
        MEASUREMENT(4, 0xFFF0),
        MEASUREMENT(5, 0x0FFF),
        MEASUREMENT(6, 0xFFF0),
        MEASUREMENT(7, 0x0FFF),
#undef MEASUREMENT
    };
    static ei_register_info ei[] = {
        {&ei_unanswered,
         {"ulmido.unanswered", PI_SEQUENCE, PI_WARN, "Not acknowledged in the capture", EXPFILL}},
        {&ei_wrong,
         {"ulmido.wrong_acknowledgement", PI_SEQUENCE, PI_WARN, "Wrong acknowledgement", EXPFILL}},
        {&ei_wrong_port,
         {"ulmido.wrong_port", PI_SEQUENCE, PI_WARN, "Answer sent to another port", EXPFILL}},
        {&ei_not_delivered,
         {"ulmido.not_delivered", PI_RESPONSE_CODE, PI_WARN, "Not delivered: ICMP error", EXPFILL}},
        {&ei_retransmission,
         {"ulmido.retransmission.expert", PI_SEQUENCE, PI_NOTE, "Retransmitted report", EXPFILL}},
        {&ei_dropped,
         {"ulmido.not_shown", PI_PROTOCOL, PI_NOTE,
          "65 bytes or more: Ulmido leaves the datagram without a trace", EXPFILL}},
    };
    static gint *ett[] = {&ett_ulmido};

    make_shown();
    proto_ulmido = proto_register_protocol("Ulmido terminal protocol", "ULMIDO", "ulmido");
    proto_ulmido_rawip = proto_register_protocol("Ulmido terminal protocol, raw IP frames",
                                                 "ULMIDO_RAWIP", "ulmido_rawip");
    proto_register_field_array(proto_ulmido, hf, array_length(hf));
    proto_register_subtree_array(ett, array_length(ett));
    expert_register_field_array(expert_register_protocol(proto_ulmido), ei, array_length(ei));

    range_convert_str(wmem_epan_scope(), &global_ports, DEFAULT_PORTS, 65535);
    module_t *module = prefs_register_protocol(proto_ulmido, apply_ports);
    prefs_register_range_preference(module, "ports", "UDP ports",
                                    "UDP ports of the terminal protocol: 1024 for GPRS "
                                    "terminals, 8024 for Ethernet terminals",
                                    &global_ports, 65535);

    ulmido_handle = create_dissector_handle(dissect_ulmido, proto_ulmido);
    rawip_handle = create_dissector_handle(dissect_rawip, proto_ulmido_rawip);
    register_init_routine(reset_state);
    register_cleanup_routine(clear_state);

    register_stat_tap_ui(&stat_ui, NULL);
    funnel_register_menu("Ulmido terminal protocol", REGISTER_PACKET_STAT_GROUP_UNSORTED,
                         open_window, NULL, NULL, FALSE);
}

static void proto_reg_handoff_ulmido(void)
{
    udp_port_table = find_dissector_table("udp.port");
    heur_dissector_add("udp", dissect_heuristic, "Ulmido terminal protocol over UDP", "ulmido_udp",
                       proto_ulmido, HEURISTIC_ENABLE);
    apply_ports();
    /* The link type "raw IP" (LINKTYPE_RAW), as Ulmido records. */
    raw_ip_handle
        = dissector_get_uint_handle(find_dissector_table("wtap_encap"), WTAP_ENCAP_RAW_IP);
    if (raw_ip_handle)
        dissector_add_uint("wtap_encap", WTAP_ENCAP_RAW_IP, rawip_handle);
}

void plugin_register(void)
{
    static proto_plugin plugin;
    plugin.register_protoinfo = proto_register_ulmido;
    plugin.register_handoff = proto_reg_handoff_ulmido;
    proto_register_plugin(&plugin);
}
