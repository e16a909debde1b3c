// The Port menu as the machine's ports stand when it opens, and what the
// window shows when the open port is lost under it.

#include "main_form_fixture.h"

#include "core/reconnect/reconnect_watch.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

namespace {
class FakeCatalog final : public TPortCatalog {
public:
    QList<TPortInfo> Ports() const override { return ports; }
    QList<TPortInfo> ports;
};

TPortInfo Port(const QString& path, const QString& description, bool console = false)
{
    TPortInfo port;
    port.DevicePath = path;
    port.Description = description;
    port.Console = console;
    return port;
}

bool MakeFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

void OpenMenu(MainFormFixture& f)
{
    emit f.ui().cport()->aboutToShow();
}
}

class TestPortMenu : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void captionsTellWhereEachNumberLeads_data();
    void captionsTellWhereEachNumberLeads();
    void otherPortsFoundAreChosenByTheirFile();
    void reconnectItemTurnsTheWatchOnAndOff();
    void lostPortGreysTheDeviceInfoUntilANewIdentification();
    void anotherDeviceAfterAReconnectShowsOnlyWhatItAnswered();

private:
    QTemporaryDir dir_;
    FakeCatalog* catalog_ = nullptr;   // owned by the fixture's form
    std::unique_ptr<MainFormFixture> f_;
};

void TestPortMenu::init()
{
    // COM1: an adapter the system describes; COM2: a file that is not
    // there; COM3: the system's console; COM4..COM10: no device file at all
    // (an empty QUILLON_COMn).
    QVERIFY(MakeFile(dir_.filePath("ttyUSB0")));
    QVERIFY(MakeFile(dir_.filePath("ttyUSB5")));
    QVERIFY(MakeFile(dir_.filePath("ttyS0")));
    QVERIFY(MakeFile(dir_.filePath("ttyS1")));
    const QMap<int, QString> paths{{1, dir_.filePath("ttyUSB0")}, {2, dir_.filePath("gone")}, {3, dir_.filePath("ttyS1")}};
    for (int n = 1; n <= 10; ++n) {
        const QString path = paths.value(n);
        qputenv(("QUILLON_COM" + QByteArray::number(n)).constData(), path.toLocal8Bit());
    }
    auto catalog = std::make_unique<FakeCatalog>();
    catalog_ = catalog.get();
    TPortInfo usb = Port(dir_.filePath("ttyUSB0"), "FT232R USB UART");
    usb.VendorId = 0x0403;
    usb.ProductId = 0x6001;
    usb.SerialNumber = "A50285BI";
    catalog_->ports = {usb, Port(dir_.filePath("ttyUSB5"), "CP2102 USB to UART Bridge Controller"),
                       Port(dir_.filePath("ttyS0"), QString(), true), Port(dir_.filePath("ttyS1"), QString(), true)};
    f_ = std::make_unique<MainFormFixture>(QStringList{}, std::move(catalog));
}

void TestPortMenu::cleanup()
{
    f_.reset();
    for (int n = 1; n <= 10; ++n)
        qunsetenv(("QUILLON_COM" + QByteArray::number(n)).constData());
}

void TestPortMenu::captionsTellWhereEachNumberLeads_data()
{
    QTest::addColumn<int>("com");
    QTest::addColumn<QString>("caption");   // %1: the test's folder
    QTest::addColumn<bool>("enabled");
    QTest::newRow("an adapter the system describes") << 1 << "1 — FT232R USB UART, %1/ttyUSB0" << true;
    QTest::newRow("a device file that is not there") << 2 << "2 — %1/gone" << false;
    QTest::newRow("the system's console") << 3 << "3 — %1/ttyS1 (системная консоль)" << false;
    QTest::newRow("no device file at all") << 10 << "10" << false;
}

void TestPortMenu::captionsTellWhereEachNumberLeads()
{
    QFETCH(int, com);
    QFETCH(QString, caption);
    QFETCH(bool, enabled);
    OpenMenu(*f_);
    QCOMPARE(f_->ui().com(com)->text(), caption.arg(dir_.path()));
    QCOMPARE(f_->ui().com(com)->isEnabled(), enabled);
    // A greyed number is still the operator's choice where it was.
    QVERIFY(f_->ui().cauto()->isChecked());
}

void TestPortMenu::otherPortsFoundAreChosenByTheirFile()
{
    OpenMenu(*f_);
    QList<QAction*> others = f_->ui().otherPortItems();
    QCOMPARE(others.size(), 2);
    QCOMPARE(others.at(0)->text(), "CP2102 USB to UART Bridge Controller, " + dir_.filePath("ttyUSB5"));
    QVERIFY(others.at(0)->isEnabled());
    QCOMPARE(others.at(1)->text(), dir_.filePath("ttyS0") + " (системная консоль)");
    QVERIFY(!others.at(1)->isEnabled());   // never opened
    // Between the numbers and the reconnect item.
    const QList<QAction*> items = f_->ui().cport()->actions();
    QCOMPARE(items.indexOf(others.at(0)), items.indexOf(f_->ui().com(10)) + 1);

    others.at(0)->trigger();
    QCOMPARE(f_->form->Device->SelectedDevicePath(), dir_.filePath("ttyUSB5"));
    QCOMPARE(f_->form->Device->State().SelectedPort, quint8(1));   // in COM1's place, as --port PATH
    QVERIFY(!f_->ui().cauto()->isChecked());
    TDeviceTestAccess::OpenPort(*f_->form->Device, 1);
    QCOMPARE(f_->port->Path(), dir_.filePath("ttyUSB5"));
    f_->form->Device->ClosePort();

    // Unplugged: the chosen port stays in the menu, greyed and still chosen,
    // and each opening of the menu lists the ports once.
    QVERIFY(QFile::remove(dir_.filePath("ttyUSB5")));
    catalog_->ports.removeAt(1);
    OpenMenu(*f_);
    OpenMenu(*f_);
    others = f_->ui().otherPortItems();
    QCOMPARE(others.size(), 2);
    QCOMPARE(f_->ui().cport()->actions().size(), 15 + 2);   // with the network port item
    QAction* chosen = others.at(1);
    QCOMPARE(chosen->text(), dir_.filePath("ttyUSB5"));
    QVERIFY(!chosen->isEnabled());
    QVERIFY(chosen->isChecked());

    f_->ui().cauto()->trigger();   // a COM number lets the device file go
    QCOMPARE(f_->form->Device->SelectedDevicePath(), QString());
    QCOMPARE(f_->port->Path(), dir_.filePath("ttyUSB0"));
}

void TestPortMenu::reconnectItemTurnsTheWatchOnAndOff()
{
    QAction* item = f_->ui().nReconnect();
    QCOMPARE(item->text(), QString("П&ереподключаться автоматически"));
    QVERIFY(item->isCheckable());
    QVERIFY(item->isChecked());
    QVERIFY(TDeviceTestAccess::AutoReconnect(*f_->form->Device));
    item->trigger();
    QVERIFY(!TDeviceTestAccess::AutoReconnect(*f_->form->Device));
    f_->OpenQuietly();
    f_->port->Close();   // lost: nothing to wait for, and the status says no more
    QVERIFY(!f_->form->Device->AwaitingPort());
    QCOMPARE(f_->Status(), QString("Связь с устройством потеряна: порт COM1 закрыт"));
}

void TestPortMenu::lostPortGreysTheDeviceInfoUntilANewIdentification()
{
    f_->form->btnRefreshClick();
    f_->port->Receive(Hex("7E 01 05 FF 03 00 42 B7 7E"));
    QLabel* serial = f_->ui().SerialValueLabel();
    QVERIFY(serial->isEnabled());
    f_->port->Close();   // the adapter pulled out
    QCOMPARE(f_->Status(), QString("Связь с устройством потеряна: порт COM1 закрыт. Ждём его возвращения"));
    for (QLabel* value : {serial, f_->ui().FirmwareValueLabel(), f_->ui().MemoryValueLabel()}) {
        QVERIFY(!value->isEnabled());
        QCOMPARE(value->toolTip(), QString("Данные устройства, связь с которым потеряна"));
    }
    QCOMPARE(serial->text(), QString("0042"));   // still there to read
    // Closed by the program itself, the port is not lost.
    f_->form->btnRefreshClick();
    f_->form->btnRefreshClick();
    QCOMPARE(f_->Status(), QString());
    QVERIFY(!serial->isEnabled());
    f_->port->Receive(Hex("7E 01 05 FF 03 00 42 B7 7E"));
    QVERIFY(serial->isEnabled());
    QCOMPARE(serial->toolTip(), QString());
}

void TestPortMenu::anotherDeviceAfterAReconnectShowsOnlyWhatItAnswered()
{
    QString atThePath = "first adapter";
    TReconnectWatch& watch = TDeviceTestAccess::Reconnect(*f_->form->Device);
    watch.SetPathIdentity([&atThePath](const QString&) { return atThePath; });
    QLabel* serial = f_->ui().SerialValueLabel();
    QLabel* firmware = f_->ui().FirmwareValueLabel();
    QLabel* memory = f_->ui().MemoryValueLabel();
    QLabel* flash = f_->ui().LabelFlashPages();
    QWidget* page = f_->ui().Page(3).Page;

    // The device before: identified, its channels and parameters read.
    f_->form->btnRefreshClick();
    f_->port->Receive(Hex("7E 01 05 FF 03 00 42 B7 7E"));
    f_->ReceivePayload(Hex("FF 04 07"));
    f_->ReceivePayload(Hex("FF 05 1C"));
    for (int channel = 0; channel < 4; ++channel)
        f_->ReceivePayload(Hex("FF 13") + QByteArray(1, char(channel)) + Hex("0F 04 07 00 00 00"));
    f_->ReceivePayload(Hex("FF 0A") + QByteArray(25, char(1)));
    QCOMPARE(firmware->text(), QString("7"));
    QCOMPARE(memory->text(), QString("512кб"));
    for (QWidget* shown : std::initializer_list<QWidget*>{serial, firmware, memory, flash, page})
        QVERIFY(shown->isEnabled());

    // Unplugged; what the lost device gave is greyed, all of it.
    f_->port->Close();
    for (QWidget* shown : std::initializer_list<QWidget*>{serial, firmware, memory, flash, page}) {
        QVERIFY(!shown->isEnabled());
        QCOMPARE(shown->toolTip(), QString("Данные устройства, связь с которым потеряна"));
    }

    // Another device on the same path, which gives its serial number and
    // then falls silent.
    atThePath = "second adapter";
    watch.Source().OnTick();
    QVERIFY(f_->port->IsOpen());
    QCOMPARE(f_->TakeSentPayloads().last(), Hex("03"));
    f_->ReceivePayload(Hex("FF 03 12 34"));
    QCOMPARE(serial->text(), QString("1234"));
    QVERIFY(serial->isEnabled());
    // Not the lost device's firmware and memory: unknown, and greyed as such.
    QCOMPARE(firmware->text(), QString("0"));
    QCOMPARE(memory->text(), QString("-----"));
    for (QLabel* unknown : {firmware, memory}) {
        QVERIFY(!unknown->isEnabled());
        QCOMPARE(unknown->toolTip(), QString("Устройство ещё не сообщило это значение"));
    }
    // The channel page and the flash stay the lost device's, greyed.
    QVERIFY(!page->isEnabled());
    QVERIFY(!flash->isEnabled());

    // Once the new device has said everything, all is its own.
    f_->ReceivePayload(Hex("FF 04 09"));
    f_->ReceivePayload(Hex("FF 05 08"));
    QCOMPARE(memory->text(), QString("128кб"));
    f_->ReceivePayload(Hex("FF 13 02 0F 04 03 00 00 00"));
    for (QWidget* shown : std::initializer_list<QWidget*>{serial, firmware, memory, page})
        QVERIFY(shown->isEnabled());
    QVERIFY(!flash->isEnabled());   // its parameters have not come yet
}

QTEST_MAIN(TestPortMenu)
#include "tst_port_menu.moc"
