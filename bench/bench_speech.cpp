// A greeting of about twenty seconds spoken from text, beside the conversion
// of the same speech as a recording: eSpeak NG's synthesis alone, then the
// whole way from text to the device's message. Best of N runs (default 5)
// on the shared machine; target: the whole way under one second.

#include "bench_common.h"
#include "core/conversion/message_conversion.h"
#include "core/conversion/speech_synthesis.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {
const char* const Usage = "usage: bench_speech [RUNS]";
const char* const Help =
    "Speaks a Russian greeting of about twenty seconds with eSpeak NG and makes\n"
    "it the device's message; prints the best of RUNS (default 5) for the\n"
    "synthesis, the conversion of its speech, and both, beside the target.\n";

// A greeting an office would put on its line: about twenty seconds at 150
// words a minute.
const QString GreetingText = QStringLiteral(
    "Здравствуйте! Вы позвонили в сервисный центр. Все операторы сейчас заняты, пожалуйста, оставайтесь на линии. "
    "Ваш звонок очень важен для нас. Если вы хотите узнать о готовности заказа, назовите его номер после сигнала. "
    "Наш адрес и часы работы вы найдёте на сайте. Спасибо, что дождались ответа.");

double BestSeconds(long runs, const std::function<void()>& work)
{
    double best = 1e9;
    for (long i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, double(timer.nsecsElapsed()) / 1e9);
    }
    return best;
}
}  // namespace

int main(int argc, char** argv)
{
    const long runs = CountArgument(argc, argv, Usage, Help, 5, 1, 100);
    QCoreApplication app(argc, argv);
    TSpeechRequest request;
    request.Text = GreetingText;

    TSpeechProblem problem = TSpeechProblem::None;
    QByteArray speech = SynthesizeSpeechWav(request, &problem);
    if (speech.isEmpty()) {
        std::fprintf(stderr, "bench_speech: nothing was spoken (problem %d)\n", int(problem));
        return 1;
    }
    const double spokenSeconds = double(speech.size() - 44) / 2 / qFromLittleEndian<quint32>(speech.constData() + 24);

    const double synthesis = BestSeconds(runs, [&] { speech = SynthesizeSpeechWav(request); });
    const double conversion = BestSeconds(runs, [&] {
        QBuffer input(&speech);
        input.open(QIODevice::ReadOnly);
        QByteArray message;
        QBuffer output(&message);
        output.open(QIODevice::WriteOnly);
        ConvertMessage(input, QStringLiteral("speech"), output, TConversionOptions());
    });
    double messageSeconds = 0;
    const double whole = BestSeconds(runs, [&] {
        QByteArray message;
        QBuffer output(&message);
        output.open(QIODevice::WriteOnly);
        messageSeconds = ConvertSpeech(request, output, TConversionOptions()).Conversion.SoundSeconds();
    });

    std::printf("Greeting: %.1f s of speech (%.1f s in the message), best of %ld runs\n", spokenSeconds,
                messageSeconds, runs);
    std::printf("  synthesis alone            %.3f s\n", synthesis);
    std::printf("  conversion of its speech   %.3f s\n", conversion);
    std::printf("  text to message            %.3f s\n", whole);
    PrintVerdict("Text to message of a 20 s greeting", whole, "one second", 1.0);
    return 0;
}
