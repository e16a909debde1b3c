#pragma once
// Texts the channel pages share with the all-channels template page.

#include <QString>
#include <QStringList>

namespace ChannelTexts {
inline QString RingCountSuffix() { return QStringLiteral("сигналов"); }
inline QString PlayMessage() { return QStringLiteral("Выводить звуковое сообщение"); }
inline QString RingSignalGroup() { return QStringLiteral("Сигнал \"ВЫЗОВ\" на аппарат:"); }
inline QString RingBeforePickUp() { return QStringLiteral("до автоподнятия"); }
inline QString RingDuringMessage() { return QStringLiteral("во время вывода сообщения"); }
inline QString RingAfterMessage() { return QStringLiteral("после вывода сообщения"); }
inline QString AfterMessageGroup() { return QStringLiteral("После вывода сообщения:"); }
// The third item leaves a gap of 15 blanks where the seconds edit stands.
inline QStringList AfterMessageItems()
{
    return {QStringLiteral("ждать сигнала \"ЗАНЯТО\""), QStringLiteral("класть трубку"),
            QStringLiteral("ждать               секунд и класть трубку")};
}
}
