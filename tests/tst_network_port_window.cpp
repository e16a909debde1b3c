// The window's network ports: the address asked for in a dialog that takes
// only a well-written one, the addresses chosen lately kept for this user and
// offered in the Port menu, and the status texts naming the port chosen.

#include "main_form_fixture.h"

#include "core/commands/commands.h"
#include "device_fixture.h"
#include "emulator_process.h"
#include "main_form_test_access.h"
#include "platform/any_com_port.h"
#include "platform/recent_network_ports.h"
#include "ser2net_server.h"
#include "ui/network_port_dialog.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {
class NoPorts final : public TPortCatalog {
public:
    QList<TPortInfo> Ports() const override { return {}; }
};

std::unique_ptr<MainFormFixture> MakeForm()
{
    return std::make_unique<MainFormFixture>(QStringList{}, std::make_unique<NoPorts>());
}

void OpenMenu(MainFormFixture& f)
{
    emit f.ui().cport()->aboutToShow();
}

// What the dialog showed when the operator typed text and pressed OK.
struct TDialogWalk {
    QString shownFirst;     // the line's text as the dialog opened
    QString problem;        // what it said was wrong (empty: nothing)
    bool stayed = false;    // it was still open after OK
};

// The Port menu's "Сетевой порт…", text typed and OK pressed.
TDialogWalk EnterAddress(MainFormFixture& f, const QString& text)
{
    TDialogWalk walk;
    f.form->ShowNetworkPortDialog = [&](TNetworkPortDialog& dialog) {
        dialog.show();
        auto* edit = dialog.findChild<QLineEdit*>("AddressEdit");
        walk.shownFirst = edit->text();
        edit->setText(text);
        dialog.findChild<QPushButton*>("OkButton")->click();
        auto* problem = dialog.findChild<QLabel*>("Problem");
        walk.problem = problem->isHidden() ? QString() : problem->text();
        walk.stayed = dialog.isVisible();
        return dialog.result() == QDialog::Accepted;
    };
    f.ui().nNetPort()->trigger();
    return walk;
}

QStringList Captions(const QList<QAction*>& items)
{
    QStringList captions;
    for (const QAction* item : items)
        captions.append(item->text());
    return captions;
}
}

class TestNetworkPortWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void malformedAddressIsRefusedAndNamed_data();
    void malformedAddressIsRefusedAndNamed();
    void acceptedAddressIsRememberedAndOffered();
    void recentAddressesAreOnceEachMostRecentFirstAndFew();
    void storedEntriesThatAreNoAddressAreNotListed();
    void statusTextsNameThePortChosen_data();
    void statusTextsNameThePortChosen();
    void windowReachesTheDeviceThroughASerialServer();
    void unreachableServerIsSaidWithItsAddress();

private:
    QTemporaryDir config_;
    QByteArray savedConfig_;
};

void TestNetworkPortWindow::init()
{
    // Each test's own settings folder: the addresses it keeps are its own.
    QVERIFY(config_.isValid());
    savedConfig_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
    QFile::remove(RecentNetworkPortsFile());
}

void TestNetworkPortWindow::cleanup()
{
    QFile::remove(RecentNetworkPortsFile());
    qputenv("XDG_CONFIG_HOME", savedConfig_);
}

void TestNetworkPortWindow::malformedAddressIsRefusedAndNamed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("problem");
    const QString noScheme = "Адрес должен быть вида rfc2217://УЗЕЛ:ПОРТ или tcp://УЗЕЛ:ПОРТ";
    const QString wrong = "Адрес записан неверно: %1";
    QTest::newRow("empty") << "" << noScheme;
    QTest::newRow("no scheme") << "192.168.1.20:4000" << noScheme;
    QTest::newRow("a device file") << "/dev/ttyUSB0" << noScheme;
    QTest::newRow("no port") << "rfc2217://192.168.1.20"
                             << wrong.arg("rfc2217://192.168.1.20: no :PORT after the host");
    QTest::newRow("port out of range") << "tcp://server:70000"
                                       << wrong.arg("tcp://server:70000: the port must be a number from 1 to 65535");
    QTest::newRow("a path after the port") << "rfc2217://server:4000/dev"
                                           << wrong.arg("rfc2217://server:4000/dev: an address is HOST:PORT and nothing more");
    QTest::newRow("IPv6 without brackets") << "tcp://fe80::1:4000"
                                           << wrong.arg("tcp://fe80::1:4000: an IPv6 address is written in brackets: [fe80::1]");
}

void TestNetworkPortWindow::malformedAddressIsRefusedAndNamed()
{
    QFETCH(QString, text);
    QFETCH(QString, problem);
    auto f = MakeForm();
    const TDialogWalk walk = EnterAddress(*f, text);
    QVERIFY(walk.stayed);
    QCOMPARE(walk.problem, problem);
    // Nothing chosen, nothing kept.
    QCOMPARE(f->form->Device->SelectedDevicePath(), QString());
    QVERIFY(f->ui().cauto()->isChecked());
    QCOMPARE(RecentNetworkPorts(), QStringList());
    QVERIFY(!QFile::exists(RecentNetworkPortsFile()));
}

void TestNetworkPortWindow::acceptedAddressIsRememberedAndOffered()
{
    const QString address = "rfc2217://Server.local:4000";
    {
        auto f = MakeForm();
        // Written as the operator pasted it: the scheme in capitals, spaces around.
        const TDialogWalk walk = EnterAddress(*f, "  RFC2217://Server.local:4000 ");
        QCOMPARE(walk.shownFirst, QString());
        QCOMPARE(walk.problem, QString());
        QVERIFY(!walk.stayed);
        QCOMPARE(f->form->Device->SelectedDevicePath(), address);
        OpenMenu(*f);
        const QList<QAction*> items = f->ui().networkPortItems();
        QCOMPARE(Captions(items), QStringList{address});
        QVERIFY(items.at(0)->isChecked());
        QVERIFY(!f->ui().cauto()->isChecked());
        // The dialog opened again starts from the address chosen.
        QCOMPARE(EnterAddress(*f, "tcp://10.0.0.7:4001").shownFirst, address);
    }

    // Another window of this user offers both, the latest first; chosen,
    // an address is the port and stays checked.
    auto f = MakeForm();
    OpenMenu(*f);
    QList<QAction*> items = f->ui().networkPortItems();
    QCOMPARE(Captions(items), (QStringList{"tcp://10.0.0.7:4001", address}));
    QVERIFY(!items.at(1)->isChecked());
    const QList<QAction*> menu = f->ui().cport()->actions();
    QCOMPARE(menu.indexOf(items.at(0)), menu.indexOf(f->ui().com(10)) + 1);   // no other port found
    QCOMPARE(menu.indexOf(f->ui().nNetPort()), menu.indexOf(items.at(1)) + 1);
    items.at(1)->trigger();
    QCOMPARE(f->form->Device->SelectedDevicePath(), address);
    QVERIFY(!f->ui().cauto()->isChecked());
    OpenMenu(*f);
    items = f->ui().networkPortItems();
    QCOMPARE(items.size(), 2);
    QVERIFY(items.at(1)->isChecked());
    QVERIFY(!items.at(0)->isChecked());

    // Auto chosen lets the address go; it stays offered.
    f->ui().cauto()->trigger();
    QCOMPARE(f->form->Device->SelectedDevicePath(), QString());
    OpenMenu(*f);
    items = f->ui().networkPortItems();
    QCOMPARE(items.size(), 2);
    QVERIFY(!items.at(0)->isChecked() && !items.at(1)->isChecked());
}

void TestNetworkPortWindow::recentAddressesAreOnceEachMostRecentFirstAndFew()
{
    auto f = MakeForm();
    EnterAddress(*f, "tcp://alpha:1");
    EnterAddress(*f, "tcp://beta:2");
    EnterAddress(*f, "tcp://ALPHA:1");   // the same host, however cased
    OpenMenu(*f);
    QCOMPARE(Captions(f->ui().networkPortItems()), (QStringList{"tcp://ALPHA:1", "tcp://beta:2"}));

    QStringList expected;
    for (int n = 1; n <= kMostRecentNetworkPorts + 2; ++n) {
        const QString address = QString("rfc2217://10.0.0.%1:4000").arg(n);
        EnterAddress(*f, address);
        expected.prepend(address);
    }
    expected = expected.mid(0, kMostRecentNetworkPorts);
    QCOMPARE(RecentNetworkPorts(), expected);
    OpenMenu(*f);
    QCOMPARE(Captions(f->ui().networkPortItems()), expected);
    QVERIFY(f->ui().networkPortItems().at(0)->isChecked());
}

void TestNetworkPortWindow::storedEntriesThatAreNoAddressAreNotListed()
{
    QVERIFY(QDir().mkpath(QFileInfo(RecentNetworkPortsFile()).path()));
    QFile file(RecentNetworkPortsFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("rfc2217://good:4000\n"
               "tcp://no-port\n"
               "/dev/ttyUSB0\n"
               "rfc2217://bad host:4000\n"
               "\n"
               "  TCP://[::1]:2217  \n"
               "rfc2217://GOOD:4000\n");
    file.close();
    auto f = MakeForm();
    OpenMenu(*f);
    QCOMPARE(Captions(f->ui().networkPortItems()), (QStringList{"rfc2217://good:4000", "tcp://[::1]:2217"}));
    // Keeping another leaves only well-written addresses in the file.
    EnterAddress(*f, "tcp://third:3");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("tcp://third:3\nrfc2217://good:4000\ntcp://[::1]:2217\n"));
}

void TestNetworkPortWindow::statusTextsNameThePortChosen_data()
{
    QTest::addColumn<QString>("chosen");   // empty: COM1
    QTest::addColumn<QString>("named");
    QTest::newRow("a COM number") << "" << "COM1";
    QTest::newRow("a device file") << "/dev/ttyQUILLON7" << "/dev/ttyQUILLON7";
    QTest::newRow("a network port") << "tcp://10.0.0.5:4001" << "tcp://10.0.0.5:4001";
}

void TestNetworkPortWindow::statusTextsNameThePortChosen()
{
    QFETCH(QString, chosen);
    QFETCH(QString, named);
    auto f = MakeForm();
    if (chosen.isEmpty())
        f->form->SelectPort(1);
    else
        f->form->SelectDevicePath(chosen);
    f->form->btnRefreshClick();
    QCOMPARE(f->ui().LineBusyPort()->text(), named);
    f->ui().nReconnect()->trigger();   // off: the status says no more than the loss
    f->port->Close();
    QCOMPARE(f->Status(), QString("Связь с устройством потеряна: порт %1 закрыт").arg(named));
}

// The window with the programs' own port, the device behind ser2net: the
// address entered in "Сетевой порт…" and a Refresh read the device through
// the server, as on its own line. With QUILLON_NETWORK_SHOTS naming a folder,
// the window goes there as network-port.png, for a look.
void TestNetworkPortWindow::windowReachesTheDeviceThroughASerialServer()
{
    if (TSer2NetServer::Program().isEmpty())
        QSKIP("ser2net is not installed (make test installs it)");
    EmulatorProcess emu;
    QVERIFY(emu.start({"--serial", "0815"}));
    TSer2NetServer server;
    const QString address = server.Start(emu.linkPath(), true);
    QVERIFY2(!address.isEmpty(), qPrintable(server.ErrorString()));
    // No COM number leads anywhere: only the address can find the device.
    for (int n = 1; n <= 10; ++n)
        qputenv(("QUILLON_COM" + QByteArray::number(n)).constData(), QByteArray());

    TMainForm form(QStringList{}, nullptr, std::make_unique<TAnyComPort>());
    QStringList boxes;
    form.ErrorBox = [&](const QString& text) { boxes.append(text); };
    ReplyWatch replies(*form.Device);
    form.show();
    form.ShowNetworkPortDialog = [&](TNetworkPortDialog& dialog) {
        dialog.findChild<QLineEdit*>("AddressEdit")->setText(address);
        dialog.accept();
        return dialog.result() == QDialog::Accepted;
    };
    Inside(form).nNetPort()->trigger();
    QCOMPARE(form.Device->SelectedDevicePath(), address);
    Inside(form).btnRefresh()->click();
    QVERIFY2(QTest::qWaitFor([&] { return replies.Count(cmdGetAddSettings) > 0; }, 20000),
             qPrintable(Inside(form).StatusPanel1()->text() + "\n" + server.Output()));
    QCOMPARE(Inside(form).SerialValueLabel()->text(), QString("0815"));
    QCOMPARE(replies.Errors(), 0);
    QCOMPARE(boxes, QStringList());
    const QString folder = qEnvironmentVariable("QUILLON_NETWORK_SHOTS");
    if (!folder.isEmpty()) {
        QTest::qWait(200);   // the last paint of the values read
        QVERIFY(form.grab().save(folder + "/network-port.png"));
    }
}

// A serial server the operator chose that cannot be reached: a box names
// the address and why, once.
void TestNetworkPortWindow::unreachableServerIsSaidWithItsAddress()
{
    for (int n = 1; n <= 10; ++n)
        qputenv(("QUILLON_COM" + QByteArray::number(n)).constData(), QByteArray());
    const quint16 port = FreeLoopbackPort();
    QVERIFY(port != 0);
    const QString address = QString("tcp://127.0.0.1:%1").arg(port);
    TMainForm form(QStringList{}, nullptr, std::make_unique<TAnyComPort>());
    QStringList boxes;
    form.ErrorBox = [&](const QString& text) { boxes.append(text); };
    form.ShowNetworkPortDialog = [&](TNetworkPortDialog& dialog) {
        dialog.findChild<QLineEdit*>("AddressEdit")->setText(address);
        dialog.accept();
        return dialog.result() == QDialog::Accepted;
    };
    form.show();
    Inside(form).nNetPort()->trigger();
    Inside(form).btnRefresh()->click();
    QVERIFY(QTest::qWaitFor([&] { return !boxes.isEmpty(); }, 20000));
    QCOMPARE(boxes, QStringList{QString("Нет связи с сетевым портом %1: nothing listens at %1 (connection refused)")
                                    .arg(address)});
}

QTEST_MAIN(TestNetworkPortWindow)
#include "tst_network_port_window.moc"
