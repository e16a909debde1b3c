#include "ui/text_message_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QVBoxLayout>

TTextMessageDialog::TTextMessageDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Сообщение из текста"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Текст, который прочитает синтезатор речи:"), this));
    TextEdit = new QPlainTextEdit(this);
    TextEdit->setObjectName(QStringLiteral("TextEdit"));
    TextEdit->setPlaceholderText(tr("Здравствуйте, вы позвонили в …, оставайтесь на линии"));
    TextEdit->setTabChangesFocus(true);
    TextEdit->setMinimumSize(420, 120);
    layout->addWidget(TextEdit, 1);

    auto* form = new QFormLayout();
    VoiceBox = new QComboBox(this);
    VoiceBox->setObjectName(QStringLiteral("VoiceBox"));
    // Each voice by its own language's name, the same in every language.
    for (const TSpeechVoice voice : {TSpeechVoice::Russian, TSpeechVoice::English})
        VoiceBox->addItem(SpeechVoiceName(voice), int(voice));
    VoiceBox->setCurrentIndex(VoiceBox->findData(int(DefaultSpeechVoice())));
    form->addRow(tr("Голос:"), VoiceBox);
    SpeedBox = new QSpinBox(this);
    SpeedBox->setObjectName(QStringLiteral("SpeedBox"));
    SpeedBox->setRange(SpeechRate::Slowest, SpeechRate::Fastest);
    SpeedBox->setSingleStep(10);
    SpeedBox->setValue(SpeechRate::Default);
    SpeedBox->setSuffix(tr(" слов в минуту"));
    form->addRow(tr("Скорость:"), SpeedBox);
    layout->addLayout(form);

    ProblemText = new QLabel(this);
    ProblemText->setObjectName(QStringLiteral("ProblemText"));
    ProblemText->setWordWrap(true);
    ProblemText->setStyleSheet(QStringLiteral("color: #b00000"));
    ProblemText->setVisible(false);
    layout->addWidget(ProblemText);

    auto* buttons = new QDialogButtonBox(this);
    ListenButton = buttons->addButton(tr("Прослушать"), QDialogButtonBox::AcceptRole);
    ListenButton->setObjectName(QStringLiteral("ListenButton"));
    ListenButton->setToolTip(tr("Прочитать текст и показать сообщение, как его сыграет устройство"));
    buttons->addButton(tr("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // An edit takes the last problem away: it was about the text before.
    connect(TextEdit, &QPlainTextEdit::textChanged, ProblemText, &QLabel::hide);
}

TSpeechRequest TTextMessageDialog::Request() const
{
    TSpeechRequest request;
    request.Text = TextEdit->toPlainText();
    request.Voice = TSpeechVoice(VoiceBox->currentData().toInt());
    request.WordsPerMinute = SpeedBox->value();
    return request;
}

void TTextMessageDialog::accept()
{
    if (!Convert)
        return;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    const QString problem = [this] {
        const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
        return Convert(Request());
    }();
    if (!problem.isEmpty()) {
        ProblemText->setText(problem);
        ProblemText->setVisible(true);
        TextEdit->setFocus();
        return;
    }
    QDialog::accept();
}
