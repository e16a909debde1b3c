// Channel records and the parameter record saved to the machine-wide store
// and brought back, on the device core with a store in a temporary folder.

#include "store_fixture.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
// Gives one record as "channel:AutoAnswer,SpeakMsg,Ring,WaitType", so that a failed comparison
// prints readable values such as "2:44,1,7,5".
QString Describe(const TChannelSettings& s)
{
    return QString("%1:%2,%3,%4,%5").arg(s.Channel).arg(s.AutoAnswer).arg(s.SpeakMsg).arg(s.Ring).arg(s.WaitType);
}

// Keeps the order of the list, so comparing the result checks the order in which channels were
// loaded as well as their values.
QStringList Describe(const QList<TChannelSettings>& list)
{
    QStringList out;
    for (const TChannelSettings& s : list)
        out << Describe(s);
    return out;
}
}

// Each test builds its own StoreFixture and so starts with its own store and status text. QtTest
// runs a function once for each row of the _data function of the same name.
class TestStoredSettings : public QObject {
    Q_OBJECT
private slots:
    void saveAllChannelsWritesFourKeys();
    void saveOneChannelWritesOnlyItsKey();
    void saveWithWrongChannelWritesNothing();
    void saveWhereNoStoreCanBeMade();
    void failedSaveSaysSo_data();
    void failedSaveSaysSo();
    void loadWithoutStoredSettings();
    void loadAllWithAMissingChannelKey();
    void loadWithChannelsCountZero();
    void loadKeepsTheLowBits();
    void loadOneChannel();
    void loadErrorsReachTheCaller_data();
    void loadErrorsReachTheCaller();
    void parameterRecordRoundTrip();
    void parameterRecordOfTheWrongSize_data();
    void parameterRecordOfTheWrongSize();
    void damagedStoreIsReportedAndLeftAlone();
};

void TestStoredSettings::saveAllChannelsWritesFourKeys()
{
    StoreFixture f;
    // Channel 0 stands for all channels: the same four values must turn up under each of the keys
    // 1 to 4.
    f.device->SaveChannelSettings(ChannelRecord(0, 3, 1, 5, 1000));
    QCOMPARE(f.StoredCount(), 4);
    for (int n = 1; n <= 4; ++n)
        QCOMPARE(f.Stored(n), (QList<qint32>{3, 1, 5, 1000}));
    QCOMPARE(f.Status(), QString("Настройки сохранены!"));
    // Saving concerns the store alone and sends nothing to the device.
    QVERIFY(f.port->writes.isEmpty());
}

void TestStoredSettings::saveOneChannelWritesOnlyItsKey()
{
    StoreFixture f;
    f.device->SaveChannelSettings(ChannelRecord(3, 7, 0, 4, 2));
    // The count is 4 even though one key was written. It therefore does not tell which channel
    // keys exist, and loading has to cope with gaps.
    QCOMPARE(f.StoredCount(), 4);
    QCOMPARE(f.Stored(3), (QList<qint32>{7, 0, 4, 2}));
    for (int n : {1, 2, 4})
        QVERIFY(f.Stored(n).isEmpty());
    QCOMPARE(f.Status(), QString("Настройки сохранены!"));
    // A later save of another channel leaves channel 3 as it was.
    f.device->SaveChannelSettings(ChannelRecord(1, 2, 1, 1, 0));
    QCOMPARE(f.Stored(3), (QList<qint32>{7, 0, 4, 2}));
    QCOMPARE(f.Stored(1), (QList<qint32>{2, 1, 1, 0}));
}

void TestStoredSettings::saveWithWrongChannelWritesNothing()
{
    StoreFixture f(true);
    // A marker text: if it is still there after the save, neither success nor failure was
    // reported.
    f.status = "before";
    // Channel 5 lies outside 0 to 4. The call returns without an exception, which would otherwise
    // fail the test here.
    f.device->SaveChannelSettings(ChannelRecord(5, 1, 1, 1, 1));
    QCOMPARE(f.Status(), QString("before"));
    // The whole save is one transaction: not even the count stays.
    QCOMPARE(f.StoredCount(), -1);
}

void TestStoredSettings::saveWhereNoStoreCanBeMade()
{
    StoreFixture f;
    // The parent folder does not exist, so no store file can be made. This case is reported in the
    // status bar only; a store that exists but is refused also throws, as failedSaveSaysSo checks.
    f.device->SetStoreLocation(f.dir.filePath("no such folder/store.sqlite"));
    f.device->SaveChannelSettings(ChannelRecord(2, 1, 1, 1, 1));
    QCOMPARE(f.Status(), QString("Невозможно записать настройки!"));
    f.device->SaveAddSettings();
    QCOMPARE(f.Status(), QString("Невозможно записать дополнительные настройки!"));
    // Neither save may create the missing folder on its way.
    QVERIFY(!QFileInfo::exists(f.dir.filePath("no such folder")));
}

void TestStoredSettings::failedSaveSaysSo_data()
{
    QTest::addColumn<int>("channel");     // the channel record saved; -1: the parameter record
    QTest::addColumn<QString>("store");   // what is found in the store's place at the second save
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("log");     // the one debug line of the failed save
    const QString channelStatus = "Невозможно записать настройки!";
    const QString paramsStatus = "Невозможно записать дополнительные настройки!";
    const QString channelLog = "Невозможно записать настройки";
    const QString paramsLog = "Невозможно записать дополнительные настройки";
    // Two kinds of bad store times three kinds of save give six rows.
    for (const QString store : {"not a store", "a symbolic link"}) {
        QTest::addRow("all channels, %s", qPrintable(store)) << 0 << store << channelStatus << channelLog;
        QTest::addRow("channel 2, %s", qPrintable(store)) << 2 << store << channelStatus << channelLog;
        QTest::addRow("parameters, %s", qPrintable(store)) << -1 << store << paramsStatus << paramsLog;
    }
}

// A save the store refuses ends with the failure in the status bar, never
// with the success text of the save before it; the error still reaches the
// caller.
void TestStoredSettings::failedSaveSaysSo()
{
    QFETCH(int, channel);
    QFETCH(QString, store);
    QFETCH(QString, status);
    QFETCH(QString, log);
    StoreFixture f;
    // The same save runs twice, first on a good store and then on the spoiled one. A negative
    // channel picks the parameter record, so the cast to quint8 sees only 0 and 2.
    const auto save = [&] {
        if (channel < 0)
            f.device->SaveAddSettings();
        else
            f.device->SaveChannelSettings(ChannelRecord(quint8(channel), 3, 1, 5, 1000));
    };
    // The first save makes the store file and leaves a success text behind. Without it, a stale
    // success after the second save could not be noticed.
    save();
    QVERIFY(f.Status().contains("сохранены"));

    const QByteArray garbage("not a settings store");
    const QString other = f.dir.filePath("other");
    // In the link case the garbage goes into a separate file that the link will point to;
    // otherwise it replaces the contents of the store itself. Either way this QFile names the file
    // that must stay unchanged, and it is read again at the end.
    QFile file(store == "a symbolic link" ? other : f.Path());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(garbage);
    file.close();
    if (store == "a symbolic link") {
        // The store from the first save must go first, because QFile::link does not replace an
        // existing file.
        QVERIFY(QFile::remove(f.Path()));
        QVERIFY(QFile::link(other, f.Path()));
    }
    // Drops the lines of the successful save, so that the comparison below sees the failed one
    // alone.
    f.ClearLog();
    QString thrown;
    try {
        save();
    } catch (const EStoreError& e) {
        thrown = e.Message();
    }
    // Also proves that something was thrown: without an exception the text is empty and cannot
    // contain the path.
    QVERIFY2(thrown.contains(f.Path()), qPrintable(thrown));
    QCOMPARE(f.Status(), status);
    QCOMPARE(f.Log(), QStringList{log});
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), garbage);
}

void TestStoredSettings::loadWithoutStoredSettings()
{
    StoreFixture f;
    f.device->LoadChannelSettings(0);
    // An absent store is a normal case: it is announced once through noneStored, without an
    // exception or a log line.
    QCOMPARE(f.noneStored, 1);
    QVERIFY(f.loaded.isEmpty());
    QVERIFY(f.Log().isEmpty());
    // Loading never makes a store.
    QVERIFY(!QFileInfo::exists(f.Path()));
}

void TestStoredSettings::loadAllWithAMissingChannelKey()
{
    StoreFixture f(true);
    // Key 3 is left out on purpose. Loading must skip it without an error and still go on to
    // channel 4.
    f.Store(1, 1, 0, 4, 0);
    f.Store(2, 2, 1, 3, 2);
    f.Store(4, 4, 1, 7, 45);
    f.device->LoadChannelSettings(0);
    QCOMPARE(Describe(f.loaded), (QStringList{"1:1,0,4,0", "2:2,1,3,2", "4:4,1,7,45"}));
    QCOMPARE(f.noneStored, 0);
    QCOMPARE(f.Status(), QString("Прочитаны настройки из реестра"));
}

void TestStoredSettings::loadWithChannelsCountZero()
{
    StoreFixture f;
    // The last argument is ChannelsCount. With 0 no channel is visited, although key 1 exists, and
    // the load still counts as successful.
    f.Store(1, 1, 0, 4, 0, 0);
    f.device->LoadChannelSettings(0);
    QVERIFY(f.loaded.isEmpty());
    QCOMPARE(f.Status(), QString("Прочитаны настройки из реестра"));
}

void TestStoredSettings::loadKeepsTheLowBits()
{
    StoreFixture f;
    // Values too large for their field are cut, not clamped or refused: 300 - 256 = 44, 257 - 256
    // = 1, 263 - 256 = 7 and 65541 - 65536 = 5.
    f.Store(2, 300, 257, 263, 65541, 260);   // ChannelsCount 260 counts as 4
    f.device->LoadChannelSettings(0);
    QCOMPARE(Describe(f.loaded), QStringList{"2:44,1,7,5"});
}

void TestStoredSettings::loadOneChannel()
{
    StoreFixture f;
    f.Store(3, 5, 1, 2, 120);
    f.device->LoadChannelSettings(3);
    QCOMPARE(Describe(f.loaded), QStringList{"3:5,1,2,120"});
    QCOMPARE(f.Status(), QString("Почитаны настройки из реестра для канала 3"));
    f.device->LoadChannelSettings(1);
    // Channel 1 has no key, so the list still holds just channel 3 from the load before.
    QCOMPARE(f.loaded.size(), 1);
    QCOMPARE(f.Status(), QString("Не найден раздел настроек для канала 1"));
}

void TestStoredSettings::loadErrorsReachTheCaller_data()
{
    QTest::addColumn<QString>("damage");   // what is done to channel 2's values
    QTest::addColumn<QString>("error");
    QTest::newRow("a value missing") << "missing Ring" << "Failed to get data for 'Ring'";
    QTest::newRow("a value of the wrong type") << "binary AutoAnswer" << "Invalid data type for 'AutoAnswer'";
}

void TestStoredSettings::loadErrorsReachTheCaller()
{
    QFETCH(QString, damage);
    QFETCH(QString, error);
    StoreFixture f;
    f.Store(1, 1, 0, 4, 0);
    {
        // Channel 2 written by hand, short of one value or with a bad type.
        TStore store(f.Path());
        // The key does not exist yet, hence true to create it. The enclosing block ends this
        // TStore before the fixture and the device use the same file again.
        QVERIFY(store.OpenKey(ChannelKey(2), true));
        if (damage == "binary AutoAnswer")
            store.WriteBinaryData("AutoAnswer", "\x01", 1);
        else
            store.WriteInteger("AutoAnswer", 1);
        store.WriteInteger("SpeakMSG", 0);
        if (damage != "missing Ring")
            store.WriteInteger("Ring", 1);
        store.WriteInteger("WaitType", 0);
    }
    // A sound channel after the damaged one shows that loading stops at the error instead of
    // skipping to the next key.
    f.Store(3, 3, 0, 4, 0);
    try {
        f.device->LoadChannelSettings(0);
        QFAIL("the store's error did not reach the caller");
    } catch (const EStoreError& e) {
        QCOMPARE(e.Message(), error);
    }
    // Channel 1, shown before the error, stays shown; nothing after it.
    QCOMPARE(Describe(f.loaded), QStringList{"1:1,0,4,0"});
    // The success text belongs to a load that ran to its end, so it may appear neither in the
    // status nor in the log.
    QVERIFY(f.Status() != QString("Прочитаны настройки из реестра"));
    QVERIFY(!f.Log().contains("Прочитаны настройки из реестра"));
}

void TestStoredSettings::parameterRecordRoundTrip()
{
    StoreFixture f;
    const QByteArray bytes = RecordBytes();
    f.device->SetAddSettings(AnsSettingsFromBytes(reinterpret_cast<const quint8*>(bytes.constData())));
    f.device->SaveAddSettings();
    QCOMPARE(f.Status(), QString("Дополнительные параметры успешно сохранены"));
    {
        // Looks at the stored bytes directly. A round trip alone would also pass if saving and
        // loading shared the same mistake in the byte layout.
        TStore store(f.Path(), TStoreAccess::ReadOnly);
        QVERIFY(store.OpenKey(MainKey, false));
        QByteArray stored(AnsSettingsSize, '\0');
        QCOMPARE(store.ReadBinaryData("AddSettings", stored.data(), AnsSettingsSize), AnsSettingsSize);
        QCOMPARE(stored.toHex(' '), bytes.toHex(' '));
    }
    // Replaces the record with a default one, so that the comparison below holds only if loading
    // really brought the values back.
    f.device->SetAddSettings(TAnsSettings());
    QVERIFY(f.device->LoadAddSettings());
    QVERIFY(f.state().AddSettings == AnsSettingsFromBytes(reinterpret_cast<const quint8*>(bytes.constData())));
    QCOMPARE(f.Status(), QString("Прочитаны дополнительные параметры."));
    QVERIFY(f.port->writes.isEmpty());   // sending is the caller's
}

void TestStoredSettings::parameterRecordOfTheWrongSize_data()
{
    QTest::addColumn<int>("size");   // -1: no value; -2: an integer
    QTest::addColumn<QString>("error");
    QTest::newRow("none") << -1 << "";
    // A value that is too short ends in a false result and a status text, as a missing one does,
    // while one that is too long raises an error.
    QTest::newRow("24 bytes") << 24 << "";
    QTest::newRow("26 bytes") << 26 << "Invalid data type for 'AddSettings'";
    QTest::newRow("an integer") << -2 << "Invalid data type for 'AddSettings'";
}

void TestStoredSettings::parameterRecordOfTheWrongSize()
{
    QFETCH(int, size);
    QFETCH(QString, error);
    StoreFixture f;
    {
        TStore store(f.Path());
        QVERIFY(store.OpenKey(MainKey, true));
        // Size -1 takes neither branch: the key then exists but has no AddSettings value.
        if (size == -2)
            store.WriteInteger("AddSettings", 25);
        else if (size >= 0)
            store.WriteBinaryData("AddSettings", QByteArray(size, '\x55').constData(), size);
    }
    // A known record is set first, to show that a failed load leaves it whole. This matters most
    // for the 24 bytes of 0x55, which must not end up in part of the record.
    const QByteArray before = RecordBytes();
    f.device->SetAddSettings(AnsSettingsFromBytes(reinterpret_cast<const quint8*>(before.constData())));
    QString thrown;
    bool loaded = false;
    try {
        loaded = f.device->LoadAddSettings();
    } catch (const EStoreError& e) {
        thrown = e.Message();
    }
    // Rows without an error expect an empty text, so this line also checks that nothing was thrown
    // for them.
    QCOMPARE(thrown, error);
    QVERIFY(!loaded);
    QVERIFY(f.state().AddSettings == AnsSettingsFromBytes(reinterpret_cast<const quint8*>(before.constData())));
    if (error.isEmpty())
        QCOMPARE(f.Status(), QString("Ошибка при чтении доп. параметров из реестра"));
}

void TestStoredSettings::damagedStoreIsReportedAndLeftAlone()
{
    StoreFixture f;
    QFile file(f.Path());
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray garbage("this is not a settings store, and it is not ours to overwrite");
    file.write(garbage);
    file.close();
    // The steps run in turn on the same file, so each must leave it as found for the next. The
    // std::function wrappers give the three lambdas one common type, which the braced list needs.
    for (auto step : {std::function<void()>([&] { f.device->SaveChannelSettings(ChannelRecord(1, 1, 1, 1, 1)); }),
                      std::function<void()>([&] { f.device->LoadChannelSettings(0); }),
                      std::function<void()>([&] { f.device->SaveAddSettings(); })}) {
        // Declared inside the loop, so the message of an earlier step cannot stand in for a step
        // that threw nothing.
        QString thrown;
        try {
            step();
        } catch (const EStoreFileError& e) {
            thrown = e.Message();
        }
        QVERIFY2(thrown.contains(f.Path()), qPrintable(thrown));
    }
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), garbage);
}

// The Q_OBJECT class is defined in this .cpp, so its moc output has to be included after it;
// without that the program does not link.
QTEST_MAIN(TestStoredSettings)
#include "tst_stored_settings.moc"
