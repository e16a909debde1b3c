#pragma once
// One page of the channel editor: the all-channels page (number 0, whose
// settings Apply writes to all four channels) or the page of channel 1..4.
// It holds the page's controls and turns a channel record into what the page
// shows (ShowRecord) and what the page shows into a record (ReadRecord).
//
// The controls keep the names of the all-channels page's controls on every
// page; only that page gives them as object names.

#include "core/channels/channel_settings.h"

#include <QCoreApplication>
#include <QList>
#include <array>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QWidget;
class TRadioGroup;

class TChannelPage {
    Q_DECLARE_TR_FUNCTIONS(TChannelPage)
public:
    // Makes the page's controls on page. number: 0 for the all-channels page
    // (its ring count starts at 2, its seconds edit empty, no item chosen
    // until the window sets the page defaults), 1..4 for a channel's page
    // (an empty ring count, the first item chosen, 15 seconds, not editable).
    TChannelPage(QWidget* page, int number);

    QWidget* const Page;
    const int Number;

    QLabel* lblAutoHU = nullptr;
    QLineEdit* edtSignalCount = nullptr;
    QLabel* lblsigCount = nullptr;
    QCheckBox* chSpeekMSG = nullptr;
    QGroupBox* GroupSignalRing = nullptr;
    QCheckBox* ChRingBeforeAutoHU = nullptr;
    QCheckBox* ChRingDuaringMSG = nullptr;
    QCheckBox* ChRingAfterMsg = nullptr;
    TRadioGroup* BoxActionsAfterMsg = nullptr;
    QLineEdit* edtSecondsCount = nullptr;

    // The ring boxes by the bit of the record's ring mask they stand for.
    std::array<QCheckBox*, 3> RingBoxes() const { return {ChRingBeforeAutoHU, ChRingDuaringMSG, ChRingAfterMsg}; }
    // The controls in the order Tab walks them: the ring count, the message
    // box, the ring boxes, the radio items, the seconds edit.
    QList<QWidget*> TabOrder() const;

    // Shows a record. Choosing the item calls the radio group's OnClick.
    void ShowRecord(const TChannelSettings& settings);
    // The record the page shows, for channel Number. An empty ring count
    // becomes 2, a wait of fewer than 3 seconds 3, on the page too; a ring
    // count that is not 0 to 255 or seconds that are not a number throw
    // EConvertError (what was completed before stays completed).
    TChannelSettings ReadRecord();
};
