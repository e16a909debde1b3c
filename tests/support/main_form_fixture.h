#pragma once
// A real main window (not shown, so no start-up Refresh) over a fake port.

#include "device_fixture.h"
#include "fake_com_port.h"
#include "main_form_test_access.h"
#include "ui/main.h"

#include <QStringList>
#include <functional>
#include <memory>

struct MainFormFixture {
    // catalog: the ports the Port menu is to find (null: the system's).
    explicit MainFormFixture(const QStringList& args = {}, std::unique_ptr<TPortCatalog> catalog = nullptr);

    std::unique_ptr<TMainForm> form;
    FakeComPort* port = nullptr;   // owned by the form
    // The form's insides.
    TMainFormTestAccess ui() const { return TMainFormTestAccess(*form); }

    QStringList Log() const;              // the debug log, one entry per line
    void ClearLog();
    QString Status() const;
    // Opens COM1 with an empty buffer and forgets what happened so far. The
    // flash's size is known, as after a Refresh (DefaultFlashBytes).
    void OpenQuietly();
    // Delivers a reply payload framed as the device frames it.
    void ReceivePayload(const QByteArray& payload);
    // The payloads of the frames written since the last call.
    QList<QByteArray> TakeSentPayloads();
};

// Answers the next modal window from inside its event loop: waits (at most
// 5 s) until one is shown and runs action on it; none ends the run loudly.
void AnswerNextModal(const std::function<void(QWidget*)>& action);
