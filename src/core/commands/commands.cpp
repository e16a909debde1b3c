#include "core/commands/commands.h"

#include <QCoreApplication>
#include <QString>

namespace {
// The name of an error code as the source text: the error box and the
// upload's refusal show it translated, the debug log as it is.
const char* ErrorCodeSource(quint8 errorCode)
{
    switch (errorCode) {
    case errChecksum: return QT_TRANSLATE_NOOP("Commands", "Ошибка контрольной суммы");
    case errBusy: return QT_TRANSLATE_NOOP("Commands", "Устройств занято другим процессом");
    case errUnknown: return QT_TRANSLATE_NOOP("Commands", "Неизвестная ошибка!");
    case errUnexpectedCommand: return QT_TRANSLATE_NOOP("Commands", "Неожиданная команда!");
    default: return nullptr;
    }
}

constexpr const char* kUnlistedError = QT_TRANSLATE_NOOP("Commands", "Ну очень неизвестная ошибка с кодом %1");
}

QString ErrorCodeText(quint8 errorCode)
{
    if (const char* source = ErrorCodeSource(errorCode))
        return QCoreApplication::translate("Commands", source);
    return QCoreApplication::translate("Commands", kUnlistedError).arg(errorCode);
}

QString ErrorCodeLogText(quint8 errorCode)
{
    if (const char* source = ErrorCodeSource(errorCode))
        return QString::fromUtf8(source);
    return QString::fromUtf8(kUnlistedError).arg(errorCode);
}
