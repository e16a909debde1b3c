/*
 * Builds message boxes from a text, a kind and a set of buttons, placing each widget by sizes
 * worked out from the font, and runs them modally until there is a result. ShowMessageDialog
 * settles the button set, BuildMessageDialog measures and lays out the form, and the form itself
 * then handles keys, focus and copying its text. One table supplies the names, captions and
 * results of the buttons. Measured caption widths are shared between dialogs and, like the
 * widgets, belong to the GUI thread.
 */
#include "ui/CDialogs_1_0.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <array>
#include <cstdlib>
#include <memory>

namespace {

struct ButtonInfo {
    // Never translated: it becomes the button's object name, by which MakeDefault finds it in any
    // language.
    const char* name;
    const char* caption;   // translated where it is shown
    // The value the dialog ends with. Help has mrNone, which is never passed to done() because
    // that button leaves the dialog open.
    int result;
};

// Row i is the button of bit i.
constexpr std::array<ButtonInfo, MsgDlgButtonKinds> kButtons{{
    {"Yes", QT_TRANSLATE_NOOP("TMessageForm", "&Да"), mrYes},
    {"No", QT_TRANSLATE_NOOP("TMessageForm", "&Нет"), mrNo},
    {"OK", QT_TRANSLATE_NOOP("TMessageForm", "&ОК"), mrOk},   // Cyrillic О and К
    {"Cancel", QT_TRANSLATE_NOOP("TMessageForm", "О&тмена"), mrCancel},
    {"Abort", QT_TRANSLATE_NOOP("TMessageForm", "П&рервать"), mrAbort},
    {"Retry", QT_TRANSLATE_NOOP("TMessageForm", "По&вторить"), mrRetry},
    {"Ignore", QT_TRANSLATE_NOOP("TMessageForm", "&Пропустить"), mrIgnore},
    {"All", QT_TRANSLATE_NOOP("TMessageForm", "&Все"), mrAll},
    {"NoToAll", QT_TRANSLATE_NOOP("TMessageForm", "Н&ет для всех"), mrNoToAll},
    {"YesToAll", QT_TRANSLATE_NOOP("TMessageForm", "Д&а для всех"), mrYesToAll},
    {"Help", QT_TRANSLATE_NOOP("TMessageForm", "По&мощь"), mrNone},
}};

// Measured caption widths, one per button kind; 0 = not measured yet.
std::array<int, MsgDlgButtonKinds> gCaptionWidths{};

// Relies on the four kinds with an icon lying next to each other in the enum. A kind inserted
// between them would get space for an icon, but iconFor would return an empty one until it has a
// case too.
bool hasIcon(TMsgDlgType kind)
{
    return kind >= mtWarning && kind <= mtConfirmation;
}

QIcon iconFor(TMsgDlgType kind, const QStyle* style)
{
    switch (kind) {
    case mtWarning: return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case mtError: return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case mtInformation: return style->standardIcon(QStyle::SP_MessageBoxInformation);
    case mtConfirmation: return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    default: return {};
    }
}

// The ampersand marks the shortcut letter and isn't drawn, so it must count neither in a measured
// width nor in copied text.
QString withoutAmpersands(QString caption)
{
    return caption.remove(QLatin1Char('&'));
}

QRect screenGeometry()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return screen->geometry();
    // With no screen there is still a size to work with, so the text is wrapped at 400 pixels
    // rather than at zero.
    return {0, 0, 800, 600};
}

// Qt breaks lines only at "\n"; a carriage return alone, or before a line
// feed, must break the line too.
QString withQtLineBreaks(const QString& text)
{
    // The pair must be replaced first: the other way round, "\r\n" would become two line feeds and
    // show an empty line. "a\r\nb\rc" gives "a\nb\nc".
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

} // namespace

QString MsgDlgTitle(TMsgDlgType kind)
{
    switch (kind) {
    case mtWarning: return QCoreApplication::translate("TMessageForm", "Внимание");
    case mtError: return QCoreApplication::translate("TMessageForm", "Ошибка");
    case mtInformation: return QCoreApplication::translate("TMessageForm", "Уведомление");
    case mtConfirmation: return QCoreApplication::translate("TMessageForm", "Подтверждение");
    default: return QGuiApplication::applicationDisplayName();
    }
}

QString MsgDlgCaption(TMsgDlgBtn button)
{
    // Looked up at each call, so a dialog built after a change of language gets the new caption.
    // The context must be the one the table marks its strings with, or the translation isn't
    // found. at() throws for a value beyond the table.
    return QCoreApplication::translate("TMessageForm", kButtons.at(button).caption);
}

QString MsgDlgButtonName(TMsgDlgBtn button)
{
    return QString::fromLatin1(kButtons.at(button).name);
}

int MsgDlgResult(TMsgDlgBtn button)
{
    return kButtons.at(button).result;
}

namespace msgdlg {

// Computes a * b / c rounded to the nearest whole number, halves away from zero; a zero divisor
// gives -1. MulDiv(50, 7, 4) is 350 / 4 = 87.5: (700 + 4) / 8 gives 88, and with -50 the result is
// -88.
int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    // Widened before multiplying, since the product of two ints may not fit in an int.
    const long long num = static_cast<long long>(a) * b;
    const long long den = c;
    const bool negative = (num < 0) != (den < 0);
    const long long absNum = std::llabs(num);
    const long long absDen = std::llabs(den);
    const long long rounded = (2 * absNum + absDen) / (2 * absDen);
    return static_cast<int>(negative ? -rounded : rounded);
}

// Turns dialog units into pixels: a horizontal unit is a quarter of the average character width, a
// vertical one an eighth of the character height. With cx 7 and cy 16 the margins are 14 and 16,
// the spacings 18 and 20, and a button is 88 by 28 with a gap of 7.
Metrics MetricsFor(int cx, int cy)
{
    Metrics m;
    m.horzMargin = MulDiv(8, cx, 4);
    m.vertMargin = MulDiv(8, cy, 8);
    m.horzSpacing = MulDiv(10, cx, 4);
    m.vertSpacing = MulDiv(10, cy, 8);
    m.buttonWidth = MulDiv(50, cx, 4);
    m.buttonHeight = MulDiv(14, cy, 8);
    m.buttonSpacing = MulDiv(4, cx, 4);
    return m;
}

// Gives 0 until a dialog with this button has been built.
int CachedCaptionWidth(TMsgDlgBtn button)
{
    return gCaptionWidths.at(button);
}

} // namespace msgdlg

TMessageForm::TMessageForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
}

QString TMessageForm::DialogText() const
{
    const QString divider = QString(27, QLatin1Char('-')) + QStringLiteral("\r\n");
    const QString lineBreak = QStringLiteral("\r\n");
    QString captions;
    for (const QPushButton* button : Buttons)
        captions += withoutAmpersands(button->text()) + QStringLiteral("   ");
    // Takes the message as it was passed in, not the label's text with its changed line breaks.
    // Title, message and captions each stand between dividers; for Yes and No the captions line is
    // "Да   Нет   ", with the trailing spaces kept.
    return divider + windowTitle() + lineBreak + divider + messageText_ + lineBreak + divider
        + captions + lineBreak + divider;
}

// Moves the default mark and the focus together, and showEvent later restores that focus. A button
// the dialog doesn't have changes nothing. The Esc button stays as it was.
void TMessageForm::MakeDefault(TMsgDlgBtn button)
{
    const QString name = MsgDlgButtonName(button);
    for (QPushButton* candidate : std::as_const(Buttons)) {
        if (candidate->objectName() != name)
            continue;
        if (defaultButton_)
            defaultButton_->setDefault(false);
        candidate->setDefault(true);
        defaultButton_ = candidate;
        focusButton_ = candidate;
        candidate->setFocus(Qt::OtherFocusReason);
    }
}

void TMessageForm::reject()
{
    // The close box ends up here as well, so closing gives mrCancel even when there is no Cancel
    // button.
    done(mrCancel);
}

void TMessageForm::keyPressEvent(QKeyEvent* event)
{
    // CopyKeyDown reports through the event's accepted flag. It has to ignore each key it doesn't
    // want, because a key event starts out accepted and would otherwise stop here.
    CopyKeyDown(event);
    if (event->isAccepted())
        return;
    // The keypad's Enter carries the keypad modifier, which is masked out so that it counts as a
    // plain key press.
    const bool enter = (event->key() == Qt::Key_Return && event->modifiers() == Qt::NoModifier)
        || (event->key() == Qt::Key_Enter
            && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier);
    if (enter) {
        // Enter presses the default button even when another one has the
        // focus; without a default button it does nothing.
        if (defaultButton_)
            defaultButton_->click();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Esc presses the cancel button; without one it does nothing (the
        // close box still closes the dialog).
        if (cancelButton_)
            cancelButton_->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TMessageForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Without MakeDefault the first button gets the focus, which need not be the default one:
    // Space then presses the focused button, Enter the default.
    if (focusButton_)
        focusButton_->setFocus(Qt::OtherFocusReason);
    else if (!Buttons.isEmpty())
        Buttons.first()->setFocus(Qt::OtherFocusReason);
}

void TMessageForm::CopyKeyDown(QKeyEvent* event)
{
    // Only these three modifiers are compared, so the others don't matter, while Ctrl+Shift+C
    // isn't taken as a copy.
    const Qt::KeyboardModifiers held =
        event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    // The C key reports the Cyrillic letter Es under a Russian layout.
    const bool keyC = event->key() == Qt::Key_C || event->key() == 0x0421;
    if (!keyC || held != Qt::ControlModifier) {
        event->ignore();
        return;
    }
    QApplication::beep();
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(DialogText());
    event->accept();
}

void TMessageForm::HelpButtonPress()
{
    // The dialog stays open; whoever is connected to the signal shows the help.
    emit helpRequested(HelpContext, HelpFile);
}

// Returns a form that isn't shown yet and that the caller must delete; its labels and buttons are
// its children and go with it. Until the end a unique_ptr holds it, so an exception on the way
// doesn't leak it.
TMessageForm* BuildMessageDialog(const QString& message, TMsgDlgType kind, TMsgDlgButtons buttons)
{
    auto form = std::make_unique<TMessageForm>();
    const QFont font = QApplication::font("QMessageBox");
    form->setFont(font);
    form->setLayoutDirection(QGuiApplication::layoutDirection());
    const bool rightToLeft = QGuiApplication::layoutDirection() == Qt::RightToLeft;
    const QFontMetrics fm(font);

    QString letters;
    for (char c = 'A'; c <= 'Z'; ++c)
        letters += QLatin1Char(c);
    for (char c = 'a'; c <= 'z'; ++c)
        letters += QLatin1Char(c);
    // The average width over the 52 letters, rounded down: 390 pixels in all give 7.
    const int cx = fm.horizontalAdvance(letters) / 52;
    const int cy = fm.height();
    const msgdlg::Metrics m = msgdlg::MetricsFor(cx, cy);

    int buttonWidth = m.buttonWidth;
    int buttonCount = 0;
    for (int i = 0; i < MsgDlgButtonKinds; ++i) {
        const auto b = static_cast<TMsgDlgBtn>(i);
        if (!buttons.contains(b))
            continue;
        ++buttonCount;
        // Measured for the first dialog that has this button and reused by later ones. Zero means
        // unmeasured, and the 8 pixels added leave room around the text.
        if (gCaptionWidths[i] == 0)
            gCaptionWidths[i] = fm.horizontalAdvance(withoutAmpersands(MsgDlgCaption(b))) + 8;
        // All buttons share one width, that of the widest caption present, but never less than the
        // standard width.
        if (gCaptionWidths[i] > buttonWidth)
            buttonWidth = gCaptionWidths[i];
    }

    const QRect screen = screenGeometry();
    const QString shownText = withQtLineBreaks(message);
    // Wraps at half the screen's width; the rectangle returned is only as large as the text needs.
    // It measures the converted text, the same that the label shows, so that both have the same
    // lines.
    const QRect textRect = fm.boundingRect(QRect(0, 0, screen.width() / 2, 0),
                                           Qt::TextWordWrap | Qt::TextExpandTabs, shownText);
    const int textWidth = textRect.width();
    const int textHeight = textRect.height();

    const bool icon = hasIcon(kind);
    // Example with the metrics for cx 7 and cy 16: a text 200 wide beside an icon takes 200 + 18 +
    // 32 = 250, and two buttons take 2 * 88 + 7 = 183. The client width is then 250 + 2 * 14 =
    // 278.
    const int iconTextWidth = textWidth + (icon ? m.horzSpacing + 32 : 0);
    // A single line of text is lower than the icon, so the row is at least 32 high when there is
    // one.
    const int iconTextHeight = icon ? std::max(textHeight, 32) : textHeight;
    const int groupWidth =
        buttonCount > 0 ? buttonWidth * buttonCount + m.buttonSpacing * (buttonCount - 1) : 0;
    const int clientWidth = std::max(iconTextWidth, groupWidth) + 2 * m.horzMargin;
    const int clientHeight = iconTextHeight + m.buttonHeight + m.vertSpacing + 2 * m.vertMargin;
    form->setFixedSize(clientWidth, clientHeight);

    // The frame is not known before the window exists, so the client size
    // stands for the window size here.
    form->move(screen.x() + screen.width() / 2 - clientWidth / 2,
               screen.y() + screen.height() / 2 - clientHeight / 2);

    form->setWindowTitle(MsgDlgTitle(kind));

    if (icon) {
        form->Image = new QLabel(form.get());
        form->Image->setObjectName(QStringLiteral("Image"));
        form->Image->setPixmap(iconFor(kind, form->style()).pixmap(32, 32));
        form->Image->setGeometry(m.horzMargin, m.vertMargin, 32, 32);
    }

    form->messageText_ = message;
    form->Message = new QLabel(form.get());
    form->Message->setObjectName(QStringLiteral("Message"));
    // Plain text keeps a message that contains markup from being read as rich text.
    form->Message->setTextFormat(Qt::PlainText);
    form->Message->setWordWrap(true);
    form->Message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->Message->setText(shownText);
    int labelLeft = iconTextWidth - textWidth + m.horzMargin;
    if (rightToLeft)
        labelLeft = clientWidth - labelLeft - textWidth;
    form->Message->setGeometry(labelLeft, m.vertMargin, textWidth, textHeight);

    const bool hasOk = buttons.contains(mbOK);
    // Yes and No give Yes for Enter and No for Esc. Abort, Retry and Ignore give Retry for Enter,
    // and as the last choice for Esc, OK, isn't there, Esc has no button.
    const TMsgDlgBtn defaultButton = hasOk ? mbOK : buttons.contains(mbYes) ? mbYes : mbRetry;
    const TMsgDlgBtn cancelButton =
        buttons.contains(mbCancel) ? mbCancel : buttons.contains(mbNo) ? mbNo : mbOK;

    // Centres the row of buttons: (278 - 183) / 2 = 47 in the example above.
    int x = (clientWidth - groupWidth) / 2;
    const int y = iconTextHeight + m.vertMargin + m.vertSpacing;
    TMessageForm* dialog = form.get();
    // Goes by bit number, so the buttons stand in table order from left to right, whatever order
    // the caller named them in. The Buttons list keeps that order for focus and copied text.
    for (int i = 0; i < MsgDlgButtonKinds; ++i) {
        const auto b = static_cast<TMsgDlgBtn>(i);
        if (!buttons.contains(b))
            continue;
        auto* button = new QPushButton(MsgDlgCaption(b), dialog);
        button->setObjectName(MsgDlgButtonName(b));
        // Not auto-default: a focused button would otherwise take Enter for
        // itself. Enter reaches the dialog, which presses the default.
        button->setAutoDefault(false);
        button->setDefault(b == defaultButton);
        if (b == defaultButton)
            dialog->defaultButton_ = button;
        if (b == cancelButton)
            dialog->cancelButton_ = button;
        button->setGeometry(x, y, buttonWidth, m.buttonHeight);
        x += buttonWidth + m.buttonSpacing;
        if (b == mbHelp) {
            QObject::connect(button, &QPushButton::clicked, dialog, &TMessageForm::HelpButtonPress);
        } else {
            const int result = MsgDlgResult(b);
            QObject::connect(button, &QPushButton::clicked, dialog, [dialog, result] { dialog->done(result); });
        }
        dialog->Buttons.append(button);
    }
    if (!dialog->Buttons.isEmpty())
        dialog->Buttons.first()->setFocus(Qt::OtherFocusReason);
    // Ownership passes to the caller here.
    return form.release();
}

int ShowMessageDialog(const QString& message, TMsgDlgType kind, TMsgDlgButtons buttons,
                      qint32 helpContext, qint32 x, qint32 y, const QString& helpFile)
{
    // Help needs a file or a context to point to. It is dropped before the check for an empty set,
    // so that a box asked for with Help alone still gets an OK button to close it.
    if (helpFile.isEmpty() && helpContext == 0)
        buttons = buttons.without(mbHelp);
    if (buttons.isEmpty())
        buttons = mbOK;
    const std::unique_ptr<TMessageForm> dialog(BuildMessageDialog(message, kind, buttons));
    // Set before exec(), since the Help button sends these values while the dialog runs.
    dialog->HelpContext = helpContext;
    dialog->HelpFile = helpFile;
    // A negative coordinate keeps the centred position on that axis: x = 100 with y = -1 moves the
    // dialog sideways only.
    if (x >= 0 || y >= 0)
        dialog->move(x >= 0 ? x : dialog->x(), y >= 0 ? y : dialog->y());
    return dialog->exec();
}

// True only for a press of Yes. Enter and Esc both choose No at first, and the close box gives
// mrCancel, which counts as no too.
bool AskWithNoAsDefault(const QString& question, TMsgDlgType kind)
{
    const std::unique_ptr<TMessageForm> dialog(BuildMessageDialog(question, kind, {mbYes, mbNo}));
    dialog->MakeDefault(mbNo);
    return dialog->exec() == mrYes;
}
