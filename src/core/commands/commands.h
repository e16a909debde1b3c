#pragma once
// The device's command set: command codes (a reply carries the code of its
// command), status values and error codes.

#include <QtGlobal>
#include <span>

// A received payload: status byte, reply code (or error code), data.
using TReply = std::span<const quint8>;

enum : quint8 {
    cmdResetAllChannels = 0x01,
    cmdFactoryReset = 0x02,
    cmdGetSerial = 0x03,
    cmdGetFirmware = 0x04,
    cmdGetMemoryType = 0x05,
    cmdGetAddSettings = 0x0A,
    cmdSetAddSettings = 0x0B,
    cmdResetChannel = 0x11,
    cmdChannelDefaults = 0x12,   // arrives unasked, never sent
    cmdGetChannel = 0x13,
    cmdSetChannel = 0x14,
    cmdMsgDataA = 0x20,
    cmdMsgBegin = 0x22,
    cmdMsgDataB = 0x23,
    cmdMsgStop = 0x24,
};

enum : quint8 {
    statusError = 0x00,
    statusOk = 0xFF,
};

enum : quint8 {
    errChecksum = 1,
    errBusy = 2,
    errUnknown = 3,
    errUnexpectedCommand = 4,
};

#include <QString>

// The name of an error code of an error reply, in the operator's language.
QString ErrorCodeText(quint8 errorCode);
// The same name as the debug log writes it, untranslated.
QString ErrorCodeLogText(quint8 errorCode);
