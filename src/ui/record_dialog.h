#pragma once
// A greeting recorded from the system's default sound input: Start, a live
// level meter, the time recorded against the most the flash holds, Stop.
// What was recorded leaves the dialog as a WAV in memory (16-bit PCM, mono,
// at the input's own rate) for the same conversion as a recording's file.
//
// The input is asked for 16-bit mono at the rate it prefers; an input that
// offers only its own format (more channels, float samples) is recorded in
// that and mixed down to 16-bit mono here.
//
// A microphone that goes away while recording (unplugged, the sound server
// gone) ends the recording with a message in the dialog: what was recorded
// is dropped, never half-sent.

#include <QAudioDevice>
#include <QAudioFormat>
#include <QByteArray>
#include <QDialog>
#include <QIODevice>
#include <QPointer>
#include <memory>

class QAudioSource;
class QIODevice;
class QLabel;
class QMediaDevices;
class QProgressBar;
class QPushButton;

// The samples (16-bit signed, little-endian, one channel) as a WAV file.
QByteArray MonoPcm16Wav(const QByteArray& samples, int sampleRate);

// Every frame of data (format: the input's) as 16-bit mono samples: the
// channels averaged, each value clipped to the 16-bit range.
QByteArray MixDownToMono16(const QByteArray& data, const QAudioFormat& format);

// The peak of 16-bit samples in dBFS; -inf dB (reported as minimum) for silence.
double PeakDbfs(const QByteArray& samples16, double minimum = -90.0);

class TRecordDialog : public QDialog {
    Q_OBJECT
public:
    // limitSeconds: the longest recording, the time the flash holds.
    explicit TRecordDialog(double limitSeconds, QWidget* parent = nullptr);
    ~TRecordDialog() override;

    // Why nothing can be recorded on this machine; empty when there is a
    // sound input.
    static QString WhyNoInput();

    // The recording as a WAV, once stopped; empty before.
    QByteArray RecordingWav() const;
    // What the input was and in which format it was recorded, for the
    // preview ("PCM 16 бит, 48000 Гц, моно, «Микрофон»").
    QString RecordedFormatText() const;
    double RecordedSeconds() const;
    bool Recording() const { return source_ != nullptr; }

    void reject() override;

    QLabel* InputText = nullptr;      // the input recorded from
    QPushButton* StartButton = nullptr;   // "Начать запись", then "Остановить"
    QProgressBar* LevelMeter = nullptr;   // the last moment's peak, -60..0 dBFS
    QLabel* TimeText = nullptr;       // "3,2 с из 16,4 с"
    // Why the recording ended without a result, or why it cannot start.
    QLabel* ProblemText = nullptr;

signals:
    // A level was shown (dBFS); for whoever watches the meter move.
    void LevelShown(double dbfs);

private:
    void StartOrStop();
    void Start();
    // Stops the input; keep: the recording is the result (the dialog is
    // accepted), else it is dropped.
    void Stop(bool keep);
    void ReadInput();
    void SourceStateChanged();
    void InputsChanged();
    // The input recorded from is still in the system's list.
    bool InputStillThere() const;
    // The microphone went away: the recording is dropped and said so.
    void InputLost(const QString& why);
    void ShowTime();
    void ShowProblem(const QString& text);

    double limitSeconds_;
    QMediaDevices* devices_ = nullptr;
    QAudioDevice device_;
    QAudioFormat format_;
    std::unique_ptr<QAudioSource> source_;
    // The source's, while recording; the source may end it under an error.
    QPointer<QIODevice> input_;
    QByteArray pending_;           // a part frame carried to the next read
    QByteArray samples_;           // 16-bit mono at format_'s rate
    qint64 limitSamples_ = 0;
    bool stopping_ = false;
    QByteArray wav_;
};
