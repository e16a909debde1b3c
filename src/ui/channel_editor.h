#pragma once
// Texts the channel pages share with the all-channels template page,
// translated in the channel page's context.

#include <QCoreApplication>
#include <QString>
#include <QStringList>

namespace ChannelTexts {
inline QString RingCountSuffix() { return QCoreApplication::translate("TChannelPage", "сигналов"); }
inline QString PlayMessage() { return QCoreApplication::translate("TChannelPage", "Выводить звуковое сообщение"); }
inline QString RingSignalGroup()
{
    return QCoreApplication::translate("TChannelPage", "Сигнал \"ВЫЗОВ\" на аппарат:");
}
inline QString RingBeforePickUp() { return QCoreApplication::translate("TChannelPage", "до автоподнятия"); }
inline QString RingDuringMessage()
{
    return QCoreApplication::translate("TChannelPage", "во время вывода сообщения");
}
inline QString RingAfterMessage() { return QCoreApplication::translate("TChannelPage", "после вывода сообщения"); }
inline QString AfterMessageGroup() { return QCoreApplication::translate("TChannelPage", "После вывода сообщения:"); }
// The third item leaves a gap of blanks where the seconds edit stands (15 in
// the Russian text; a translation keeps the edit in its gap).
inline QStringList AfterMessageItems()
{
    return {QCoreApplication::translate("TChannelPage", "ждать сигнала \"ЗАНЯТО\""),
            QCoreApplication::translate("TChannelPage", "класть трубку"),
            QCoreApplication::translate("TChannelPage", "ждать               секунд и класть трубку")};
}
}
