// The device profile from the window: saved from what the device holds, and
// loaded into it after the operator has seen what would change. The device's
// records are read afresh first (a channel written from its page is not
// read back, so the window's copy may be old), and every write is one
// operation on the line, started when the one before has ended as done.

#include "core/message/message_file_check.h"
#include "core/profile/profile_file.h"
#include "platform/app_errors.h"
#include "ui/main.h"
#include "ui/profile_dialog.h"
#include "ui/profile_run.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>

namespace {
// Where a write stands in the run's list: the greeting, the parameter
// record, or a channel 1..4.
constexpr int GreetingWrite = -1;
constexpr int ParamsWrite = 0;
}

void TMainForm::UpdateProfileItems()
{
    if (!nSaveProfile)
        return;
    const TDeviceState state = Device->State();
    const bool identified =
        Device->Port().IsOpen() && state.SerialAnswered && state.FirmwareAnswered && state.MemoryAnswered;
    const bool free = identified && !transferLocked_ && !profileRun_;
    nSaveProfile->setEnabled(free);
    nLoadProfile->setEnabled(free);
}

void TMainForm::nSaveProfileClick()
{
    if (profileRun_)
        return;
    const QString path = ChooseProfileToSave();
    if (path.isEmpty())
        return;
    profileRun_ = std::make_unique<TProfileRun>();
    profileRun_->Purpose = TProfileRun::TPurpose::Save;
    profileRun_->Path = path;
    UpdateProfileItems();
    ReadForProfile();
}

void TMainForm::nLoadProfileClick()
{
    if (profileRun_)
        return;
    const QString path = ChooseProfileToLoad();
    if (path.isEmpty())
        return;
    const TProfileRead read = ReadProfileFile(path);
    if (!read.Profile) {
        ShowStatus(tr("Профиль устройства не загружен"));
        ErrorBox(tr("Профиль устройства не загружен, в устройство ничего не записано.\n%1").arg(read.Error));
        return;
    }
    profileRun_ = std::make_unique<TProfileRun>();
    profileRun_->Purpose = TProfileRun::TPurpose::Load;
    profileRun_->Path = path;
    profileRun_->Profile = *read.Profile;
    UpdateProfileItems();
    ReadForProfile();
}

void TMainForm::ReadForProfile()
{
    deviceChannels_ = {};
    profileRun_->Awaited = TOperation::ReadAllChannels;
    profileRun_->AwaitedBegun = false;
    Device->RequestChannelSettings(0);
}

void TMainForm::ProfileStep(const std::function<void()>& step)
{
    try {
        step();
    } catch (const EAppError& error) {
        EndProfileRun(error.Message());
    } catch (const std::exception& error) {
        EndProfileRun(QString::fromLocal8Bit(error.what()));
    }
}

namespace {
// Why an operation did not end as done, in the operator's words.
QString NotDoneText(const TOperationResult& result)
{
    if (result.Upload && result.Upload->Outcome != TUploadOutcome::Stored && !result.Upload->Text.isEmpty())
        return result.Upload->Text;
    switch (result.Outcome) {
    case TOutcome::Done: break;
    case TOutcome::Refused:
        return QCoreApplication::translate("TMainForm", "устройство ответило ошибкой %1").arg(result.ErrorCode);
    case TOutcome::TimedOut: return QCoreApplication::translate("TMainForm", "устройство не ответило");
    case TOutcome::Malformed: return QCoreApplication::translate("TMainForm", "ответ устройства не прочитан");
    case TOutcome::Cancelled: return QCoreApplication::translate("TMainForm", "прервано другой командой");
    case TOutcome::PortLost: return QCoreApplication::translate("TMainForm", "связь с устройством потеряна");
    case TOutcome::NotStarted:
    case TOutcome::StoreFailed: return QCoreApplication::translate("TMainForm", "команда не выполнена");
    }
    return QCoreApplication::translate("TMainForm", "прервано другой командой");
}

QString FieldList(const QStringList& fields)
{
    QStringList texts;
    for (const QString& field : fields)
        texts.append(TProfileDialog::FieldText(field));
    return texts.isEmpty() ? QCoreApplication::translate("TMainForm", "ничего") : texts.join(QStringLiteral("; "));
}
}

void TMainForm::ProfileOperationEnded(const TOperationResult& result)
{
    if (!profileRun_)
        return;
    TProfileRun& run = *profileRun_;
    const bool done = result.Outcome == TOutcome::Done;
    const bool save = run.Purpose == TProfileRun::TPurpose::Save;
    switch (run.Phase) {
    case TProfileRun::TPhase::ReadingBefore:
        if (!done) {
            EndProfileRun(save ? tr("Профиль устройства не сохранён: настройки устройства не считаны (%1).")
                                     .arg(NotDoneText(result))
                               : tr("Профиль устройства не загружен, в устройство ничего не записано: настройки "
                                    "устройства не считаны (%1).")
                                     .arg(NotDoneText(result)));
            return;
        }
        if (save)
            SaveProfileAfterRead();
        else
            AskAndWriteProfile();
        return;
    case TProfileRun::TPhase::Writing:
        if (!done) {
            EndProfileRun(tr("Запись профиля прервана: %1.\n%2").arg(NotDoneText(result), ProfileWritesAccount()));
            return;
        }
        run.Written.append(run.Writes.takeFirst());
        StartNextProfileWrite();
        return;
    case TProfileRun::TPhase::ReadingBack:
        if (!done) {
            EndProfileRun(tr("Профиль записан, но настройки устройства не считаны для проверки (%1).\n%2")
                              .arg(NotDoneText(result), ProfileWritesAccount()));
            return;
        }
        CheckProfileWritten();
        return;
    }
}

void TMainForm::SaveProfileAfterRead()
{
    TProfileRun& run = *profileRun_;
    const TDeviceState state = Device->State();
    TDeviceProfile& profile = run.Profile;
    profile.SerialNumber = state.SerialNumber;
    profile.FirmwareVersion = state.FirmwareVersion;
    profile.MemoryType = state.MemoryType;
    profile.FlashBytes = Device->FlashCapacity();
    profile.Taken = QDateTime::currentDateTimeUtc();
    for (int index = 0; index < 4; ++index) {
        if (!deviceChannels_[size_t(index)]) {
            EndProfileRun(tr("Профиль устройства не сохранён: настройки канала %1 не считаны.").arg(index + 1));
            return;
        }
        profile.Channels[size_t(index)] = ProfileChannelOf(*deviceChannels_[size_t(index)]);
    }
    profile.Params = state.AddSettings;
    const QString failure = WriteProfileFile(run.Path, ProfileJson(profile));
    if (!failure.isEmpty()) {
        EndProfileRun(tr("Профиль устройства не сохранён: %1").arg(failure));
        return;
    }
    const QString path = run.Path;
    EndProfileRun();
    ShowStatus(tr("Профиль устройства сохранён: %1").arg(path));
}

void TMainForm::AskAndWriteProfile()
{
    TProfileRun& run = *profileRun_;
    const TDeviceState state = Device->State();
    TDeviceRecords records;
    records.Channels = deviceChannels_;
    records.Params = state.AddSettings;
    run.Differences = DiffProfile(records, run.Profile);

    TProfileDialogContent content;
    content.FileName = QFileInfo(run.Path).fileName();
    content.Profile = run.Profile;
    content.DeviceSerial = state.SerialNumber;
    content.Differences = run.Differences;
    // Against a device not read, every field of the profile differs.
    content.FieldsCompared = int(DiffProfile(TDeviceRecords{}, run.Profile).size());
    if (run.Profile.Greeting) {
        // Checked before it is offered: there, of the profile's length and
        // SHA-256, and a message the device can take.
        QString problem;
        QString reason;
        const TGreetingRead greeting = ReadGreeting(run.Path, *run.Profile.Greeting);
        reason = greeting.Error;
        run.GreetingFile = reason.isEmpty() ? greeting.Path : QString();
        if (run.GreetingFile.isEmpty()) {
            // The dialog says it in the window's words; the debug log keeps
            // the whole reason (the lengths and SHA-256 sums).
            DebugLog(reason);
            const QString file = run.Profile.Greeting->File;
            problem = QFileInfo::exists(QDir(ProfileFolder(run.Path)).filePath(file))
                          ? tr("файл «%1» не тот, с которым снят профиль (другая длина или SHA-256), "
                               "или не читается")
                                .arg(file)
                          : tr("файл «%1» не найден рядом с профилем").arg(file);
        } else if (greeting.Sound) {
            run.GreetingSound = *greeting.Sound;
            run.GreetingSoundBytes = greeting.Sound->size();
            content.GreetingLength = DiffGreetingLength(state.AddSettings, run.GreetingSoundBytes);
        } else {
            // What the message check says of it, in the window's words.
            problem = tr("%1 не подходит для записи в устройство").arg(run.Profile.Greeting->File);
            const TMessageFileCheck check = OpenAndCheckMessageFile(run.GreetingFile, false);
            for (const TWavCheckMessage& message : check.Messages) {
                if (message.kind == TWavCheckMessage::StatusText) {
                    problem = message.text;
                    break;
                }
            }
            run.GreetingFile.clear();
        }
        content.GreetingFile = run.GreetingFile;
        content.GreetingProblem = problem;
    }

    TProfileDialog dialog(content, this);
    // Nothing of the run's is on the line while the dialog stands.
    const bool confirmed = ShowProfileDialog(dialog) && dialog.HasWork();
    if (!confirmed) {
        ShowStatus(dialog.HasWork() ? tr("Загрузка профиля отменена: в устройство ничего не записано")
                                    : tr("Устройство совпадает с профилем: ничего не записано"));
        EndProfileRun();
        return;
    }
    // The greeting first: the upload's end resets the channels, so the
    // channel records are written after it.
    if (dialog.WriteGreeting())
        run.Writes.append(GreetingWrite);
    for (int channel = 1; channel <= 4; ++channel) {
        if (!FieldsOf(run.Differences, channel).isEmpty())
            run.Writes.append(channel);
    }
    if (!FieldsOf(run.Differences, 0).isEmpty())
        run.Writes.append(ParamsWrite);
    run.Phase = TProfileRun::TPhase::Writing;
    StartNextProfileWrite();
}

void TMainForm::StartNextProfileWrite()
{
    TProfileRun& run = *profileRun_;
    if (run.Writes.isEmpty()) {
        run.Phase = TProfileRun::TPhase::ReadingBack;
        ReadForProfile();
        return;
    }
    const int write = run.Writes.constFirst();
    if (write == GreetingWrite) {
        run.Awaited = TOperation::Upload;
        run.AwaitedBegun = false;
        ShowStatus(tr("Начата загрузка сообщения"));
        // No Refresh after it: the run reads the device itself at its end.
        Device->UploadSound(run.GreetingSound, false);
    } else if (write == ParamsWrite) {
        const TAnsSettings record = WithProfileParams(Device->State().AddSettings, run.Profile.Params);
        run.Awaited = TOperation::WriteParams;
        run.AwaitedBegun = false;
        Device->SetAddSettings(record);
        Device->WriteAddSettings(record);
    } else {
        const std::optional<TChannelSettings>& read = deviceChannels_[size_t(write - 1)];
        if (!read) {
            EndProfileRun(tr("Запись профиля прервана: настройки канала %1 не считаны.\n%2")
                              .arg(write)
                              .arg(ProfileWritesAccount()));
            return;
        }
        // The device's own record with the profile's settings put in, for
        // that channel alone (as its page writes it).
        TChannelSettings record = WithProfileChannel(*read, run.Profile.Channels[size_t(write - 1)]);
        record.Channel = quint8(write);
        run.Awaited = TOperation::WriteChannel;
        run.AwaitedBegun = false;
        Device->WriteChannelSettings(record);
    }
}

void TMainForm::CheckProfileWritten()
{
    TProfileRun& run = *profileRun_;
    const TDeviceState state = Device->State();
    TDeviceRecords records;
    records.Channels = deviceChannels_;
    records.Params = state.AddSettings;
    QList<TProfileDifference> remaining = DiffProfile(records, run.Profile);
    // A greeting written is checked as far as the device tells: its length.
    if (run.Written.contains(GreetingWrite)) {
        if (const auto length = DiffGreetingLength(state.AddSettings, run.GreetingSoundBytes))
            remaining.append(*length);
    }
    if (remaining.isEmpty()) {
        EndProfileRun();
        ShowStatus(tr("Профиль записан: устройство совпадает с профилем"));
        return;
    }
    QStringList lines;
    for (const TProfileDifference& difference : remaining) {
        lines.append(tr("%1: на устройстве %2, в профиле %3")
                         .arg(TProfileDialog::FieldText(difference.Field),
                              TProfileDialog::ValueText(difference.Field, difference.Device),
                              TProfileDialog::ValueText(difference.Field, difference.Profile)));
    }
    EndProfileRun(tr("Профиль записан, но устройство всё ещё отличается от него:\n%1").arg(lines.join(u'\n')));
}

QString TMainForm::ProfileWritesAccount() const
{
    QStringList written;
    QStringList notWritten;
    auto fieldsOf = [this](int write) {
        return write == GreetingWrite ? QStringList{QStringLiteral("greeting")}
                                      : FieldsOf(profileRun_->Differences, write);
    };
    for (int write : profileRun_->Written)
        written += fieldsOf(write);
    for (int write : profileRun_->Writes)
        notWritten += fieldsOf(write);
    return tr("Записано: %1.\nНе записано: %2.").arg(FieldList(written), FieldList(notWritten));
}

void TMainForm::EndProfileRun(const QString& failure)
{
    profileRun_.reset();
    UpdateProfileItems();
    if (failure.isEmpty())
        return;
    ShowStatus(failure.section(u'\n', 0, 0));
    ErrorBox(failure);
}
