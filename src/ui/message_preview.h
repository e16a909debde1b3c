#pragma once
// A converted recording as the operator would rather see than read, before
// it is written: what it was, its waveform, its length, how much of the
// flash it takes, and a button to hear it as the device will play it
// (8000 Hz, 8-bit, mono).

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QWidget>
#include <memory>
#include <optional>

class QAudioSink;
class QBuffer;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

// The lowest and highest sample under one column of the waveform.
struct TWaveColumn {
    quint8 Low = 0x80;
    quint8 High = 0x80;
    friend bool operator==(const TWaveColumn&, const TWaveColumn&) = default;
};

// The sound (8-bit unsigned samples) spread over width columns: each column
// the range of the samples that fall under it. Fewer samples than columns
// give one column a sample.
QList<TWaveColumn> WaveformColumns(const QByteArray& sound, int width);

class TWaveformView : public QWidget {
    Q_OBJECT
public:
    explicit TWaveformView(const QByteArray& sound, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {480, 120}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QByteArray sound_;
};

// What the dialog shows of a converted recording.
struct TMessagePreviewContent {
    QString FileName;         // the recording's name ("greeting.mp3")
    // What the message was made from, said in place of the file's headline
    // (typed text, the microphone); empty for a recording's file.
    QString Headline;
    QString FromFormat;       // what it is, in the operator's language ("MPEG Layer 3, 44100 Гц, стерео")
    QByteArray Sound;         // the message's samples: of a longer recording, its first part
    qint64 FlashBytes = 0;    // "Доступно на FLASH"; 0 when the device has not said
    // The recording is longer than the message may be: Sound is the first
    // part that fits, written only when the operator chooses to keep it.
    bool Cut = false;
    std::optional<qint64> WholeBytes;   // the whole recording as a message, when its length is known
    // Why the recording is damaged ("в заголовке 2.0 с, а в файле только
    // 1.0 с"); empty when it is whole. Sound is then what could be read.
    QString Damage;
    qint64 ReadableBytes = 0;   // the message the readable sound makes
};

// The one dialog before a converted recording is written: what it is
// converted from and to, whether it is damaged (and what could be read),
// the message's waveform, length and share of the flash with a button to
// hear it, the choice to keep the first part of a recording longer than
// the flash, and "Записать в устройство".
class TMessagePreview : public QDialog {
    Q_OBJECT
public:
    explicit TMessagePreview(const TMessagePreviewContent& content, QWidget* parent = nullptr);
    ~TMessagePreview() override;

    // Whether the message may be written as the dialog stands: a recording
    // longer than the flash only once its first part is chosen.
    bool CanWrite() const;
    // Closes the dialog with "write" only when the message may be written.
    void accept() override;

    // The message's samples, as the waveform shows them and the button plays them.
    const QByteArray& Sound() const { return sound_; }

    // Why there is nothing to play on; empty when sound can be played.
    static QString WhyNoSound();

    QLabel* Headline = nullptr;       // not in the device's format, or damaged
    QLabel* ReadableText = nullptr;   // damaged: what could be read (null when whole)
    QLabel* FromText = nullptr;
    QLabel* ToText = nullptr;
    QLabel* LengthLabel = nullptr;
    QProgressBar* FlashBar = nullptr;
    QPushButton* PlayButton = nullptr;
    // Longer than the flash: both lengths, and the choice to keep the
    // first part (null when the recording fits).
    QLabel* TooLongText = nullptr;
    QCheckBox* KeepFirstPart = nullptr;
    QPushButton* WriteButton = nullptr;

private:
    void TogglePlay();
    void StopPlaying();

    QByteArray sound_;
    bool cut_ = false;
    std::unique_ptr<QBuffer> playing_;
    std::unique_ptr<QAudioSink> sink_;
};
