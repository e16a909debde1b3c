#pragma once
// What the command line asks of quillon-cli, read from its arguments
// without touching any device: bad usage is refused before a port opens.

#include "core/addparams/ans_settings.h"
#include "core/channels/channel_settings.h"
#include "core/conversion/speech_synthesis.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

enum class TCliVerb {
    Help, Identify, Channels, SetChannel, Reset, FactoryReset, Upload, Params, SetParams, Stored, Ports,
    Backup, Diff, Restore,
};

// One port quillon-cli is to talk through: a COM number, or a device file
// that stands in for COM1.
struct TCliPort {
    quint8 Com = 0;   // 0 = Auto (search COM1..COM10)
    QString Path;
};

// A change of one setting of a channel record, as given by key=value.
using TChannelChange = std::function<void(TChannelSettings&)>;
// A change of one setting of the parameter record, as given by field=value.
using TParamsChange = std::function<void(TAnsSettings&)>;

struct TCliRequest {
    TCliVerb Verb = TCliVerb::Help;
    quint8 Port = 0;        // 0 = Auto (search COM1..COM10), 1..10 = that COM port only
    QString PortPath;       // --port given a device file: it stands in for COM1
    bool Json = false;
    bool Log = false;       // verbose debug lines on stderr and the port log APRO.LOG
    bool Yes = false;       // factory-reset without asking
    quint8 Channel = 0;     // channels N / set-channel N / reset N (0: all, for channels and reset)
    std::vector<TChannelChange> Changes;   // set-channel, in the order given
    std::vector<TParamsChange> ParamsChanges;   // set-params, in the order given
    QString File;           // upload: the WAV file
    bool NoRefresh = false; // upload: no identification after the stop
    bool Strict = false;    // upload: a file not in the device's format is refused, not converted
    bool KeepLevel = false; // upload: a converted recording keeps its level
    bool KeepSilences = false; // upload: a converted recording keeps its silences
    bool AcceptDamaged = false; // upload: a damaged recording's readable sound is converted and sent
    // upload --text / --text-file: the greeting is spoken from a text, not
    // read from File.
    std::optional<QString> Text;
    QString TextFile;
    std::optional<TSpeechVoice> Voice;   // --voice; the language in force's without it
    int WordsPerMinute = SpeechRate::Default;
    // Every --port given, in order (Port and PortPath hold the first); with
    // more than one, or with AllPorts, the command runs on every device at once.
    QList<TCliPort> Ports;
    bool AllPorts = false;      // --all: every port of the ports list where a device answers
    QString Profile;            // backup, diff, restore: the profile file ("-": standard output or input)
    QString MessageFile;        // backup --message: the greeting recorded in the profile
    bool DryRun = false;        // restore: stop after the diff
    bool WithMessage = false;   // diff, restore: the profile's greeting too
    bool AnySerial = false;     // restore: a profile of another serial number is restored all the same

    bool ManyDevices() const { return AllPorts || Ports.size() > 1; }
};

// convert, info and speak: recordings and texts, and no device; the device session never
// sees them.
struct TCliConversionRequest {
    enum Kind { Convert, Info, Speak };
    Kind Command = Info;
    QString Input;          // the recording
    // speak: the text, given or read from TextFile
    std::optional<QString> Text;
    QString TextFile;
    std::optional<TSpeechVoice> Voice;
    int WordsPerMinute = SpeechRate::Default;
    QString Output;         // convert: the device's WAV to write
    bool KeepLevel = false; // convert: the level as recorded, not the line's loudness
    bool KeepSilences = false; // convert: the silences before and after kept
    std::optional<qint64> FlashBytes;   // the flash the message must fit
    bool Fit = false;       // convert: keep the first part that fits FlashBytes
    bool AcceptDamaged = false; // convert: a damaged recording's readable sound is converted
    bool Json = false;
};

struct TCliParse {
    std::optional<TCliRequest> Request;
    QString Error;   // one line for stderr when Request and Conversion are empty
    // convert or info; then Request is empty, and so is Error.
    std::optional<TCliConversionRequest> Conversion = std::nullopt;
};

// args: the arguments after the program name.
TCliParse ParseCliArguments(const QStringList& args);

// The usage text of --help.
QString CliUsage();

// Applies one key=value of set-channel to a record; an empty result means
// it was applied, otherwise the text says what is wrong with it.
QString ParseChannelChange(const QString& assignment, TChannelChange& change);

// Applies one field=value of set-params with the parameters dialog's rules
// (its number reading, ranges, storage and refusal texts); an empty result
// means it was applied.
QString ParseParamsChange(const QString& assignment, TParamsChange& change);
