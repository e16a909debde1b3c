#include "ui/record_dialog.h"

#include "core/conversion/message_conversion.h"
#include "core/message/message_transfer.h"
#include "platform/number_text.h"

#include <QAudioSource>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaDevices>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace {
// The meter's scale: below this the input is as good as silent.
constexpr int MeterFloorDb = -60;
// The meter counts tenths of a dB.
constexpr int MeterSteps = 10;
// The caption of the start button while nothing is recorded.
constexpr const char* kStart = QT_TRANSLATE_NOOP("TRecordDialog", "Начать запись");

void PutLe16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void PutLe32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// One sample as a value of full scale ±1. (Qt's own normalisation puts the
// 8-bit middle, 128, at 1/127 instead of at 0.)
float SampleValue(const char* sample, QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8: return (float(quint8(*sample)) - 128.0f) / 128.0f;
    case QAudioFormat::Int16: return float(qFromLittleEndian<qint16>(sample)) / 32768.0f;
    case QAudioFormat::Int32: return float(double(qFromLittleEndian<qint32>(sample)) / 2147483648.0);
    case QAudioFormat::Float: return qFromLittleEndian<float>(sample);
    default: return 0.0f;
    }
}

QString ChannelsText(int channels)
{
    return channels == 1 ? TRecordDialog::tr("моно")
                         : channels == 2 ? TRecordDialog::tr("стерео") : TRecordDialog::tr("каналов: %1").arg(channels);
}
}

QByteArray MonoPcm16Wav(const QByteArray& samples, int sampleRate)
{
    QByteArray wav;
    wav.reserve(44 + samples.size());
    wav.append("RIFF");
    PutLe32(wav, quint32(36 + samples.size()));
    wav.append("WAVEfmt ");
    PutLe32(wav, 16);
    PutLe16(wav, 1);   // PCM
    PutLe16(wav, 1);   // one channel
    PutLe32(wav, quint32(sampleRate));
    PutLe32(wav, quint32(sampleRate * 2));
    PutLe16(wav, 2);
    PutLe16(wav, 16);
    wav.append("data");
    PutLe32(wav, quint32(samples.size()));
    wav.append(samples);
    return wav;
}

QByteArray MixDownToMono16(const QByteArray& data, const QAudioFormat& format)
{
    QByteArray mono;
    const int frameBytes = format.bytesPerFrame();
    const int sampleBytes = format.bytesPerSample();
    const int channels = format.channelCount();
    if (frameBytes <= 0 || channels <= 0)
        return mono;
    const qsizetype frames = data.size() / frameBytes;
    mono.resize(frames * 2);
    auto* out = reinterpret_cast<qint16*>(mono.data());
    for (qsizetype f = 0; f < frames; ++f) {
        const char* frame = data.constData() + f * frameBytes;
        float sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += SampleValue(frame + c * sampleBytes, format.sampleFormat());
        const float value = std::clamp(sum / channels * 32768.0f, -32768.0f, 32767.0f);
        out[f] = qToLittleEndian(qint16(std::lround(value)));
    }
    return mono;
}

double PeakDbfs(const QByteArray& samples16, double minimum)
{
    int peak = 0;
    const auto* samples = reinterpret_cast<const qint16*>(samples16.constData());
    for (qsizetype i = 0; i < samples16.size() / 2; ++i)
        peak = std::max(peak, std::abs(int(qFromLittleEndian(samples[i]))));
    if (peak == 0)
        return minimum;
    return std::max(minimum, 20.0 * std::log10(peak / 32768.0));
}

QString TRecordDialog::WhyNoInput()
{
    if (QMediaDevices::audioInputs().isEmpty())
        return tr("На этом компьютере нет устройства ввода звука (микрофона), или звуковая система не запущена");
    return {};
}

TRecordDialog::TRecordDialog(double limitSeconds, QWidget* parent)
    : QDialog(parent), limitSeconds_(limitSeconds), devices_(new QMediaDevices(this))
{
    setWindowTitle(tr("Запись с микрофона"));
    auto* layout = new QVBoxLayout(this);

    InputText = new QLabel(this);
    InputText->setObjectName(QStringLiteral("InputText"));
    InputText->setWordWrap(true);
    layout->addWidget(InputText);

    auto* meterRow = new QHBoxLayout();
    meterRow->addWidget(new QLabel(tr("Уровень:"), this));
    LevelMeter = new QProgressBar(this);
    LevelMeter->setObjectName(QStringLiteral("LevelMeter"));
    LevelMeter->setRange(MeterFloorDb * MeterSteps, 0);
    LevelMeter->setValue(MeterFloorDb * MeterSteps);
    LevelMeter->setTextVisible(true);
    LevelMeter->setFormat(tr("тишина"));
    LevelMeter->setMinimumWidth(320);
    LevelMeter->setToolTip(tr("Пик звука с микрофона, дБ от полной шкалы: говорите так, чтобы он был между −20 и −3 дБ"));
    meterRow->addWidget(LevelMeter, 1);
    layout->addLayout(meterRow);

    auto* timeRow = new QHBoxLayout();
    StartButton = new QPushButton(QCoreApplication::translate("TRecordDialog", kStart), this);
    StartButton->setObjectName(QStringLiteral("StartButton"));
    StartButton->setDefault(true);
    timeRow->addWidget(StartButton);
    TimeText = new QLabel(this);
    TimeText->setObjectName(QStringLiteral("TimeText"));
    timeRow->addWidget(TimeText, 1);
    layout->addLayout(timeRow);

    ProblemText = new QLabel(this);
    ProblemText->setObjectName(QStringLiteral("ProblemText"));
    ProblemText->setWordWrap(true);
    ProblemText->setStyleSheet(QStringLiteral("color: #b00000"));
    ProblemText->setVisible(false);
    layout->addWidget(ProblemText);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(StartButton, &QPushButton::clicked, this, &TRecordDialog::StartOrStop);
    connect(devices_, &QMediaDevices::audioInputsChanged, this, &TRecordDialog::InputsChanged);
    InputsChanged();
    ShowTime();
}

TRecordDialog::~TRecordDialog()
{
    stopping_ = true;
    if (source_)
        source_->stop();
}

bool TRecordDialog::InputStillThere() const
{
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    return std::any_of(inputs.begin(), inputs.end(), [this](const QAudioDevice& d) { return d.id() == device_.id(); });
}

void TRecordDialog::InputsChanged()
{
    if (source_) {
        // The input recorded from is gone from the system's list.
        if (!InputStillThere())
            InputLost(tr("микрофон «%1» отключён").arg(device_.description()));
        return;
    }
    device_ = QMediaDevices::defaultAudioInput();
    const QString why = WhyNoInput();
    StartButton->setEnabled(why.isEmpty() && !device_.isNull());
    StartButton->setToolTip(why);
    InputText->setText(device_.isNull() ? why : tr("Запись с устройства «%1».").arg(device_.description()));
}

void TRecordDialog::StartOrStop()
{
    if (source_)
        Stop(true);
    else
        Start();
}

void TRecordDialog::Start()
{
    device_ = QMediaDevices::defaultAudioInput();
    if (device_.isNull()) {
        ShowProblem(WhyNoInput());
        return;
    }
    // 16-bit mono at the rate the input prefers; failing that, the input's
    // own format, mixed down as it comes.
    format_.setSampleRate(device_.preferredFormat().sampleRate() > 0 ? device_.preferredFormat().sampleRate() : 48000);
    format_.setChannelCount(1);
    format_.setSampleFormat(QAudioFormat::Int16);
    if (!device_.isFormatSupported(format_))
        format_ = device_.preferredFormat();
    samples_.clear();
    pending_.clear();
    wav_.clear();
    limitSamples_ = qint64(limitSeconds_ * format_.sampleRate());
    ProblemText->setVisible(false);
    source_ = std::make_unique<QAudioSource>(device_, format_);
    // A tenth of a second a read: the meter and the time move while one speaks.
    source_->setBufferSize(format_.bytesForDuration(100000));
    connect(source_.get(), &QAudioSource::stateChanged, this, &TRecordDialog::SourceStateChanged);
    stopping_ = false;
    input_ = source_->start();
    if (!input_ || source_->error() != QAudio::NoError) {
        InputLost(tr("микрофон «%1» не открылся").arg(device_.description()));
        return;
    }
    connect(input_, &QIODevice::readyRead, this, &TRecordDialog::ReadInput);
    StartButton->setText(tr("Остановить"));
    InputText->setText(tr("Идёт запись с устройства «%1».").arg(device_.description()));
    ShowTime();
}

void TRecordDialog::ReadInput()
{
    if (!input_)
        return;
    // Qt 6.4 does not signal every input that goes, and the sound server
    // may carry on the recording from another source (a monitor's
    // silence): the list is looked at with each read.
    if (!stopping_ && !InputStillThere()) {
        InputLost(tr("микрофон «%1» отключён").arg(device_.description()));
        return;
    }
    pending_.append(input_->readAll());
    const int frameBytes = format_.bytesPerFrame();
    if (frameBytes <= 0)
        return;
    const qsizetype whole = pending_.size() - pending_.size() % frameBytes;
    if (whole == 0)
        return;
    QByteArray mono = MixDownToMono16(pending_.left(whole), format_);
    pending_.remove(0, whole);
    // No more than the flash holds: the recording ends there by itself.
    const qint64 room = limitSamples_ - samples_.size() / 2;
    const bool full = mono.size() / 2 >= room;
    if (full)
        mono.truncate(std::max<qint64>(0, room) * 2);
    samples_.append(mono);
    const double level = PeakDbfs(mono, MeterFloorDb);
    LevelMeter->setValue(int(std::lround(level * MeterSteps)));
    LevelMeter->setFormat(level <= MeterFloorDb ? tr("тишина")
                                                : tr("%1 дБ").arg(FixedNumberText(level, 1)));
    emit LevelShown(level);
    ShowTime();
    if (full)
        Stop(true);
}

void TRecordDialog::SourceStateChanged()
{
    if (!source_ || stopping_)
        return;
    // Stopped under the recording, or an error: the input is no longer there.
    if (source_->state() == QAudio::StoppedState || source_->error() != QAudio::NoError)
        InputLost(source_->error() == QAudio::NoError ? tr("микрофон «%1» перестал передавать звук").arg(device_.description())
                                                     : tr("микрофон «%1» пропал или звуковая система остановилась")
                                                           .arg(device_.description()));
}

void TRecordDialog::Stop(bool keep)
{
    stopping_ = true;
    if (source_) {
        if (keep && input_)
            ReadInput();   // what the input still holds
        if (input_)
            input_->disconnect(this);
        input_ = nullptr;
        // Possibly inside the source's own signal: it goes once that returns.
        QAudioSource* source = source_.release();
        source->disconnect(this);
        source->stop();
        source->deleteLater();
    }
    StartButton->setText(QCoreApplication::translate("TRecordDialog", kStart));
    if (!keep) {
        samples_.clear();
        return;
    }
    wav_ = MonoPcm16Wav(samples_, format_.sampleRate());
    accept();
}

void TRecordDialog::InputLost(const QString& why)
{
    // What the input may still hold is not read: the source may have
    // closed it already.
    input_ = nullptr;
    Stop(false);
    ShowProblem(tr("Запись прервана: %1. Записанное не сохранено, в устройство ничего не отправлено.").arg(why));
    LevelMeter->setValue(LevelMeter->minimum());
    LevelMeter->setFormat(tr("тишина"));
    ShowTime();
    // Another input may serve: the button offers a new recording if so.
    stopping_ = false;
    device_ = QAudioDevice();
    const QString whyNot = WhyNoInput();
    StartButton->setEnabled(whyNot.isEmpty());
    StartButton->setToolTip(whyNot);
}

void TRecordDialog::ShowProblem(const QString& text)
{
    ProblemText->setText(text);
    ProblemText->setVisible(true);
}

void TRecordDialog::ShowTime()
{
    const qint64 limitBytes = qint64(limitSeconds_ * DeviceSound::SampleRate);
    const qint64 recordedBytes = qint64(RecordedSeconds() * DeviceSound::SampleRate);
    TimeText->setText(tr("%1 с из %2 с").arg(SoundSecondsText(recordedBytes), SoundSecondsText(limitBytes)));
}

double TRecordDialog::RecordedSeconds() const
{
    return format_.sampleRate() > 0 ? double(samples_.size() / 2) / format_.sampleRate() : 0.0;
}

QByteArray TRecordDialog::RecordingWav() const
{
    return wav_;
}

QString TRecordDialog::RecordedFormatText() const
{
    return tr("микрофон «%1», %2 Гц, %3").arg(device_.description()).arg(format_.sampleRate()).arg(ChannelsText(format_.channelCount()));
}

void TRecordDialog::reject()
{
    if (source_)
        Stop(false);
    QDialog::reject();
}
