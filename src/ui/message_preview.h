#pragma once
// The message as the operator would rather see than read, before it is
// written: its waveform, its length, how much of the flash it takes, and a
// button to hear it as the device will play it (8000 Hz, 8-bit, mono).

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QWidget>
#include <memory>

class QAudioSink;
class QBuffer;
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

// What the preview shows.
struct TMessagePreviewContent {
    QString Source;           // the recording and what it was ("greeting.mp3: MPEG Layer 3, 44100 Hz, 2 channels")
    QByteArray Sound;         // the message's samples
    qint64 FlashBytes = 0;    // "Доступно на FLASH"; 0 when the device has not said
    bool Cut = false;         // the first part of a longer recording
};

class TMessagePreview : public QDialog {
    Q_OBJECT
public:
    explicit TMessagePreview(const TMessagePreviewContent& content, QWidget* parent = nullptr);
    ~TMessagePreview() override;

    // Why there is nothing to play on; empty when sound can be played.
    static QString WhyNoSound();

    QLabel* LengthLabel = nullptr;
    QProgressBar* FlashBar = nullptr;
    QPushButton* PlayButton = nullptr;
    QPushButton* WriteButton = nullptr;

private:
    void TogglePlay();
    void StopPlaying();

    QByteArray sound_;
    std::unique_ptr<QBuffer> playing_;
    std::unique_ptr<QAudioSink> sink_;
};
