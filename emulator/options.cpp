/*
 * Reads the command line into Options and holds the help text. parseOptions() walks the arguments
 * from left to right, pairs each option name with its value and hands both to applyOption(), which
 * checks the value and stores it. The small parsers above them return nothing on bad input, and
 * applyOption() turns that into a message for the caller. The first error ends the walk, and
 * options stored before it stay set, so the result is meant for use only after ParseResult::Run.
 */
#include "options.h"

#include <charconv>
#include <string_view>

namespace kt52n {

namespace {

// Accepts decimal or 0x-prefixed hexadecimal up to and including max. A leading zero does not mean
// octal: 010 is ten. Signs and spaces are refused, because from_chars takes neither for an
// unsigned type.
std::optional<unsigned long> parseNumber(std::string_view text, unsigned long max)
{
    int base = 10;
    // from_chars does not understand the prefix, so it is cut off here. A bare "0x" is too short
    // for this branch and fails below as decimal, where parsing stops at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty())
        return std::nullopt;
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // All three checks are needed: ec reports no digits or a value too big for unsigned long, end
    // catches trailing characters as in "12ms", and max is the caller's own limit.
    if (ec != std::errc() || end != text.data() + text.size() || value > max)
        return std::nullopt;
    return value;
}

// The limit of 0xFF makes the narrowing cast lossless; 256 is refused instead of becoming 0.
std::optional<std::uint8_t> parseByte(std::string_view text)
{
    const auto value = parseNumber(text, 0xFF);
    if (!value)
        return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Takes digit pairs without prefix or separators, high digit first: "4142FF" gives 41 42 FF. Empty
// text, an odd number of digits or a character that is no hex digit rejects the whole string.
std::optional<std::vector<std::uint8_t>> parseHexBytes(std::string_view text)
{
    if (text.empty() || text.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

// Returns one part more than there are separators, empty ones included: "1,,2" gives "1", "" and
// "2", and empty text gives one empty part. Callers can therefore read parts[0] without a check,
// and an empty part fails later in the number parsers. The parts are views into text and must not
// outlive it.
std::vector<std::string_view> splitOn(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        // When no separator is left, at is npos and substr takes the whole rest, which becomes the
        // last part.
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

// One hour, the upper limit for every option that takes milliseconds; it also fits the unsigned
// fields they are cast to.
constexpr unsigned long kMaxMs = 3'600'000;

// Checks one option and stores it in o; on false, error holds the message. Repeating an option
// with a single value replaces the earlier one, while --no-reply, --error and --garbage add to
// what is there. Value is empty both for "--name=" and for a flag given alone, so the branches
// that need text have to refuse it themselves.
bool applyOption(std::string_view name, std::string_view value, Options& o, std::string& error)
{
    // Returns false so that a branch can report and leave in one statement. For --delay with value
    // 5 the message reads: invalid value '5' for --delay: CODE:MS expected.
    const auto bad = [&](const char* what) {
        error = "invalid value '" + std::string(value) + "' for " + std::string(name) + ": " + what;
        return false;
    };

    if (name == "--link") {
        if (value.empty()) return bad("a path is needed");
        o.link = value;
    } else if (name == "--frame-log") {
        if (value.empty()) return bad("a path is needed");
        o.frameLog = value;
    } else if (name == "--state-out") {
        if (value.empty()) return bad("a path is needed");
        o.stateOut = value;
    } else if (name == "--message-out") {
        if (value.empty()) return bad("a path is needed");
        o.messageOut = value;
    } else if (name == "--serial") {
        // The size is checked first because parseHexBytes takes any even number of digits; four of
        // them give exactly the two bytes indexed below, so 1234 becomes 12 and 34.
        const auto bytes = value.size() == 4 ? parseHexBytes(value) : std::nullopt;
        if (!bytes) return bad("four hexadecimal digits expected");
        o.serial = {(*bytes)[0], (*bytes)[1]};
    } else if (name == "--firmware") {
        const auto byte = parseByte(value);
        if (!byte) return bad("a number 0..255 expected");
        o.firmware = *byte;
    } else if (name == "--memory") {
        const auto byte = parseByte(value);
        if (!byte) return bad("a number 0..255 expected");
        o.memoryType = *byte;
    } else if (name == "--no-reply") {
        // Codes are inserted as they are read, so in "1,2,x" the first two are already stored when
        // the third one fails.
        for (const auto part : splitOn(value, ',')) {
            const auto code = parseByte(part);
            if (!code) return bad("command codes 0..255 expected");
            o.noReply.insert(*code);
        }
    } else if (name == "--delay") {
        const auto parts = splitOn(value, ':');
        // parts[1] is read only when there are exactly two parts; any other count ends in the same
        // message as a bad number.
        const auto ms = parts.size() == 2 ? parseNumber(parts[1], kMaxMs) : std::nullopt;
        if (!ms) return bad("CODE:MS expected");
        // "all" is tested before the number parser, which would reject it. It sets a field of its
        // own and leaves the delays of single codes as they are, in whatever order the options
        // come.
        if (parts[0] == "all") {
            o.delayAllMs = static_cast<unsigned>(*ms);
        } else {
            const auto code = parseByte(parts[0]);
            if (!code) return bad("CODE:MS expected");
            o.delayMs[*code] = static_cast<unsigned>(*ms);
        }
    } else if (name == "--error") {
        const auto parts = splitOn(value, ':');
        if (parts.size() < 2 || parts.size() > 3) return bad("CODE:ERR[:NTH] expected");
        const auto code = parseByte(parts[0]);
        const auto errorCode = parseByte(parts[1]);
        // Without a third part nth is 0, which stands for every occurrence. A typed 0 is refused
        // below, since it would silently mean the same. So 0x22:2 applies each time and 0x22:2:3
        // only to the third 0x22.
        const auto nth = parts.size() == 3 ? parseNumber(parts[2], 1'000'000'000) : std::optional<unsigned long>(0);
        if (!code || !errorCode || !nth || (parts.size() == 3 && *nth == 0))
            return bad("CODE:ERR[:NTH] expected, NTH counting from 1");
        o.errors.push_back({*code, *errorCode, static_cast<unsigned>(*nth)});
    } else if (name == "--garbage") {
        const auto parts = splitOn(value, ':');
        if (parts.size() > 3) return bad("HEXBYTES[:CODE[:NTH]] expected");
        const auto bytes = parseHexBytes(parts[0]);
        if (!bytes) return bad("pairs of hexadecimal digits expected");
        // A rule without a code applies to every reply. "4142FF" and "4142FF:all" both leave it
        // unset; the word exists so that an NTH can follow without naming a code, as in
        // "4142FF:all:2".
        GarbageRule rule{*bytes, std::nullopt};
        if (parts.size() >= 2 && parts[1] != "all") {
            rule.code = parseByte(parts[1]);
            if (!rule.code) return bad("a command code 0..255 or 'all' expected after ':'");
        }
        // Without this part rule.nth keeps the default it has in GarbageRule.
        if (parts.size() == 3) {
            const auto nth = parseNumber(parts[2], 1'000'000);
            if (!nth || *nth == 0) return bad("NTH from 1 expected");
            rule.nth = static_cast<unsigned>(*nth);
        }
        o.garbage.push_back(rule);
    } else if (name == "--split") {
        const auto parts = splitOn(value, ':');
        const auto n = parts.size() == 2 ? parseNumber(parts[0], 65535) : std::nullopt;
        const auto ms = parts.size() == 2 ? parseNumber(parts[1], kMaxMs) : std::nullopt;
        // N of 0 is refused because pieces without bytes would never get a reply out. MS may be 0,
        // which splits the reply without a gap.
        if (!n || *n == 0 || !ms) return bad("N:MS expected, N at least 1");
        o.splitBytes = static_cast<unsigned>(*n);
        o.splitGapMs = static_cast<unsigned>(*ms);
    } else if (name == "--hangup-after") {
        const auto n = parseNumber(value, 1'000'000'000);
        if (!n || *n == 0) return bad("a packet count of at least 1 expected");
        o.hangupAfter = static_cast<unsigned>(*n);
    } else if (name == "--throttle") {
        // An empty value selects 38400, so "--throttle" and "--throttle=" mean the same. The lower
        // limit of 50 also keeps 0 out of any division by the baud rate.
        const auto baud = value.empty() ? std::optional<unsigned long>(38400) : parseNumber(value, 4'000'000);
        if (!baud || *baud < 50) return bad("a baud rate of 50 or more expected");
        o.throttleBaud = static_cast<unsigned>(*baud);
    } else if (name == "--spin") {
        // parseOptions() never takes the following argument for a flag, so text can only get here
        // through "--spin=text".
        if (!value.empty()) return bad("no value expected");
        o.spin = true;
    } else if (name == "--quiet") {
        if (!value.empty()) return bad("no value expected");
        o.quiet = true;
    } else if (name == "--unsolicited-defaults") {
        const auto parts = splitOn(value, ':');
        // The index counts channels from 0, so 3 is the last one. Both halves are checked before
        // either field is set.
        const auto index = parts.size() == 2 ? parseNumber(parts[0], 3) : std::nullopt;
        const auto ms = parts.size() == 2 ? parseNumber(parts[1], kMaxMs) : std::nullopt;
        if (!index || !ms) return bad("IDX:MS expected, IDX 0..3");
        o.unsolicitedIndex = static_cast<std::uint8_t>(*index);
        o.unsolicitedMs = static_cast<unsigned>(*ms);
    } else {
        error = "unknown option " + std::string(name);
        return false;
    }
    return true;
}

}  // namespace

// Help wins over a missing --link but not over an error further left, since arguments are handled
// strictly in order. A "--help" standing where an option expects its value is taken as that value.
ParseResult parseOptions(int argc, char** argv, Options& options, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return ParseResult::Help;
        if (arg.substr(0, 2) != "--") {
            error = "unexpected argument '" + std::string(arg) + "'";
            return ParseResult::Error;
        }
        std::string_view name = arg;
        std::string_view value;
        // Only the first equals sign separates, so a value may contain more of them:
        // "--link=/tmp/a=b" gives the path /tmp/a=b.
        const auto equals = arg.find('=');
        if (equals != std::string_view::npos) {
            name = arg.substr(0, equals);
            // These three work without a value, so the next argument is left alone. "--throttle
            // 9600" therefore fails on 9600 as an unexpected argument; the rate has to be joined
            // with an equals sign.
            value = arg.substr(equals + 1);
        } else if (name != "--throttle" && name != "--spin" && name != "--quiet") {
            if (i + 1 >= argc) {
                error = "option " + std::string(name) + " needs a value";
                return ParseResult::Error;
            }
            // Advancing i here makes the loop step over the value, which would otherwise be
            // examined as an option of its own.
            value = argv[++i];
        }
        if (!applyOption(name, value, options, error))
            return ParseResult::Error;
    }
    // Checked after the loop because --link may stand anywhere. applyOption() refuses an empty
    // path, so an empty link here means the option was not given.
    if (options.link.empty()) {
        error = "--link PATH is required";
        return ParseResult::Error;
    }
    return ParseResult::Run;
}

// The text is a string literal, so the pointer stays valid and must not be freed. Defaults and
// ranges such as 38400 baud or IDX 0..3 are written out here a second time and have to be changed
// together with applyOption().
const char* usageText()
{
    return R"(Usage: kt52n-emu --link PATH [options]

Plays a KT-52N auto-answer device on a pseudo-terminal: 38400 8N1 frames
7E 01 len payload xor 7E, every command answered as the device does.

Required:
  --link PATH                  make PATH a symlink to the pseudo-terminal
                               (replaces an old symlink there, never a file;
                               removed again on exit)

Once the link is made, one line on the standard output says where the device
is and that it answers from now on, e.g.
  kt52n-emu: KT-52N ready on /dev/pts/3 (link /tmp/kt52n)
  --quiet                      do not print that line

Identity (CODE, N and ERR: decimal or 0x-prefixed hexadecimal):
  --serial HHHH                the two raw serial number bytes, four hex
                               digits (default 1234; invalid BCD such as
                               1A00 is sent as given)
  --firmware N                 firmware version byte (default 2)
  --memory N                   memory type byte (default 0x1C, 512 KB;
                               0x08 128 KB, 0x24 1 MB, 0x34 4 MB; any other
                               type reports no flash pages)

Faults (all may be combined):
  --no-reply CODE[,CODE...]    carry these commands out but never answer
  --delay CODE:MS              answer CODE (or 'all') MS milliseconds late;
                               repeatable; replies always leave in order
  --error CODE:ERR[:NTH]       answer CODE with the error reply 00 ERR, on
                               every occurrence or only on the NTH (from 1);
                               the command is then not carried out;
                               repeatable
  --garbage HEXBYTES[:CODE[:NTH]]
                               write these bytes (e.g. 4142FF) before every
                               reply, or only before replies to CODE ('all':
                               every reply), and with NTH only before the
                               NTH of those replies (from 1); repeatable
  --split N:MS                 write every reply in pieces of N bytes, MS
                               milliseconds apart
  --hangup-after N             on the Nth upload packet received (0x22, 0x20
                               and 0x23 count), close the pseudo-terminal
                               without replying, write the state and the
                               message and exit 0
  --throttle[=BAUD]            every byte in either direction takes its wire
                               time, 10 bits at BAUD (default 38400: 260.4
                               us), on an exact line clock that does not
                               depend on when the emulator wakes up:
                               - a request's bytes arrive one after the other
                                 from the moment its first byte is seen (or
                                 straight after the bytes still arriving)
                               - a reply starts on the line the moment the
                                 request's last byte has arrived: no
                                 turnaround (--delay and --split gaps add to
                                 it, measured on the same clock), or when the
                                 reply before it is done
                               - each reply byte is written when its wire
                                 time is over, never earlier; after a late
                                 wake-up all that is due is written at once
                               So n request bytes and m reply bytes take at
                               least (n + m) x 10 bits / BAUD, measured from
                               the request's first write
  --spin                       never sleep: look at the line and the clock
                               over and over (a whole core), so that a
                               request is seen the moment it is written and
                               each reply byte leaves at its due time, not a
                               wake-up later (for benchmarks of short round
                               trips on an otherwise idle machine)
  --unsolicited-defaults IDX:MS
                               MS milliseconds after start-up return channel
                               IDX (0..3) to its defaults and send FF 12 IDX
                               unasked; SIGUSR1 does the same for channel 0
                               at any time

Records (for tests):
  --frame-log PATH             append a line per frame: time, RX or TX, the
                               frame in hex (e.g. 12:00:01.234567 RX 7E 01 02
                               03 00 7E); the time (local, microseconds) is
                               when the frame's last byte arrived (RX) or is
                               due to be written (TX), on the line clock of
                               --throttle; a faulty frame is followed by an
                               ERR line, dropped noise shows as DROP
  --state-out PATH             the device state as key=value lines, rewritten
                               atomically at start and after every change:
                               serial, firmware, memory, channel1..channel4
                               (ring,autoanswer,waittype,speakmsg),
                               addsettings (25 bytes, hex), message_declared_size,
                               message_bytes, packets (upload packets
                               accepted), resets (e.g. 11:3,01,02)
  --message-out PATH           the stored message bytes, raw, written at
                               every stop, at factory reset, at a hang-up
                               and when the emulator ends

Replies are FF code data; errors 00 ERR with 1 checksum (any bad frame),
2 busy, 3 unknown (unknown code or malformed command), 4 unexpected command
(a message data packet out of turn). The upload takes 22 01 01 size(4, low
byte first) + 93 bytes, then 20 and 23 in turn, each with 1..99 bytes, then
24. Every byte received is kept, also beyond the declared size; a data
packet that no longer fits the flash gets 00 03 and is not stored.

SIGTERM and SIGINT end the emulator cleanly. Exit status 2: bad options.
)";
}

}  // namespace kt52n
