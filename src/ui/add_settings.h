#pragma once
// The additional-parameters dialog: the operator's thirteen numeric settings
// of the device's parameter record and its eight busy-recognition boxes.
// Modeless; closing only hides it, and it keeps its controls and its own
// copy of the record (DialogSettings) for the next opening.

#include "core/addparams/ans_fields.h"
#include "core/addparams/ans_settings.h"

#include <QDialog>
#include <array>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TDevice;

class TForm3 : public QDialog {
    Q_OBJECT
public:
    // device: where Apply writes the record and Refresh asks for it.
    explicit TForm3(TDevice* device, QWidget* parent = nullptr);

    TAnsSettings DialogSettings;

    // Takes the record into DialogSettings and shows it in every control.
    void ShowAddSettings(const TAnsSettings& settings);

    void btnApplyClick();
    void btnSaveClick();
    void btnCanselClick();
    void btnRefreshAddParamClick();
    // Reports one invalid field: the error box, then the edit selected,
    // focused and given back the field's previous value.
    void RejectField(const QString& text, QLineEdit* edit, quint16 previous);

    // The edit of a field.
    QLineEdit* Edit(TAnsField field) const;

    QLineEdit* edtBusyCount = nullptr;
    QLineEdit* edtBusyPeriod = nullptr;
    QGroupBox* GroupBusyPeriod = nullptr;
    QLineEdit* edtBusyPeriodMin = nullptr;
    QLineEdit* edtBusyPeriodMax = nullptr;
    QGroupBox* GroupOkno = nullptr;
    QLineEdit* edtOknoMin = nullptr;
    QLineEdit* edtOknoMax = nullptr;
    QLineEdit* edtSilentLength = nullptr;
    QLineEdit* edtSilentPauseMin = nullptr;
    QGroupBox* GroupAddErrors = nullptr;
    QLineEdit* edtAddErrorInBusy = nullptr;
    QLineEdit* edtAddErrorInSilent = nullptr;
    QLineEdit* edtSilentPauseInBusy = nullptr;
    QLineEdit* edtRingPeriod = nullptr;
    QLineEdit* edtPauseBeforeMsg = nullptr;
    QGroupBox* GroupBusyDetect = nullptr;
    QGroupBox* GroupMsgChannels = nullptr;
    QGroupBox* GroupWaitChannels = nullptr;
    std::array<QCheckBox*, 4> chkMsgChannel{};    // channels 1..4: mask bits 4..7
    std::array<QCheckBox*, 4> chkWaitChannel{};   // channels 1..4: mask bits 0..3
    QPushButton* btnRefreshAddParam = nullptr;
    QPushButton* btnApply = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnCansel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* LabeledEdit(QWidget* parent, const char* name, const QString& label, int left, int top,
                           int width, int maxLength);
    // Puts a field's value into its edit whole: the length limit is for
    // typing and never cuts a value the device reports.
    void SetEditValue(QLineEdit* edit, quint16 value);
    quint8 MaskFromBoxes() const;

    TDevice* device_;
    bool centred_ = false;
};
