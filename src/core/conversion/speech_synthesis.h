#pragma once
// A greeting from typed text: eSpeak NG speaks it, and what it says goes
// through the same conversion as any recording (the same levels, trimming
// and 8-bit message), so a spoken text and a recorded voice end alike.
//
// The text is spoken as plain text: markup and phoneme codes in it are read
// out, never obeyed (eSpeak's SSML could otherwise make it read files named
// in the text). Letters of a script the voice does not read are refused
// rather than spelt out as "Chinese letter" one by one.
//
// eSpeak NG keeps its state in the process: synthesis is for one thread, the
// one the core runs on. A new process says a text the same way each time;
// within one process the voice varies a little from one synthesis to the
// next (its pitch flutter runs on), so two messages of one text may differ
// by a few samples. Speaking stops once the speech is longer than the
// message may be; its whole length is then estimated from how far into the
// text the voice had come.

#include "core/conversion/message_conversion.h"

#include <QString>

class QIODevice;

enum class TSpeechVoice { Russian, English };

namespace SpeechRate {
constexpr int Slowest = 80;    // words per minute, as eSpeak counts them
constexpr int Fastest = 450;
// A greeting is heard once, over a telephone: slower than eSpeak's own 175.
constexpr int Default = 150;
}

// The most characters a text may have: far more than the largest flash can
// speak (about nine minutes), and a bound on what is read.
constexpr int LongestSpeechText = 20000;

struct TSpeechRequest {
    QString Text;
    TSpeechVoice Voice = TSpeechVoice::Russian;
    int WordsPerMinute = SpeechRate::Default;
    // eSpeak's amplitude, 0..200; the conversion brings the level to the
    // line's anyway.
    int Volume = 100;
};

enum class TSpeechProblem {
    None,
    EmptyText,          // nothing but spaces
    TooManyCharacters,  // more than LongestSpeechText
    UnknownLetters,     // letters of a script the voice does not read
    NothingSpoken,      // the voice made no sound of it (only punctuation, ...)
    TooLong,            // the speech would not fit the message; nothing written
    NoSynthesizer,      // eSpeak NG or its voice data is missing
    ConversionFailed,   // the conversion failed (Conversion says how: a write, memory)
};

struct TSpeechResult {
    TSpeechProblem Problem = TSpeechProblem::None;
    // One line for the operator in the operator's language, and the same in
    // quillon-cli's fixed English words; both empty on success.
    QString Error;
    QString EnglishError;
    // The letters the voice cannot read (UnknownLetters), each once.
    QString UnknownLetters;
    // How long the synthesised speech is, in seconds; an estimate when
    // speaking stopped at the message's limit (SpokenSecondsEstimated).
    double SpokenSeconds = 0;
    bool SpokenSecondsEstimated = false;
    // The conversion of the speech (its message's bytes, its levels).
    TConversionResult Conversion;

    bool Succeeded() const { return Problem == TSpeechProblem::None && Conversion.Succeeded(); }
};

// The voice for the language in force: Russian unless it is English.
TSpeechVoice DefaultSpeechVoice();
// "ru" / "en": the names quillon-cli takes.
QString SpeechVoiceCode(TSpeechVoice voice);
// "Русский" / "English": each language's own name, the same in every language.
QString SpeechVoiceName(TSpeechVoice voice);

// Speaks the text and converts it to the device's WAV, written to output
// (open for writing, seekable) only when all succeeds. options as for a
// recording (limit, first part, level).
TSpeechResult ConvertSpeech(const TSpeechRequest& request, QIODevice& output, const TConversionOptions& options);

// The same into a file, written whole or not at all (as ConvertMessageFile).
TSpeechResult ConvertSpeechFile(const TSpeechRequest& request, const QString& outputPath,
                                const TConversionOptions& options);

// The synthesiser's raw speech as a WAV (16-bit mono at eSpeak's rate), for
// measurements and tests; empty with problem set when nothing was spoken.
QByteArray SynthesizeSpeechWav(const TSpeechRequest& request, TSpeechProblem* problem = nullptr);
