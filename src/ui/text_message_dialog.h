#pragma once
// A greeting from typed text: the text, the voice that reads it, its speed
// in words per minute, and "Прослушать", which has the window synthesise and
// convert it; the message then opens in the same preview as a converted
// recording. A text that cannot be spoken (empty, letters the voice cannot
// read, longer than the flash) is told here, beside the text, and the dialog
// stays open for it to be changed.

#include "core/conversion/speech_synthesis.h"

#include <QDialog>
#include <functional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

class TTextMessageDialog : public QDialog {
    Q_OBJECT
public:
    explicit TTextMessageDialog(QWidget* parent = nullptr);

    // The text as the dialog stands, to be spoken.
    TSpeechRequest Request() const;
    // Synthesises and converts the request (the window's): why it failed in
    // the operator's words, empty on success.
    std::function<QString(const TSpeechRequest& request)> Convert;

    // "Прослушать": the dialog closes only once the text is converted.
    void accept() override;

    QPlainTextEdit* TextEdit = nullptr;
    QComboBox* VoiceBox = nullptr;   // Русский, English
    QSpinBox* SpeedBox = nullptr;    // words per minute
    QLabel* ProblemText = nullptr;   // why the text was not converted
    QPushButton* ListenButton = nullptr;
};
