#pragma once
// The program's own modal message dialog: title and button captions through
// the translation (Russian unless a translation stands in),
// a layout computed from the measured dialog font, and Ctrl+C copying the
// dialog's whole content to the clipboard as text.

#include <QDialog>
#include <QString>
#include <QVector>

#include <initializer_list>

class QLabel;
class QPushButton;

// Dialog kinds.
enum TMsgDlgType : int {
    mtWarning = 0,
    mtError = 1,
    mtInformation = 2,
    mtConfirmation = 3,
    mtCustom = 4,
};

// Buttons, by their bit number in a TMsgDlgButtons set. Buttons are always
// created in this order, left to right.
enum TMsgDlgBtn : int {
    mbYes = 0,
    mbNo = 1,
    mbOK = 2,
    mbCancel = 3,
    mbAbort = 4,
    mbRetry = 5,
    mbIgnore = 6,
    mbAll = 7,
    mbNoToAll = 8,
    mbYesToAll = 9,
    mbHelp = 10,
};
inline constexpr int MsgDlgButtonKinds = 11;

// Results of ShowMessageDialog (the number of the button that closed the
// dialog; mrCancel also when the dialog is closed with its close box).
enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10,
};

// A 16-bit set of buttons; bit i stands for TMsgDlgBtn i.
class TMsgDlgButtons {
public:
    constexpr TMsgDlgButtons() = default;
    constexpr TMsgDlgButtons(TMsgDlgBtn button) : bits_(bit(button)) {}
    constexpr TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons)
    {
        for (TMsgDlgBtn b : buttons)
            bits_ |= bit(b);
    }
    static constexpr TMsgDlgButtons fromBits(quint16 bits)
    {
        TMsgDlgButtons set;
        set.bits_ = bits;
        return set;
    }

    constexpr quint16 bits() const { return bits_; }
    constexpr bool isEmpty() const { return bits_ == 0; }
    constexpr bool contains(TMsgDlgBtn button) const { return (bits_ & bit(button)) != 0; }
    constexpr TMsgDlgButtons without(TMsgDlgBtn button) const { return fromBits(bits_ & ~bit(button)); }

    constexpr TMsgDlgButtons operator|(TMsgDlgButtons other) const { return fromBits(bits_ | other.bits_); }
    constexpr bool operator==(const TMsgDlgButtons&) const = default;

private:
    static constexpr quint16 bit(TMsgDlgBtn button) { return static_cast<quint16>(1u << button); }
    quint16 bits_ = 0;
};

constexpr TMsgDlgButtons operator|(TMsgDlgBtn a, TMsgDlgBtn b)
{
    return TMsgDlgButtons(a) | TMsgDlgButtons(b);
}

// Window title of a dialog kind; the custom kind (and anything unknown) takes
// the application title.
QString MsgDlgTitle(TMsgDlgType kind);
// A button's caption, with "&" before the letter that Alt presses.
QString MsgDlgCaption(TMsgDlgBtn button);
// A button's component (object) name: "Yes", "No", "OK", …
QString MsgDlgButtonName(TMsgDlgBtn button);
// A button's result; 0 for Help, which does not close the dialog.
int MsgDlgResult(TMsgDlgBtn button);

namespace msgdlg {

// a × b ÷ c rounded to the nearest integer, an exact half away from zero;
// -1 when c is 0.
int MulDiv(int a, int b, int c);

// The dialog's spacing, all derived from the average character size of its
// font (cx: average letter width, cy: letter height).
struct Metrics {
    int horzMargin = 0;
    int vertMargin = 0;
    int horzSpacing = 0;
    int vertSpacing = 0;
    int buttonWidth = 0;    // the minimum; a wider caption widens all buttons
    int buttonHeight = 0;
    int buttonSpacing = 0;
    bool operator==(const Metrics&) const = default;
};
Metrics MetricsFor(int cx, int cy);

// The measured caption width (+ 8) of a button kind, kept for the whole run
// once the button has been placed in any dialog; 0 until then.
int CachedCaptionWidth(TMsgDlgBtn button);

} // namespace msgdlg

class TMessageForm : public QDialog {
    Q_OBJECT
public:
    explicit TMessageForm(QWidget* parent = nullptr);

    QLabel* Message = nullptr;          // the message label ("Message")
    QLabel* Image = nullptr;            // the kind's icon ("Image"), null for the custom kind
    QVector<QPushButton*> Buttons;      // in creation order

    qint32 HelpContext = 0;
    QString HelpFile;

    // The text Ctrl+C puts on the clipboard.
    QString DialogText() const;

    // Makes button the one Enter presses and the one focused when the
    // dialog opens: for a question whose safe answer is not the first
    // button's. Nothing happens when the dialog has no such button.
    void MakeDefault(TMsgDlgBtn button);

signals:
    // The Help button asks for help on HelpContext (from HelpFile when set);
    // the dialog stays open.
    void helpRequested(qint32 helpContext, const QString& helpFile);

public slots:
    // Closing the window with its close box gives mrCancel.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend TMessageForm* BuildMessageDialog(const QString&, TMsgDlgType, TMsgDlgButtons);
    void CopyKeyDown(QKeyEvent* event);
    void HelpButtonPress();

    QString messageText_;               // as given, line breaks unchanged
    QPushButton* defaultButton_ = nullptr;   // pressed by Enter, whatever has the focus
    QPushButton* cancelButton_ = nullptr;    // pressed by Esc
    QPushButton* focusButton_ = nullptr;     // focused at opening; null: the first button
};

// A new dialog, laid out and not yet shown; the caller owns it.
TMessageForm* BuildMessageDialog(const QString& message, TMsgDlgType kind, TMsgDlgButtons buttons);

// Shows the message modally and returns the result of the button pressed, or
// mrCancel when the dialog is closed with its close box. X and Y, when not
// negative, place the dialog's left and top edges; otherwise it is centred.
int ShowMessageDialog(const QString& message, TMsgDlgType kind, TMsgDlgButtons buttons,
                      qint32 helpContext = 0, qint32 x = -1, qint32 y = -1,
                      const QString& helpFile = QString());

// A yes-or-no question whose safe answer is No: Enter, Esc and the close
// box all answer No, and No has the focus when the dialog opens. True for Yes.
bool AskWithNoAsDefault(const QString& question, TMsgDlgType kind);
