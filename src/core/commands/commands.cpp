#include "core/commands/commands.h"

#include <QString>

QString ErrorCodeText(quint8 errorCode)
{
    switch (errorCode) {
    case errChecksum: return QStringLiteral("Ошибка контрольной суммы");
    case errBusy: return QStringLiteral("Устройств занято другим процессом");
    case errUnknown: return QStringLiteral("Неизвестная ошибка!");
    case errUnexpectedCommand: return QStringLiteral("Неожиданная команда!");
    default: return QStringLiteral("Ну очень неизвестная ошибка с кодом %1").arg(errorCode);
    }
}
