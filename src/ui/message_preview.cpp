#include "ui/message_preview.h"

#include "core/message/message_transfer.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMediaDevices>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The play button's caption while nothing plays.
constexpr const char* kListen = QT_TRANSLATE_NOOP("TMessagePreview", "Прослушать");
}

QList<TWaveColumn> WaveformColumns(const QByteArray& sound, int width)
{
    QList<TWaveColumn> columns;
    if (sound.isEmpty() || width <= 0)
        return columns;
    const qint64 count = std::min<qint64>(width, sound.size());
    columns.reserve(count);
    const auto* samples = reinterpret_cast<const quint8*>(sound.constData());
    for (qint64 c = 0; c < count; ++c) {
        const qint64 first = c * sound.size() / count;
        const qint64 end = (c + 1) * sound.size() / count;
        const auto [low, high] = std::minmax_element(samples + first, samples + end);
        columns.append({*low, *high});
    }
    return columns;
}

TWaveformView::TWaveformView(const QByteArray& sound, QWidget* parent) : QWidget(parent), sound_(sound)
{
    setMinimumSize(320, 80);
}

void TWaveformView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    const int middle = height() / 2;
    painter.setPen(palette().mid().color());
    painter.drawLine(0, middle, width(), middle);
    painter.setPen(palette().highlight().color());
    const QList<TWaveColumn> columns = WaveformColumns(sound_, width());
    const double scale = double(height() - 2) / 255.0;
    for (int x = 0; x < columns.size(); ++x) {
        // The highest sample at the top: 255 is the top edge, 0 the bottom.
        const int top = 1 + int((255 - columns[x].High) * scale);
        const int bottom = 1 + int((255 - columns[x].Low) * scale);
        painter.drawLine(x, top, x, bottom);
    }
}

QString TMessagePreview::WhyNoSound()
{
    if (QMediaDevices::defaultAudioOutput().isNull())
        return tr("На этом компьютере нет устройства вывода звука");
    return {};
}

TMessagePreview::TMessagePreview(const TMessagePreviewContent& content, QWidget* parent)
    : QDialog(parent), sound_(content.Sound)
{
    setWindowTitle(tr("Сообщение"));
    auto* layout = new QVBoxLayout(this);
    auto* source = new QLabel(content.Source, this);
    source->setWordWrap(true);
    layout->addWidget(source);
    layout->addWidget(new TWaveformView(content.Sound, this), 1);

    LengthLabel = new QLabel(this);
    const QString seconds = SoundSecondsText(content.Sound.size());
    LengthLabel->setText(content.Cut ? tr("Длина сообщения: %1 с (первая часть записи)").arg(seconds)
                                     : tr("Длина сообщения: %1 с").arg(seconds));
    // The length and the button to hear it, side by side under the waveform.
    auto* lengthRow = new QHBoxLayout();
    lengthRow->addWidget(LengthLabel, 1);
    layout->addLayout(lengthRow);

    FlashBar = new QProgressBar(this);
    if (content.FlashBytes > 0) {
        FlashBar->setRange(0, 1000);
        FlashBar->setValue(int(std::min<qint64>(1000, content.Sound.size() * 1000 / content.FlashBytes)));
        FlashBar->setFormat(tr("%1 с из %2 с (Доступно на FLASH)")
                                .arg(SoundSecondsText(content.Sound.size()), SoundSecondsText(content.FlashBytes)));
    } else {
        FlashBar->setRange(0, 1);
        FlashBar->setValue(0);
        FlashBar->setFormat(tr("Доступно на FLASH: устройство ещё не прочитано"));
    }
    FlashBar->setTextVisible(true);
    layout->addWidget(FlashBar);

    PlayButton = new QPushButton(QCoreApplication::translate("TMessagePreview", kListen), this);
    PlayButton->setAutoDefault(false);
    const QString noSound = WhyNoSound();
    PlayButton->setEnabled(noSound.isEmpty() && !sound_.isEmpty());
    PlayButton->setToolTip(noSound.isEmpty() ? tr("Как его сыграет устройство: 8000 Гц, 8 бит, моно")
                                             : noSound);
    connect(PlayButton, &QPushButton::clicked, this, &TMessagePreview::TogglePlay);
    lengthRow->addWidget(PlayButton);

    auto* buttons = new QDialogButtonBox(this);
    WriteButton = buttons->addButton(tr("Записать в устройство"), QDialogButtonBox::AcceptRole);
    buttons->addButton(tr("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(this, &QDialog::finished, this, &TMessagePreview::StopPlaying);
}

TMessagePreview::~TMessagePreview()
{
    StopPlaying();
}

void TMessagePreview::TogglePlay()
{
    if (sink_) {
        StopPlaying();
        return;
    }
    QAudioFormat format;
    format.setSampleRate(8000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::UInt8);
    const QAudioDevice output = QMediaDevices::defaultAudioOutput();
    if (output.isNull() || !output.isFormatSupported(format)) {
        PlayButton->setEnabled(false);
        PlayButton->setToolTip(output.isNull() ? WhyNoSound()
                                               : tr("Устройство вывода звука не играет 8 кГц, 8 бит"));
        return;
    }
    playing_ = std::make_unique<QBuffer>(&sound_);
    playing_->open(QIODevice::ReadOnly);
    sink_ = std::make_unique<QAudioSink>(output, format);
    connect(sink_.get(), &QAudioSink::stateChanged, this, [this](QAudio::State state) {
        if (state == QAudio::IdleState)
            QMetaObject::invokeMethod(this, &TMessagePreview::StopPlaying, Qt::QueuedConnection);
    });
    sink_->start(playing_.get());
    PlayButton->setText(tr("Остановить"));
}

void TMessagePreview::StopPlaying()
{
    if (sink_) {
        sink_->stop();
        sink_.reset();
    }
    playing_.reset();
    if (PlayButton)
        PlayButton->setText(QCoreApplication::translate("TMessagePreview", kListen));
}
