/*
 * Turns the words of a command line into a request for a device, a request to convert a recording
 * or a text, or an error text. ParseCliArguments first goes through all the arguments, collecting
 * options and setting the other words aside; the first of those words is the command, and the rest
 * are checked against it together with the options. Channel and parameter settings are validated
 * here and kept as small functions that later edit a settings record, so nothing in this code
 * talks to a device. The helpers hand errors back as text, an empty string meaning success.
 */
#include "cli/cli_request.h"

#include "core/addparams/ans_fields.h"
#include "platform/port_address.h"

#include <algorithm>

namespace {
using WaitTypes::HangUp;
using WaitTypes::MinimumSeconds;
using WaitTypes::WaitForBusy;

// A whole decimal number, or nothing.
std::optional<long long> Number(const QString& text)
{
    // Base 10 is fixed, so 010 is ten and 0x10 is refused. Spaces around the digits are allowed;
    // empty text, trailing letters and values too large for 64 bits give nothing, which lets
    // callers test the range without fear of a wrapped number.
    bool ok = false;
    const long long value = text.trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<long long>(value) : std::nullopt;
}

// Takes the word in any letter case. A word that is neither gives an empty optional, which is not
// the same as off: callers test for presence first and read the bool after.
std::optional<bool> OnOff(const QString& text)
{
    const QString word = text.toLower();
    if (word == u"on" || word == u"yes" || word == u"1")
        return true;
    if (word == u"off" || word == u"no" || word == u"0")
        return false;
    return std::nullopt;
}

// Returns the error text, or an empty string once channel is set; on an error channel keeps its
// old value. The number 0 is refused, so the 0 that stands for all channels comes only from the
// word all, and only where allAllowed permits it.
QString ParseChannelNumber(const QString& text, bool allAllowed, quint8& channel)
{
    if (allAllowed && text == u"all") {
        channel = 0;
        return {};
    }
    const std::optional<long long> n = Number(text);
    if (!n || *n < 1 || *n > 4)
        return QStringLiteral("channel '%1' is not a channel number (1 to 4)").arg(text);
    channel = quint8(*n);
    return {};
}

void SetRingBit(TChannelSettings& settings, int bit, bool on)
{
    // A mask the window would show with no box checked stands for none.
    if (settings.Ring > 7)
        settings.Ring = 0;
    // The shift and the masks work on int, hence the cast back. With Ring 5, switching bit 1 on
    // gives 7 and switching bit 0 off gives 4; with Ring 9, cleared to 0 above, switching bit 1 on
    // gives 2.
    settings.Ring = quint8(on ? settings.Ring | (1 << bit) : settings.Ring & ~(1 << bit));
}
}

// Checks one key=value word in full and stores in change a function that sets the matching field
// and leaves the rest of the record alone. Returns an empty string on success; on an error change
// is not assigned. Since all checks are done here, the stored function has no way to fail and
// needs none.
QString ParseChannelChange(const QString& assignment, TChannelChange& change)
{
    const qsizetype equals = assignment.indexOf(QLatin1Char('='));
    // No equals sign gives -1 and an empty key gives 0; both are refused. An empty value passes
    // here and is refused by the check of its key.
    if (equals <= 0)
        return QStringLiteral("'%1' is not key=value").arg(assignment);
    // Keys must match in letter case, as must the values of after; only the on and off words are
    // taken in any case.
    const QString key = assignment.left(equals);
    const QString value = assignment.mid(equals + 1);

    if (key == u"rings") {
        const std::optional<long long> n = Number(value);
        if (!n)
            return QStringLiteral("ring count '%1' is not a number").arg(value);
        if (*n < 0 || *n > 255)
            return QStringLiteral("ring count '%1' is out of range (0 to 255)").arg(value);
        // The range was tested on the wide number, so the cast loses nothing. The lambda holds its
        // own copy, because n is gone by the time the change is applied.
        change = [rings = quint8(*n)](TChannelSettings& s) { s.AutoAnswer = rings; };
        return {};
    }
    if (key == u"message" || key == u"ring-before" || key == u"ring-during" || key == u"ring-after") {
        const std::optional<bool> on = OnOff(value);
        if (!on)
            return QStringLiteral("%1 '%2' is neither on nor off").arg(key, value);
        if (key == u"message")
            change = [on = *on](TChannelSettings& s) { s.SpeakMsg = on ? 1 : 0; };
        else {
            // Bit numbers in the Ring mask: 0 before the pick-up, 1 while the message plays, 2
            // after it.
            const int bit = key == u"ring-before" ? 0 : key == u"ring-during" ? 1 : 2;
            change = [bit, on = *on](TChannelSettings& s) { SetRingBit(s, bit, on); };
        }
        return {};
    }
    if (key == u"after") {
        if (value == u"busy")
            change = [](TChannelSettings& s) { s.WaitType = WaitForBusy; };
        else if (value == u"hangup")
            change = [](TChannelSettings& s) { s.WaitType = HangUp; };
        else if (value == u"wait")
            // Keeps a wait the channel already has, as the page does.
            change = [](TChannelSettings& s) {
                // WaitType holds either one of the fixed codes or a number of seconds, so a value
                // of at least MinimumSeconds is a wait to be kept. A channel that waits 20 seconds
                // stays at 20, and anything lower becomes the minimum. This also makes after=wait
                // and seconds=20 give 20 in either order.
                if (s.WaitType < MinimumSeconds)
                    s.WaitType = MinimumSeconds;
            };
        else
            return QStringLiteral("after '%1' is not busy, hangup or wait").arg(value);
        return {};
    }
    if (key == u"seconds") {
        const std::optional<long long> n = Number(value);
        if (!n)
            return QStringLiteral("wait time '%1' is not a number").arg(value);
        // Only the upper limit is refused, and before the cast to 16 bits, where 65536 would turn
        // into 0. Small and even negative numbers are accepted and raised below: -5 ends up as
        // MinimumSeconds.
        if (*n > 65535)
            return QStringLiteral("wait time '%1' is out of range (3 to 65535)").arg(value);
        // Below 3 seconds is raised to 3, as on the channel page.
        change = [seconds = quint16(std::max<long long>(*n, MinimumSeconds))](TChannelSettings& s) {
            // Writes the same field as after=busy and after=hangup, so seconds=N needs no
            // after=wait beside it. ParseCliArguments refuses it together with the other two.
            s.WaitType = seconds;
        };
        return {};
    }
    return QStringLiteral("unknown key '%1' (see quillon-cli --help)").arg(key);
}

// Works as ParseChannelChange does, with the same meaning of the returned text, but for the
// device-wide parameters. Apart from the mask, the limits and the reading of values come from the
// rule found for the field, so a rule added to that table can be set from here without a new
// branch.
QString ParseParamsChange(const QString& assignment, TParamsChange& change)
{
    const qsizetype equals = assignment.indexOf(u'=');
    if (equals <= 0)
        return QStringLiteral("'%1' is not FIELD=VALUE").arg(assignment);
    const QString name = assignment.left(equals);
    const QString value = assignment.mid(equals + 1);
    if (name.compare(u"BusyDetectMask", Qt::CaseInsensitive) == 0) {
        // Set in the dialog by its eight boxes: any byte, nothing else.
        const std::optional<qint32> mask = ParseAnsInteger(value);
        // The value is compared as a 32-bit number before it is narrowed, so 256 is refused here
        // and does not become 0.
        if (!mask || *mask < 0 || *mask > 255)
            return QStringLiteral("BusyDetectMask=%1: a bit mask from 0 to 255 is needed").arg(value);
        change = [mask = quint8(*mask)](TAnsSettings& s) { s.BusyDetectMask = mask; };
        return {};
    }
    // Tested before the rules are searched, so that naming one of these, in any letter case, gives
    // the real reason and not whatever the search would answer.
    for (const char* reported : {"FlashPages", "PageSize", "MessagePages"}) {
        if (name.compare(QLatin1String(reported), Qt::CaseInsensitive) == 0)
            return QStringLiteral("%1 is reported by the device and cannot be set").arg(QLatin1String(reported));
    }
    const TAnsFieldRule* rule = AnsFieldRuleByName(name);
    if (!rule)
        return QStringLiteral("unknown field '%1' (see quillon-cli --help)").arg(name);
    // The check gives either a value or an error. The message quotes the field by the rule's own
    // name, whatever letter case was typed.
    const TAnsFieldCheck check = CheckAnsFieldText(*rule, value);
    if (!check.Value)
        return QStringLiteral("%1=%2: %3").arg(QLatin1String(rule->Name), value, check.Error);
    // Copies the field and the checked value into the function, so it depends neither on the rule
    // pointer nor on the text it came from.
    change = [field = rule->Field, v = *check.Value](TAnsSettings& s) { StoreAnsField(s, field, v); };
    return {};
}

// Works in two stages, because options may stand before or after the command: the loop can check
// an option's own value, but whether it suits the command is decided only after the loop. The
// result holds a request, a conversion or an error; for a conversion both the request and the
// error are empty. The first problem found ends the parse. A --lang still among the arguments is
// refused as an unknown option.
TCliParse ParseCliArguments(const QStringList& args)
{
    TCliRequest request;
    // Until the command is known, either record may turn out to be the one returned, so options
    // that both kinds of command use are written into both.
    TCliConversionRequest conversion;
    // What is not an option, in order: the command, then its arguments.
    QStringList words;
    // Set by --port, --auto and --all alike, so that commands without a device can refuse all
    // three.
    bool portGiven = false;
    // Remembered on its own, as --auto adds nothing to Ports or AllPorts, which the exclusion
    // checks look at.
    bool autoGiven = false;
    // Lets --rate be refused with the wrong command even when its value equals the usual speed.
    bool rateGiven = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        // Ends the parse at once with the request as filled so far, so mistakes further on are not
        // reported, while one before it still is. As the value of another option, as in --text
        // --help, it is never seen here, because that option has already stepped over it.
        if (arg == u"--help" || arg == u"-h")
            return {request, {}};
        if (arg == u"--json")
            request.Json = true;
        else if (arg == u"--log")
            request.Log = true;
        else if (arg == u"--yes" || arg == u"-y")
            request.Yes = true;
        else if (arg == u"--no-refresh")
            request.NoRefresh = true;
        else if (arg == u"--keep-level")
            conversion.KeepLevel = request.KeepLevel = true;
        else if (arg == u"--no-trim")
            conversion.KeepSilences = request.KeepSilences = true;
        else if (arg == u"--strict")
            request.Strict = true;
        else if (arg == u"--fit")
            conversion.Fit = true;
        else if (arg == u"--accept-damaged")
            conversion.AcceptDamaged = request.AcceptDamaged = true;
        else if (arg == u"--flash-bytes" || arg.startsWith(u"--flash-bytes=")) {
            QString value;
            if (arg == u"--flash-bytes") {
                // The value must be a separate word; as the last argument there is none, and at()
                // must not be called past the end.
                if (i + 1 >= args.size())
                    return {std::nullopt, QStringLiteral("--flash-bytes needs a number of bytes")};
                // Moving i on keeps the loop from reading the value again as an option or a word.
                // It is taken as it stands, even when it begins with a dash.
                value = args.at(++i);
            } else {
                // Skips the 14 characters of the option's name and its equals sign.
                value = arg.mid(14);
            }
            const std::optional<long long> n = Number(value);
            // Zero is refused and the limit is the largest 32-bit number. The size goes into the
            // conversion record alone, which is where the checks after the loop look for it.
            if (!n || *n < 1 || *n > 0xFFFFFFFFLL)
                return {std::nullopt, QStringLiteral("flash size '%1' is not a number of bytes (1 to 4294967295)").arg(value)};
            conversion.FlashBytes = *n;
        }
        else if (arg == u"--voice" || arg.startsWith(u"--voice=") || arg == u"--rate" || arg.startsWith(u"--rate=") ||
                 arg == u"--text" || arg.startsWith(u"--text=") || arg == u"--file" || arg.startsWith(u"--file=") ||
                 arg == u"--text-file" || arg.startsWith(u"--text-file=")) {
            // Only the first equals sign separates name and value, so --text=a=b gives the text
            // a=b. In the two-word form the argument has no sign at all, and the next word is the
            // value.
            const qsizetype equals = arg.indexOf(u'=');
            const QString option = equals < 0 ? arg : arg.left(equals);
            QString value;
            if (equals < 0) {
                if (i + 1 >= args.size())
                    return {std::nullopt, QStringLiteral("%1 needs a value").arg(option)};
                value = args.at(++i);
            } else {
                value = arg.mid(equals + 1);
            }
            if (option == u"--voice") {
                if (value.compare(u"ru", Qt::CaseInsensitive) == 0)
                    conversion.Voice = request.Voice = TSpeechVoice::Russian;
                else if (value.compare(u"en", Qt::CaseInsensitive) == 0)
                    conversion.Voice = request.Voice = TSpeechVoice::English;
                else
                    return {std::nullopt, QStringLiteral("voice '%1' is not ru or en").arg(value)};
            } else if (option == u"--rate") {
                const std::optional<long long> n = Number(value);
                // The message takes its limits from the same constants as the test, so the two
                // stay in step.
                if (!n || *n < SpeechRate::Slowest || *n > SpeechRate::Fastest)
                    return {std::nullopt, QStringLiteral("rate '%1' is not a number of words a minute (%2 to %3)")
                                              .arg(value)
                                              .arg(SpeechRate::Slowest)
                                              .arg(SpeechRate::Fastest)};
                conversion.WordsPerMinute = request.WordsPerMinute = int(*n);
                rateGiven = true;
            } else if (option == u"--text") {
                // Text is an optional, so an empty text still counts as given and makes upload a
                // spoken one.
                request.Text = value;
            } else {
                // An empty file name is how the later checks recognize that no file was given, so
                // it has to be refused here or the option would be silently ignored.
                if (value.isEmpty())
                    return {std::nullopt, QStringLiteral("%1 needs a text file").arg(option)};
                // The two options fill different records, because speak reads the conversion and
                // upload reads the request. This also lets the checks below tell which of them was
                // used.
                if (option == u"--file")
                    conversion.TextFile = value;
                else
                    request.TextFile = value;
            }
        }
        else if (arg == u"--auto") {
            // Each of the three port options tests for the other two, so the conflict is found in
            // whatever order they come. Repeating --auto or --all is harmless; repeating --port
            // adds a port.
            if (!request.Ports.isEmpty() || request.AllPorts)
                return {std::nullopt, QStringLiteral("--auto, --all and --port exclude each other")};
            portGiven = true;
            autoGiven = true;
            request.Port = 0;
        } else if (arg == u"--all") {
            if (!request.Ports.isEmpty() || autoGiven)
                return {std::nullopt, QStringLiteral("--auto, --all and --port exclude each other")};
            portGiven = true;
            request.AllPorts = true;
        } else if (arg == u"--message" || arg == u"--message=" || arg.startsWith(u"--message=")) {
            if (arg == u"--message") {
                if (i + 1 >= args.size())
                    return {std::nullopt, QStringLiteral("--message needs a WAV file")};
                request.MessageFile = args.at(++i);
            } else {
                // Skips the 10 characters up to and including the equals sign.
                request.MessageFile = arg.mid(10);
            }
            // Covers both forms. An empty name would later pass for an option that was not given.
            if (request.MessageFile.isEmpty())
                return {std::nullopt, QStringLiteral("--message needs a WAV file")};
        } else if (arg == u"--dry-run") {
            request.DryRun = true;
        } else if (arg == u"--with-message") {
            request.WithMessage = true;
        } else if (arg == u"--any-serial") {
            request.AnySerial = true;
        } else if (arg == u"--port" || arg.startsWith(u"--port=")) {
            QString value;
            if (arg == u"--port") {
                if (i + 1 >= args.size())
                    return {std::nullopt, QStringLiteral("--port needs a COM number (1 to 10), a device file or a network address")};
                value = args.at(++i);
            } else {
                value = arg.mid(7);
            }
            // Tested before the value is parsed, so a conflict is reported ahead of a wrong port.
            if (autoGiven || request.AllPorts)
                return {std::nullopt, QStringLiteral("--auto, --all and --port exclude each other")};
            portGiven = true;
            TCliPort port;
            // A device file or a serial server's address stands in for COM1;
            // anything else is a COM number.
            if (IsNetworkPortAddress(value)) {
                // Filled by the address parser with the reason, which goes into the message
                // unchanged.
                QString wrong;
                const std::optional<TNetworkPortAddress> address = ParseNetworkPortAddress(value, &wrong);
                if (!address)
                    return {std::nullopt, QStringLiteral("--port %1").arg(wrong)};
                // Keeps the text made from the parsed address, not the one typed, and the test for
                // duplicates below compares that text.
                port = {1, address->Text()};
            } else if (value.startsWith(u'/') || value.startsWith(u"./") || value.startsWith(u"../")) {
                // A device file is recognized by its first characters alone; a bare name such as
                // ttyUSB0 falls through to the number check and is refused there.
                port = {1, value};
            } else {
                const std::optional<long long> n = Number(value);
                if (!n || *n < 1 || *n > 10)
                    return {std::nullopt,
                            QStringLiteral("port '%1' is not a COM number (1 to 10), a device file or a network address (rfc2217://HOST:PORT, tcp://HOST:PORT)").arg(value)};
                // Path stays empty for a COM number, which sets port 1 apart from a device file
                // that also carries Com 1.
                port.Com = quint8(*n);
            }
            for (const TCliPort& given : request.Ports) {
                // Both parts are needed: all device files and addresses share Com 1 and differ
                // only in Path, while COM numbers differ only in Com. The paths are compared as
                // text.
                if (given.Com == port.Com && given.Path == port.Path)
                    return {std::nullopt, QStringLiteral("port '%1' is given twice").arg(value)};
            }
            // The first port is also stored in the single-port fields; further ones are found in
            // Ports only.
            if (request.Ports.isEmpty()) {
                request.Port = port.Com;
                request.PortPath = port.Path;
            }
            request.Ports.append(port);
        } else if (arg.startsWith(u"--") || (arg.startsWith(u"-") && arg.size() > 1 && !arg.at(1).isDigit())) {
            return {std::nullopt, QStringLiteral("unknown option '%1' (see quillon-cli --help)").arg(arg)};
        } else {
            // A lone dash gets here and can serve as a profile name, and so does a dash followed
            // by a digit, such as -5; other words with a leading dash were refused above.
            words.append(arg);
        }
    }
    if (words.isEmpty())
        return {std::nullopt, QStringLiteral("no command given (see quillon-cli --help)")};

    // Taken off the list, so from here on words holds just the command's arguments and its size
    // can be compared directly.
    const QString verb = words.takeFirst();
    const bool converting = verb == u"convert" || verb == u"info" || verb == u"speak";
    // The options of a spoken greeting go with speak and upload only.
    const bool speaking = verb == u"speak" || (verb == u"upload" && (request.Text || !request.TextFile.isEmpty()));
    // An upload counts as speaking only when it has a text or a text file, so --voice with a
    // recording is refused. Voice is tested as an optional, the rate by its flag.
    if ((request.Voice || rateGiven) && !speaking)
        return {std::nullopt, QStringLiteral("--voice and --rate go with speak, or with upload --text or --text-file")};
    if (!conversion.TextFile.isEmpty() && verb != u"speak")
        return {std::nullopt, QStringLiteral("--file goes with speak (upload takes --text-file)")};
    if ((request.Text || !request.TextFile.isEmpty()) && verb != u"upload")
        return {std::nullopt, QStringLiteral("--text and --text-file go with upload (speak takes the text itself, "
                                             "or --file)")};
    // Here the command can only be upload, as the check above has refused these options with the
    // others.
    if (request.Text && !request.TextFile.isEmpty())
        return {std::nullopt, QStringLiteral("--text and --text-file exclude each other")};
    if (speaking && (request.Strict || conversion.AcceptDamaged))
        return {std::nullopt, QStringLiteral("--strict and --accept-damaged go with a recording, not a text")};
    if (conversion.KeepLevel && verb != u"convert" && verb != u"upload" && verb != u"speak")
        return {std::nullopt, QStringLiteral("--keep-level goes with convert, speak or upload")};
    if (request.Strict && verb != u"upload")
        return {std::nullopt, QStringLiteral("--strict goes with upload")};
    // With --strict the file goes as it is or not at all, so options that shape a conversion
    // contradict it. The same reason holds for the two later checks against --no-trim and
    // --accept-damaged.
    if (request.Strict && request.KeepLevel)
        return {std::nullopt, QStringLiteral("--strict converts nothing: --keep-level does not go with it")};
    if (conversion.KeepSilences && verb != u"convert" && verb != u"upload" && verb != u"speak")
        return {std::nullopt, QStringLiteral("--no-trim goes with convert, speak or upload")};
    if (request.Strict && request.KeepSilences)
        return {std::nullopt, QStringLiteral("--strict converts nothing: --no-trim does not go with it")};
    if (conversion.AcceptDamaged && verb != u"convert" && verb != u"upload")
        return {std::nullopt, QStringLiteral("--accept-damaged goes with convert or upload")};
    if (request.Strict && request.AcceptDamaged)
        return {std::nullopt, QStringLiteral("--strict converts nothing: --accept-damaged does not go with it")};
    if (conversion.FlashBytes && !converting)
        return {std::nullopt, QStringLiteral("--flash-bytes goes with convert, info or speak")};
    // Cutting to fit needs a size to fit, so --fit is refused without --flash-bytes, and also with
    // info, which accepts the size but writes no sound.
    if (conversion.Fit && ((verb != u"convert" && verb != u"speak") || !conversion.FlashBytes))
        return {std::nullopt, QStringLiteral("--fit goes with convert or speak, and --flash-bytes")};
    // These commands end in the branches below without a request, so device options would be
    // dropped without a word; they are refused instead. --json stays allowed and is copied over.
    if (converting && (portGiven || request.Log || request.Yes || request.NoRefresh))
        return {std::nullopt, QStringLiteral("%1 needs no device: --port, --auto, --log, --yes and --no-refresh "
                                             "do not go with it").arg(verb)};
    if (verb == u"convert") {
        if (words.size() != 2)
            return {std::nullopt, QStringLiteral("convert needs a recording and the WAV file to write")};
        conversion.Command = TCliConversionRequest::Convert;
        conversion.Input = words.at(0);
        conversion.Output = words.at(1);
        conversion.Json = request.Json;
        // The empty request together with an empty error marks this result as a conversion.
        return {std::nullopt, {}, conversion};
    }
    if (verb == u"speak") {
        // speak "TEXT" OUT.wav, or speak --file TEXT.txt OUT.wav
        if (conversion.TextFile.isEmpty() ? words.size() != 2 : words.size() != 1)
            return {std::nullopt, QStringLiteral("speak needs a text (or --file TEXT.txt) and the WAV file to write")};
        conversion.Command = TCliConversionRequest::Speak;
        // Removing the text leaves the output file at position 0, which is also where it stands
        // when the text comes from --file.
        if (conversion.TextFile.isEmpty())
            conversion.Text = words.takeFirst();
        conversion.Output = words.at(0);
        conversion.Json = request.Json;
        return {std::nullopt, {}, conversion};
    }
    if (verb == u"info") {
        if (words.size() != 1)
            return {std::nullopt, QStringLiteral("info needs one recording")};
        conversion.Command = TCliConversionRequest::Info;
        conversion.Input = words.at(0);
        conversion.Json = request.Json;
        return {std::nullopt, {}, conversion};
    }
    // Captures words by reference and names those still left at the time of the call: identify a b
    // gives the message identify: unexpected 'a b'.
    auto tooMany = [&] {
        return TCliParse{std::nullopt, QStringLiteral("%1: unexpected '%2'").arg(verb, words.join(u' '))};
    };
    QString error;
    if (verb == u"identify") {
        request.Verb = TCliVerb::Identify;
        if (!words.isEmpty())
            return tooMany();
    } else if (verb == u"channels") {
        request.Verb = TCliVerb::Channels;
        if (words.size() > 1)
            return tooMany();
        // Without a number request.Channel keeps its initial value. The test for an empty list
        // comes first, because takeFirst needs an element; all is not accepted as a word here.
        if (!words.isEmpty() && !(error = ParseChannelNumber(words.takeFirst(), false, request.Channel)).isEmpty())
            return {std::nullopt, error};
    } else if (verb == u"set-channel") {
        request.Verb = TCliVerb::SetChannel;
        if (words.isEmpty())
            return {std::nullopt, QStringLiteral("set-channel needs a channel number and key=value settings")};
        if (!(error = ParseChannelNumber(words.takeFirst(), false, request.Channel)).isEmpty())
            return {std::nullopt, error};
        // Tested again because the channel number has just been taken off: set-channel 2 alone
        // would change nothing.
        if (words.isEmpty())
            return {std::nullopt, QStringLiteral("set-channel needs at least one key=value setting")};
        bool afterFixed = false;   // after=busy or after=hangup given
        bool secondsGiven = false;
        for (const QString& word : words) {
            TChannelChange change;
            // The first wrong setting refuses the whole command, so the earlier ones on the line
            // are not applied either. Accepted changes are kept in the order typed.
            if (!(error = ParseChannelChange(word, change)).isEmpty())
                return {std::nullopt, error};
            // Comparing the raw words is enough, since ParseChannelChange has just accepted this
            // one and takes the key and these values in this spelling only.
            afterFixed |= word == u"after=busy" || word == u"after=hangup";
            secondsGiven |= word.startsWith(u"seconds=");
            request.Changes.push_back(std::move(change));
        }
        // Both settings write WaitType, so the one typed last would win unnoticed. Combined with
        // after=wait there is no conflict: either order gives the seconds.
        if (afterFixed && secondsGiven)
            return {std::nullopt, QStringLiteral("seconds= goes with after=wait, not with after=busy or after=hangup")};
    } else if (verb == u"reset") {
        request.Verb = TCliVerb::Reset;
        if (words.size() != 1)
            return {std::nullopt, QStringLiteral("reset needs one channel number (1 to 4) or 'all'")};
        // The one command that lets the word all through, which sets the channel to 0.
        if (!(error = ParseChannelNumber(words.takeFirst(), true, request.Channel)).isEmpty())
            return {std::nullopt, error};
    } else if (verb == u"upload") {
        request.Verb = TCliVerb::Upload;
        // The text takes the place of the file, so any word left over is an error; otherwise
        // exactly one file must be named.
        if (speaking) {
            if (!words.isEmpty())
                return {std::nullopt, QStringLiteral("upload --text or --text-file takes no WAV file")};
        } else {
            if (words.size() != 1)
                return {std::nullopt, QStringLiteral("upload needs one WAV file (or --text TEXT)")};
            request.File = words.takeFirst();
        }
    } else if (verb == u"stored") {
        request.Verb = TCliVerb::Stored;
        if (!words.isEmpty())
            return tooMany();
    } else if (verb == u"ports") {
        request.Verb = TCliVerb::Ports;
        if (!words.isEmpty())
            return tooMany();
        // Repeats the refusal made for conversions, because ports is not one of them yet works
        // without a device too.
        if (portGiven || request.Log || request.Yes || request.NoRefresh)
            return {std::nullopt, QStringLiteral("ports needs no device: --port, --auto, --log, --yes and "
                                                 "--no-refresh do not go with it")};
    } else if (verb == u"params") {
        request.Verb = TCliVerb::Params;
        if (!words.isEmpty())
            return tooMany();
    } else if (verb == u"set-params") {
        request.Verb = TCliVerb::SetParams;
        if (words.isEmpty())
            return {std::nullopt, QStringLiteral("set-params needs at least one FIELD=VALUE setting")};
        for (const QString& word : words) {
            TParamsChange change;
            // As with channels, one wrong field refuses the whole command before anything is
            // returned to be applied.
            if (!(error = ParseParamsChange(word, change)).isEmpty())
                return {std::nullopt, error};
            request.ParamsChanges.push_back(std::move(change));
        }
    } else if (verb == u"backup" || verb == u"diff" || verb == u"restore") {
        // The three share one form, a single profile name, and differ in the verb and in whether a
        // dash means output or input.
        request.Verb = verb == u"backup" ? TCliVerb::Backup : verb == u"diff" ? TCliVerb::Diff : TCliVerb::Restore;
        if (words.size() != 1)
            return {std::nullopt, QStringLiteral("%1 needs one profile file ('-' for standard %2)")
                                      .arg(verb, verb == u"backup" ? QStringLiteral("output") : QStringLiteral("input"))};
        request.Profile = words.takeFirst();
    } else if (verb == u"factory-reset") {
        request.Verb = TCliVerb::FactoryReset;
        if (!words.isEmpty())
            return tooMany();
    } else {
        return {std::nullopt, QStringLiteral("unknown command '%1' (see quillon-cli --help)").arg(verb)};
    }
    // The options of profiles go with their commands only.
    const bool profileVerb = request.Verb == TCliVerb::Backup || request.Verb == TCliVerb::Diff ||
                             request.Verb == TCliVerb::Restore;
    // These checks wait until the verb is known to be valid, so an unknown command is reported as
    // such and not as a misplaced option.
    if (!request.MessageFile.isEmpty() && request.Verb != TCliVerb::Backup)
        return {std::nullopt, QStringLiteral("--message goes with backup")};
    if ((request.DryRun || request.AnySerial) && request.Verb != TCliVerb::Restore)
        return {std::nullopt, QStringLiteral("--dry-run and --any-serial go with restore")};
    if (request.WithMessage && request.Verb != TCliVerb::Diff && request.Verb != TCliVerb::Restore)
        return {std::nullopt, QStringLiteral("--with-message goes with diff or restore")};
    // Standard input is taken up by the profile, so no answer could be read from it. A dry run
    // writes nothing and has no need to ask.
    if (request.Verb == TCliVerb::Restore && request.Profile == u"-" && !request.Yes && !request.DryRun)
        return {std::nullopt, QStringLiteral("restore - reads the profile from standard input and cannot ask there: "
                                             "give --yes (or --dry-run)")};
    // From here on come the rules for a run on several devices. They stand last because they
    // depend on the verb and on the profile name.
    if (request.ManyDevices()) {
        if (!profileVerb && request.Verb != TCliVerb::Identify && request.Verb != TCliVerb::Upload)
            return {std::nullopt, QStringLiteral("%1 runs on one device: several --port and --all go with identify, "
                                                 "backup, diff, restore and upload")
                                      .arg(verb)};
        // One standard stream cannot hold a separate profile for each device.
        if (request.Profile == u"-")
            return {std::nullopt, QStringLiteral("%1 on several devices needs a profile file, not '-'").arg(verb)};
        // Without a placeholder that differs between devices, each backup would be written to the
        // same file name. Either one is enough.
        if (request.Verb == TCliVerb::Backup && !request.Profile.contains(QStringLiteral("{serial}")) &&
            !request.Profile.contains(QStringLiteral("{port}")))
            return {std::nullopt, QStringLiteral("backup on several devices writes one profile each: put {serial} or "
                                                 "{port} in the file's name")};
        // On a single device --yes may be left out, as the question can be asked; here the consent
        // has to be on the command line.
        if (request.Verb == TCliVerb::Restore && !request.Yes && !request.DryRun)
            return {std::nullopt, QStringLiteral("restore on several devices asks nothing: give --yes (or --dry-run "
                                                 "to see the differences)")};
    }
    return {request, {}};
}

// Returns the text as it stands, with no arguments filled in: {serial} and {port} in it are meant
// to be read literally.
QString CliUsage()
{
    // The limits in this text are typed by hand and do not follow the code: a change to the port
    // range, the speech rates or the bounds in ParseChannelChange has to be repeated here.
    // QUILLON_INSTALLED_README is joined to its neighbours by the compiler, so it must be a string
    // literal and not a variable.
    return QStringLiteral(
        "Usage: quillon-cli [--port N | --auto | --all] [--json] [--log] [--yes] [--lang ru|en] COMMAND [ARGS]\n"
        "\n"
        "Talks to a KT-52N on a serial port. Every command first identifies the\n"
        "device (serial number, firmware, memory) and reads its four channels.\n"
        "\n"
        "Commands:\n"
        "  identify                    show the serial number, firmware and memory\n"
        "  channels [N]                show the settings of channel N (1 to 4), or of all\n"
        "  set-channel N KEY=VALUE...  change settings of channel N, then read it back\n"
        "  reset N|all                 reset the state of channel N, or of all channels\n"
        "  factory-reset               return the device to its factory settings (asks\n"
        "                              unless --yes; the voice message must then be\n"
        "                              written again)\n"
        "  upload FILE                 write the voice message into the device's flash,\n"
        "                              then reset the channels and identify the device\n"
        "                              again; a recording not in the device's format\n"
        "                              (8 kHz, 8 bits, mono WAV) is converted first, as\n"
        "                              convert does; Ctrl+C stops the device cleanly\n"
        "  upload --text TEXT          speak TEXT (or --text-file TEXT.txt) as speak\n"
        "                              does, and write it into the device's flash\n"
        "  params                      show the device-wide parameters (busy tone,\n"
        "                              silence, ring) and the flash and message sizes\n"
        "  set-params FIELD=VALUE...   change device-wide parameters, then read them back\n"
        "  backup FILE                 read the whole device (its four channels and its\n"
        "                              parameters) into the profile FILE ('-': standard\n"
        "                              output); --message WAV records a greeting in it\n"
        "                              (a file in the profile's folder)\n"
        "  diff FILE                   show, field by field, what differs between the\n"
        "                              device and the profile FILE; exit 0 when nothing\n"
        "                              does, 1 when something does\n"
        "  restore FILE                show the same differences, then write only the\n"
        "                              records that differ and read them back; asks\n"
        "                              unless --yes; --dry-run stops after the diff;\n"
        "                              --with-message also writes the profile's greeting\n"
        "  stored                      show the channel settings and parameters kept in\n"
        "                              the machine-wide store (no device needed)\n"
        "  convert IN OUT.wav          make any recording (WAV of any kind, FLAC, OGG,\n"
        "                              Opus, MP3) into the device's message: 8 kHz,\n"
        "                              8 bits, mono, the line's band (300 Hz up),\n"
        "                              silences trimmed, loudness -18 LUFS, peaks\n"
        "                              under -1 dBFS; a file already in that format\n"
        "                              is copied unchanged (no device needed)\n"
        "  speak TEXT OUT.wav          speak TEXT with eSpeak NG (or --file TEXT.txt,\n"
        "                              UTF-8) into the device's message, converted as\n"
        "                              a recording is (no device needed)\n"
        "  info FILE                   show a recording's format and length, and\n"
        "                              whether it fits --flash-bytes, or else the flash\n"
        "                              a device last reported here (no device needed)\n"
        "  ports                       list COM1..COM10 with the device file each leads\n"
        "                              to and what the system knows of it, and the\n"
        "                              other serial ports found (no device needed)\n"
        "\n"
        "Keys of set-channel (the settings of a channel page; unnamed ones stay):\n"
        "  rings=N          rings before the device picks up, 0 to 255\n"
        "  message=on|off   play the voice message after picking up\n"
        "  ring-before=on|off, ring-during=on|off, ring-after=on|off\n"
        "                   pass the ring signal to the telephone set before the\n"
        "                   pick-up, while the message plays, after the message\n"
        "  after=busy|hangup|wait\n"
        "                   after the message: wait for the busy signal, hang up,\n"
        "                   or wait some seconds and hang up\n"
        "  seconds=N        wait N seconds, then hang up (implies after=wait;\n"
        "                   below 3 counts as 3; at most 65535)\n"
        "\n"
        "Fields of set-params (as params shows them; letter case does not matter):\n"
        "  BusyCount (1 to 10), BusyPeriod (1 to 10, seconds), BusyPeriodMin,\n"
        "  BusyPeriodMax, OknoMin, OknoMax, SilentLength, SilentPauseMin,\n"
        "  AddErrorInBusy, AddErrorInSilent, SilentPauseInBusy, PauseBeforeMsg,\n"
        "  RingPeriod, BusyDetectMask (0 to 255: bits 0-3 busy while waiting on\n"
        "  channels 1-4, bits 4-7 while the message plays). Values are whole numbers,\n"
        "  hexadecimal after $, x or 0x; one-byte fields keep the low 8 bits and\n"
        "  two-byte fields the low 16, as the parameters dialog stores them.\n"
        "\n"
        "Options:\n"
        "  --port N   use COM N only (1 to 10), a device file (/dev/ttyUSB0,\n"
        "             /dev/serial/by-id/...), or a port behind a serial server:\n"
        "             rfc2217://HOST:PORT (RFC 2217, which also sets 38400 8N1)\n"
        "             or tcp://HOST:PORT (raw TCP, the server's own settings);\n"
        "             without it, search COM1..COM10.\n"
        "             Given more than once, identify, backup, diff, restore and\n"
        "             upload run on every device at once and print one line per\n"
        "             device, then a summary (backup then needs {serial} or {port}\n"
        "             in the file's name; restore needs --yes or --dry-run)\n"
        "  --all      as several --port: every port of the ports list where a\n"
        "             device answers\n"
        "  --auto     search COM1..COM10 (the default)\n"
        "  --json     print the result as one JSON object\n"
        "  --log      write detailed debug lines to stderr and the port log APRO.LOG\n"
        "  --yes      do not ask before factory-reset\n"
        "  --no-refresh  upload: do not identify the device after the upload\n"
        "  --message WAV  backup: the greeting to record in the profile\n"
        "  --with-message  diff, restore: the profile's greeting too (checked\n"
        "             against its SHA-256 first; the device reports only its\n"
        "             message's length, so restore always writes it)\n"
        "  --dry-run  restore: stop after the diff (exit as diff does)\n"
        "  --any-serial  restore: restore a profile taken from another device\n"
        "  --keep-level  convert, speak, upload: keep the level as recorded instead\n"
        "             of bringing the loudness to the line's (-18 LUFS, peaks\n"
        "             limited under -1 dBFS)\n"
        "  --no-trim  convert, speak, upload: keep the silence before and after the\n"
        "             sound instead of trimming it to 0.25 s\n"
        "  --voice ru|en  speak, upload --text: the voice (without it, the\n"
        "             language in force: --lang, or else the locale)\n"
        "  --rate N   speak, upload --text: words a minute, 80 to 450 (150)\n"
        "  --strict   upload: refuse a file not in the device's format instead of\n"
        "             converting it\n"
        "  --flash-bytes N  convert, info, speak: the flash the message must fit,\n"
        "             in bytes\n"
        "  --fit      convert, speak: keep the first part that fits --flash-bytes\n"
        "  --accept-damaged  convert, upload: convert the sound that can be read\n"
        "             of a damaged recording (cut short, damaged inside) instead\n"
        "             of refusing it\n"
        "  --lang ru|en  the language of the texts shared with the window (the\n"
        "             device's errors and status texts, the WAV check's texts);\n"
        "             without it, English where the locale (LC_ALL, LC_MESSAGES or\n"
        "             LANG) is English, Russian for every other; the rest is English\n"
        "\n"
        "COM N is the device path (or network address) in QUILLON_COMN when set;\n"
        "unset, the default\n"
        "mapping (see the README, " QUILLON_INSTALLED_README ").\n"
        "\n"
        "Exit status: 0 done, 1 cancelled (diff: the device differs from the\n"
        "profile), 2 no device answered (or the port could not be opened), 3 the\n"
        "device refused the command, 4 restore: the device read back does not match\n"
        "the profile, 64 bad usage, 65 the WAV file or the profile was refused\n"
        "(nothing sent) or the recording cannot be converted (too long, damaged,\n"
        "not audio: nothing written), 73 the converted file cannot be\n"
        "written, 74 the store cannot be read, 130 the upload was interrupted (the\n"
        "device was stopped cleanly).\n"
        "\n"
        "The store is the file QUILLON_STORE names, else /var/lib/quillon/store.sqlite.\n");
}
