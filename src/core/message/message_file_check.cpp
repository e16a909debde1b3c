#include "core/message/message_file_check.h"

#include "platform/message_file.h"

#include <QCoreApplication>
#include <QFileInfo>

TMessageFileCheck OpenAndCheckMessageFile(const QString& path, bool verbose)
{
    TMessageFileCheck result;
    auto say = [&](TWavCheckMessage::Kind kind, const QString& text) { result.Messages.push_back({kind, text}); };
    auto sayWhy = [&](const char* text) {
        result.Messages.push_back({TWavCheckMessage::DebugLine, QString::fromUtf8(text),
                                   QCoreApplication::translate("MessageFileCheck", text)});
    };
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        sayWhy(QT_TRANSLATE_NOOP("MessageFileCheck", "Файл для загрузки не найден"));
        say(TWavCheckMessage::StatusText, QCoreApplication::translate("MessageFileCheck", "Файл для загрузки не найден"));
        return result;
    }
    TMessageFileOpen opened = OpenMessageFile(path);
    if (!opened.file) {
        result.OpenFailure = opened.reason;
        sayWhy(QT_TRANSLATE_NOOP("MessageFileCheck", "Ошибка доступа к файлу - файл занят!"));
        say(TWavCheckMessage::StatusText,
            QCoreApplication::translate("MessageFileCheck", "Ошибка доступа к файлу - файл занят другим приложением!"));
        return result;
    }
    result.Checked = true;
    result.Wav = CheckWavFile(*opened.file, verbose);
    result.Messages.insert(result.Messages.end(), result.Wav.Messages.begin(), result.Wav.Messages.end());
    if (result.Wav.Passed())
        result.File = std::move(opened.file);
    return result;
}

bool RefusedForItsFormat(const TMessageFileCheck& check)
{
    if (check.Passed() || !check.Checked)
        return false;
    switch (check.Wav.Outcome) {
    case TWavCheckOutcome::NoRiffHeader:
    case TWavCheckOutcome::UnsupportedFormat:
    case TWavCheckOutcome::UnsupportedEncoding: return true;
    case TWavCheckOutcome::Passed:
    case TWavCheckOutcome::NoFormatChunk:
    case TWavCheckOutcome::NoDataChunk:
    case TWavCheckOutcome::DataCutShort: break;
    }
    return false;
}

std::optional<QByteArray> ReadMessageSound(const QString& path, QString* error)
{
    const TMessageFileCheck check = OpenAndCheckMessageFile(path, false);
    if (!check.Passed()) {
        QStringList texts;
        for (const TWavCheckMessage& message : check.Messages) {
            if (message.kind == TWavCheckMessage::StatusText)
                texts.append(message.reason.isEmpty() ? message.text : message.reason);
        }
        if (!check.OpenFailure.isEmpty())
            texts.append(check.OpenFailure);
        texts.removeDuplicates();
        *error = texts.join(QStringLiteral("; "));
        return std::nullopt;
    }
    const qint64 size = check.Wav.DataSize;
    const QByteArray sound = check.File->read(size);
    if (sound.size() != size) {
        *error = QCoreApplication::translate("WavCheck", kWavDamagedText);
        return std::nullopt;
    }
    return sound;
}
