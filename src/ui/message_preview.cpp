/*
 * Draws a message's samples as a waveform and, in a dialog, lets the operator hear them and decide
 * whether they are written. WaveformColumns reduces the samples to a low and high value per pixel
 * column, and the view calls it again on each paint, so a resize needs no extra step. The dialog
 * builds its widgets once from the content it is given and keeps only the samples and the cut
 * flag. Playback lives in sink_ and playing_: TogglePlay fills them, StopPlaying empties them, and
 * a set sink_ marks playback as under way. Accepting goes through CanWrite, which looks at the
 * checkbox only for a cut recording.
 */
#include "ui/message_preview.h"

#include "core/message/message_transfer.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QCoreApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QMediaDevices>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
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
    // Never more columns than samples, so first < end in each pass below and minmax_element has an
    // element to point at; an empty range would make the dereference invalid.
    const qint64 count = std::min<qint64>(width, sound.size());
    columns.reserve(count);
    // Read as unsigned: where char is signed, samples from 0x80 up would otherwise compare as
    // negative.
    const auto* samples = reinterpret_cast<const quint8*>(sound.constData());
    for (qint64 c = 0; c < count; ++c) {
        // One column's end is the next one's first, so no sample is skipped or counted twice. Ten
        // samples in 4 columns give ranges starting at 0, 2, 5 and 7, the last ending at 10.
        const qint64 first = c * sound.size() / count;
        const qint64 end = (c + 1) * sound.size() / count;
        const auto [low, high] = std::minmax_element(samples + first, samples + end);
        columns.append({*low, *high});
    }
    return columns;
}

// Copying a QByteArray shares its bytes, so the view can hold the sound itself without doubling a
// long message in memory.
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
    // One pixel stays free above and below. At height 80 the scale is 78 / 255, so a sample of 128
    // lands at 1 + int(127 * 0.306) = 39, next to the middle line at 40.
    const double scale = double(height() - 2) / 255.0;
    // With fewer samples than pixels the loop ends early, and the right part shows only the middle
    // line.
    for (int x = 0; x < columns.size(); ++x) {
        // The highest sample at the top: 255 is the top edge, 0 the bottom.
        const int top = 1 + int((255 - columns[x].High) * scale);
        const int bottom = 1 + int((255 - columns[x].Low) * scale);
        painter.drawLine(x, top, x, bottom);
    }
}

// Tells only whether an output device exists; whether that device takes the message's format is
// asked in TogglePlay.
QString TMessagePreview::WhyNoSound()
{
    if (QMediaDevices::defaultAudioOutput().isNull())
        return tr("На этом компьютере нет устройства вывода звука");
    return {};
}

TMessagePreview::TMessagePreview(const TMessagePreviewContent& content, QWidget* parent)
    : QDialog(parent), sound_(content.Sound), cut_(content.Cut)
{
    setWindowTitle(tr("Сообщение"));
    auto* layout = new QVBoxLayout(this);

    // What becomes of the file: converted, or (damaged) what could be read
    // of it, under a warning sign.
    auto* headlineRow = new QHBoxLayout();
    layout->addLayout(headlineRow);
    const bool damaged = !content.Damage.isEmpty();
    if (damaged) {
        auto* sign = new QLabel(this);
        sign->setObjectName(QStringLiteral("DamageSign"));
        const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        sign->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(side, side));
        sign->setAlignment(Qt::AlignTop);
        headlineRow->addWidget(sign);
    }
    auto* headlineText = new QVBoxLayout();
    headlineRow->addLayout(headlineText, 1);
    // Damage wins over a supplied headline, and the conversion text is the fallback. The
    // two-argument arg() fills both places in one pass, so a "%2" inside a file name is not
    // replaced by the damage text.
    Headline = new QLabel(damaged                      ? tr("Файл «%1» поврежден: %2.").arg(content.FileName, content.Damage)
                          : !content.Headline.isEmpty() ? content.Headline
                                                        : tr("Файл «%1» не в формате устройства: он будет преобразован.")
                                                              .arg(content.FileName),
                          this);
    Headline->setObjectName(QStringLiteral("Headline"));
    Headline->setWordWrap(true);
    headlineText->addWidget(Headline);
    if (damaged) {
        ReadableText = new QLabel(tr("Удалось прочитать %1 с записи; записано будет только это.")
                                      .arg(SoundSecondsText(content.ReadableBytes)),
                                  this);
        ReadableText->setObjectName(QStringLiteral("ReadableText"));
        ReadableText->setWordWrap(true);
        headlineText->addWidget(ReadableText);
    }

    auto* formats = new QFormLayout();
    FromText = new QLabel(content.FromFormat, this);
    FromText->setObjectName(QStringLiteral("FromText"));
    ToText = new QLabel(tr("WAV 8000 Гц, 8 бит, моно"), this);
    ToText->setObjectName(QStringLiteral("ToText"));
    formats->addRow(tr("Из:"), FromText);
    formats->addRow(tr("В:"), ToText);
    layout->addLayout(formats);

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
        // Thousandths of the flash, capped at full: 120000 bytes of 480000 give 250. The caption
        // below still states the true lengths when the cap applies.
        FlashBar->setValue(int(std::min<qint64>(1000, content.Sound.size() * 1000 / content.FlashBytes)));
        FlashBar->setFormat(tr("%1 с из %2 с (Доступно на FLASH)")
                                .arg(SoundSecondsText(content.Sound.size()), SoundSecondsText(content.FlashBytes)));
    } else {
        // A range of 0 to 0 would turn the bar into a moving busy indicator; 0 to 1 with value 0
        // draws it empty.
        FlashBar->setRange(0, 1);
        FlashBar->setValue(0);
        FlashBar->setFormat(tr("Доступно на FLASH: устройство ещё не прочитано"));
    }
    FlashBar->setTextVisible(true);
    layout->addWidget(FlashBar);

    PlayButton = new QPushButton(QCoreApplication::translate("TMessagePreview", kListen), this);
    // Keeps Enter from starting playback as the dialog's default button.
    PlayButton->setAutoDefault(false);
    const QString noSound = WhyNoSound();
    PlayButton->setEnabled(noSound.isEmpty() && !sound_.isEmpty());
    PlayButton->setToolTip(noSound.isEmpty() ? tr("Как его сыграет устройство: 8000 Гц, 8 бит, моно")
                                             : noSound);
    connect(PlayButton, &QPushButton::clicked, this, &TMessagePreview::TogglePlay);
    lengthRow->addWidget(PlayButton);

    // Created before the cut section, which needs WriteButton for its connection, but added to the
    // layout last so that the buttons stay at the bottom.
    auto* buttons = new QDialogButtonBox(this);
    WriteButton = buttons->addButton(tr("Записать в устройство"), QDialogButtonBox::AcceptRole);
    buttons->addButton(tr("Отмена"), QDialogButtonBox::RejectRole);

    // Longer than the flash: nothing is written unless the operator keeps
    // the first part, which is what the waveform shows and the button plays.
    if (content.Cut) {
        const QString first = SoundSecondsText(content.Sound.size());
        TooLongText = new QLabel(content.WholeBytes
                                     ? tr("Запись длиннее памяти устройства: её длина %1 с, доступно %2 с.")
                                           .arg(SoundSecondsText(*content.WholeBytes), first)
                                     : tr("Запись длиннее доступных %1 с.").arg(first),
                                 this);
        TooLongText->setObjectName(QStringLiteral("TooLongText"));
        TooLongText->setWordWrap(true);
        layout->addWidget(TooLongText);
        KeepFirstPart = new QCheckBox(tr("Оставить первые %1 с").arg(first), this);
        KeepFirstPart->setObjectName(QStringLiteral("KeepFirstPart"));
        layout->addWidget(KeepFirstPart);
        // The button follows the checkbox both ways: clearing the box disables writing again.
        // toggled is not emitted for the initial state, hence the explicit disabling below.
        connect(KeepFirstPart, &QCheckBox::toggled, WriteButton, &QPushButton::setEnabled);
        WriteButton->setEnabled(false);
    }

    // accept is virtual, so this reaches the override in this class and its CanWrite check.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // finished comes after both accepting and rejecting, so sound does not go on behind a closed
    // dialog.
    connect(this, &QDialog::finished, this, &TMessagePreview::StopPlaying);
}

// KeepFirstPart exists only for a cut recording; the null test makes a cut message without the box
// count as not writable.
bool TMessagePreview::CanWrite() const
{
    return !cut_ || (KeepFirstPart && KeepFirstPart->isChecked());
}

// When writing is not allowed the call does nothing and the dialog stays open, also for a caller
// that bypasses the disabled button.
void TMessagePreview::accept()
{
    if (CanWrite())
        QDialog::accept();
}

// Covers a dialog destroyed while playing without having finished. The child widgets are still
// alive here, so StopPlaying may touch PlayButton.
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
    // Asked anew on each start, because the default output may have changed since the constructor
    // looked.
    if (output.isNull() || !output.isFormatSupported(format)) {
        PlayButton->setEnabled(false);
        PlayButton->setToolTip(output.isNull() ? WhyNoSound()
                                               : tr("Устройство вывода звука не играет 8 кГц, 8 бит"));
        return;
    }
    // The buffer reads sound_ in place through the pointer, so sound_ must stay unchanged and
    // alive while playing_ exists.
    playing_ = std::make_unique<QBuffer>(&sound_);
    playing_->open(QIODevice::ReadOnly);
    sink_ = std::make_unique<QAudioSink>(output, format);
    // Idle means the sink has run out of data, normally the end of the message. StopPlaying
    // destroys the sink, which must not happen inside the sink's own signal, so the call is queued
    // until the handler has returned.
    connect(sink_.get(), &QAudioSink::stateChanged, this, [this](QAudio::State state) {
        if (state == QAudio::IdleState)
            QMetaObject::invokeMethod(this, &TMessagePreview::StopPlaying, Qt::QueuedConnection);
    });
    sink_->start(playing_.get());
    PlayButton->setText(tr("Остановить"));
}

// May be called at any time, also twice or with nothing playing. The sink goes first because it
// reads from the buffer; dropping playing_ earlier would leave it with a dangling device.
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
