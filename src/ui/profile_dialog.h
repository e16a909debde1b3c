#pragma once
// The one question before a device profile is written: what the device holds
// against what the profile holds, field by field, only the fields that
// differ (each marked), whether the profile came from another device, and
// the profile's greeting offered, never forced.

#include "core/profile/device_profile.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

// What the dialog shows.
struct TProfileDialogContent {
    QString FileName;                          // the profile's name, as the operator chose it
    TDeviceProfile Profile;
    qint32 DeviceSerial = 0;                   // the device on the line
    QList<TProfileDifference> Differences;     // channels and parameters (DiffProfile)
    int FieldsCompared = 0;                    // how many fields were compared in all
    // The profile's greeting: its checked file (empty when the check
    // failed, with the reason), and how its length compares with the
    // message the device holds (none: the lengths match).
    QString GreetingFile;
    QString GreetingProblem;
    std::optional<TProfileDifference> GreetingLength;
};

class TProfileDialog : public QDialog {
    Q_OBJECT
public:
    explicit TProfileDialog(const TProfileDialogContent& content, QWidget* parent = nullptr);

    // The operator chose to write the greeting too.
    bool WriteGreeting() const;
    // Something is to be written: a field differs, or the greeting is chosen.
    bool HasWork() const;

    QTableWidget* Table = nullptr;
    QCheckBox* GreetingBox = nullptr;   // null when the profile has no greeting
    QPushButton* WriteButton = nullptr;

    // A value as the window says it ("да", "класть трубку"); a number as it is.
    static QString ValueText(const QString& field, const QString& value);
    // A field's name in the window's words ("Канал 2: звонков до ответа").
    static QString FieldText(const QString& field);

private:
    void UpdateWriteButton();
    bool fieldsDiffer_ = false;
};
