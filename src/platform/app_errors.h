#pragma once
// Errors that end an event handler and reach the application's error box.

#include <QString>
#include <stdexcept>

class EAppError : public std::runtime_error {
public:
    explicit EAppError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    QString Message() const { return message_; }

private:
    QString message_;
};

// A text that is not a whole number where one is required.
class EConvertError : public EAppError {
public:
    using EAppError::EAppError;
};

// Reads a decimal 32-bit integer (optional sign, leading blanks allowed);
// anything else raises EConvertError "'text' is not a valid integer value".
int StrToInt(const QString& text);
