#include "ui/formAbout.h"

#include "platform/language.h"
#include "version.h"

#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>

namespace {

// The window was drawn for a narrow 8-point face 11 pixels high. DejaVu Sans
// is wider and taller in its small letters: at 10 pixels it looks the same
// size, and the bold captions end clear of the links beside them.
constexpr const char* kFontFamily = "DejaVu Sans";
constexpr int kFontPixels = 10;

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, int left, int top,
                  bool bold, int pixelSize = kFontPixels)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    label->move(left, top);
    label->resize(label->sizeHint());
    return label;
}

void makeNavy(QLabel* label)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0x00, 0x00, 0x80));
    label->setPalette(palette);
}

void makeLink(QLabel* label)
{
    makeNavy(label);
    QFont font = label->font();
    font.setUnderline(true);
    label->setFont(font);
    label->resize(label->sizeHint());
    label->setCursor(Qt::PointingHandCursor);
}

} // namespace

QString MakerLegalName()
{
    // A name, not a text to translate: the build gives it in both languages.
    const QString english = QStringLiteral(QUILLON_MAKER_LEGAL_NAME_EN);
    if (InstalledLanguage() == TLanguage::English && !english.isEmpty())
        return english;
    return QStringLiteral(QUILLON_MAKER_LEGAL_NAME);
}

QString MakerSiteUrl()
{
    return QStringLiteral(QUILLON_MAKER_SITE_URL);
}

QString DevicePageUrl()
{
    return QStringLiteral(QUILLON_DEVICE_PAGE_URL);
}

TForm2::UrlOpener TForm2::OpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };

TForm2::TForm2(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(tr("О программе"));
    QFont font(QString::fromLatin1(kFontFamily));
    font.setPixelSize(kFontPixels);
    setFont(font);
    setFixedSize(540, 205);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setGeometry(rect());

    Image1 = new QLabel(Panel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(16, 8, 57, 57);
    Image1->setPixmap(DrawDeviceIcon().scaled(Image1->size(), Qt::KeepAspectRatio,
                                              Qt::SmoothTransformation));
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Label1 = makeLabel(Panel1, "Label1", MakerLegalName(), 80, 8, true, 13);
    Label2 = makeLabel(Panel1, "Label2", QStringLiteral("Brantel"), 200, 32, true, 19);
    makeNavy(Label2);
    Label3 = makeLabel(Panel1, "Label3",
                       // 22 blanks put the version under the links' column.
                       tr("Версия программы:                      v%1").arg(QLatin1String(QuillonVersion)),
                       72, 88, true);
    Label4 = makeLabel(Panel1, "Label4", tr("Сайт производителя"), 72, 112, true);
    Label6 = makeLabel(Panel1, "Label6", MakerSiteUrl(), 248, 112, false);
    makeLink(Label6);
    Label5 = makeLabel(Panel1, "Label5", tr("Информация об устройстве"), 72, 136, true);
    Label7 = makeLabel(Panel1, "Label7", DevicePageUrl(), 248, 136, false);
    makeLink(Label7);

    Label6->installEventFilter(this);
    Label7->installEventFilter(this);

    // Below the links, at the right edge. Enter presses it (the default
    // button), Esc closes the dialog as well.
    btnClose = new QPushButton(tr("&Закрыть"), Panel1);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setGeometry(440, 168, 88, 25);
    btnClose->setDefault(true);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

void TForm2::Label6Click()
{
    if (OpenUrl)
        OpenUrl(QUrl(Label6->text()));
}

void TForm2::Label7Click()
{
    if (OpenUrl)
        OpenUrl(QUrl(Label7->text()));
}

bool TForm2::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == Label6 || watched == Label7) && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const auto* label = static_cast<QLabel*>(watched);
        if (mouse->button() == Qt::LeftButton && label->rect().contains(mouse->position().toPoint())) {
            if (watched == Label6)
                Label6Click();
            else
                Label7Click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TForm2::showEvent(QShowEvent* event)
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desktop = screen->geometry();
        move(desktop.x() + (desktop.width() - width()) / 2,
             desktop.y() + (desktop.height() - height()) / 2);
    }
    QDialog::showEvent(event);
}

QPixmap TForm2::DrawDeviceIcon()
{
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);

    // The device's box.
    QLinearGradient body(0, 18, 0, 46);
    body.setColorAt(0, QColor(0x3a, 0x5f, 0xa8));
    body.setColorAt(1, QColor(0x1b, 0x2f, 0x63));
    p.setPen(QPen(QColor(0x10, 0x1c, 0x3c), 1.2));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(3.5, 20.5, 41, 24), 4, 4);

    // A telephone handset resting on top of it.
    QPainterPath handset;
    handset.moveTo(6, 16);
    handset.cubicTo(10, 3, 38, 3, 42, 16);
    p.setPen(QPen(QColor(0x20, 0x20, 0x20), 5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(handset);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x20, 0x20, 0x20));
    p.drawRoundedRect(QRectF(2, 13, 11, 7), 2.5, 2.5);
    p.drawRoundedRect(QRectF(35, 13, 11, 7), 2.5, 2.5);

    // One lamp per channel.
    for (int i = 0; i < 4; ++i) {
        p.setBrush(i == 0 ? QColor(0x4c, 0xe0, 0x4c) : QColor(0x9c, 0xf0, 0x9c));
        p.setPen(QPen(QColor(0x0c, 0x40, 0x0c), 0.8));
        p.drawEllipse(QPointF(12.5 + i * 7.7, 36.5), 2.6, 2.6);
    }
    // A small display strip above the lamps.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xd0, 0xdc, 0xf4));
    p.drawRoundedRect(QRectF(9, 25, 30, 4), 1.5, 1.5);
    p.end();
    return pixmap;
}
