// Whatever bytes come from the line, in whatever pieces: the receive buffer,
// the frame scan, the reply dispatcher and every reply handler must stay
// inside their buffers and never crash.
//
// Input: one byte of switches (bit 0 "/log", bit 1 the serial-reply rule),
// then pieces, each a length byte followed by that many bytes (a length of
// 0xFF means 4096 bytes, to reach a full buffer quickly). With "/log" a piece
// is cut to 64 bytes: every byte is a debug line, and long dumps would slow
// the search without reaching anything new.

#include "fake_com_port.h"
#include "main_form_fixture.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <algorithm>
#include <cstdint>

namespace {
MainFormFixture* Fixture()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    (void)app;
    static MainFormFixture* fixture = [] {
        auto* f = new MainFormFixture();
        f->form->ErrorBox = [](const QString&) {};   // nobody answers a modal box here
        for (int channel = 1; channel <= 4; ++channel)
            f->form->CreateChannelPage(channel);
        return f;
    }();
    return fixture;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    MainFormFixture& f = *Fixture();
    f.form->VerboseLog = data[0] & 1;
    f.form->OpenPort(1);   // a fresh, empty buffer
    f.form->ExpectIdentReply = data[0] & 2;
    size_t at = 1;
    while (at < size) {
        size_t piece = data[at] == 0xFF ? 4096 : data[at];
        if (f.form->VerboseLog)
            piece = std::min<size_t>(piece, 64);
        ++at;
        QByteArray bytes;
        for (size_t i = 0; i < piece; ++i)
            bytes.append(char(at < size ? data[at++] : 0x41));
        f.port->Receive(bytes);
    }
    f.port->writes.clear();
    f.ClearLog();
    // The widgets post their repaints and layouts; without an event loop
    // they would pile up from one input to the next.
    QCoreApplication::sendPostedEvents();
    return 0;
}
