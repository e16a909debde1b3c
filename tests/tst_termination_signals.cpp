// SIGTERM, SIGINT and SIGHUP turned into a callback on the event loop: each
// signal is delivered there (not inside the handler), calls do not nest, a
// signal ignored beforehand stays ignored, and the former handling comes back.

#include "platform/termination_signals.h"

#include <QtTest>

#include <csignal>
#include <memory>

namespace {

volatile sig_atomic_t gMarkerCalls = 0;

extern "C" void markerHandler(int)
{
    gMarkerCalls = gMarkerCalls + 1;
}

void setDisposition(int signalNumber, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    QCOMPARE(::sigaction(signalNumber, &action, nullptr), 0);
}

void (*disposition(int signalNumber))(int)
{
    struct sigaction action {};
    ::sigaction(signalNumber, nullptr, &action);
    return action.sa_handler;
}

// A handled signal other than the given one.
int otherSignal(int signalNumber)
{
    return signalNumber == SIGTERM ? SIGINT : SIGTERM;
}

void addSignalRows()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

} // namespace

class TestTerminationSignals : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void deliveredOnTheEventLoop_data() { addSignalRows(); }
    void deliveredOnTheEventLoop();
    void callsDoNotNest();
    void ignoredSignalStaysIgnored_data() { addSignalRows(); }
    void ignoredSignalStaysIgnored();
    void formerHandlingComesBack();
    void oneActiveAtATime();
};

void TestTerminationSignals::init()
{
    for (int signalNumber : TTerminationSignals::signalNumbers())
        setDisposition(signalNumber, SIG_DFL);
    gMarkerCalls = 0;
}

void TestTerminationSignals::cleanup()
{
    init();
}

void TestTerminationSignals::deliveredOnTheEventLoop()
{
    QFETCH(int, signalNumber);

    QCOMPARE(TTerminationSignals::signalNumbers(), (QList<int>{SIGTERM, SIGINT, SIGHUP}));
    QList<int> received;
    TTerminationSignals handling([&](int n) { received << n; });
    QVERIFY(handling.isActive());
    QCOMPARE(::raise(signalNumber), 0);
    QCOMPARE(::raise(signalNumber), 0);
    QVERIFY2(received.isEmpty(), "the callback must run on the event loop, not in the signal handler");
    QTRY_COMPARE(received, (QList<int>{signalNumber, signalNumber}));
}

void TestTerminationSignals::callsDoNotNest()
{
    QList<int> received;
    int depth = 0;
    int deepest = 0;
    TTerminationSignals handling([&](int n) {
        ++depth;
        deepest = std::max(deepest, depth);
        received << n;
        if (received.size() == 1) {
            // A second signal while the first is handled, and an event loop
            // turning inside the callback (as a blocking wait does).
            QCOMPARE(::raise(SIGINT), 0);
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
        }
        --depth;
    });
    QCOMPARE(::raise(SIGTERM), 0);
    QTRY_COMPARE(received, (QList<int>{SIGTERM, SIGINT}));
    QCOMPARE(deepest, 1);
}

void TestTerminationSignals::ignoredSignalStaysIgnored()
{
    QFETCH(int, signalNumber);

    setDisposition(signalNumber, SIG_IGN);
    QList<int> received;
    {
        TTerminationSignals handling([&](int n) { received << n; });
        QVERIFY(handling.isActive());
        QVERIFY(disposition(signalNumber) == SIG_IGN);
        QCOMPARE(::raise(signalNumber), 0);
        // Signals arrive in order: once the second one is in, the first
        // would have come before it.
        QCOMPARE(::raise(otherSignal(signalNumber)), 0);
        QTRY_COMPARE(received, QList<int>{otherSignal(signalNumber)});
    }
    QVERIFY(disposition(signalNumber) == SIG_IGN);
}

void TestTerminationSignals::formerHandlingComesBack()
{
    for (int signalNumber : TTerminationSignals::signalNumbers())
        setDisposition(signalNumber, markerHandler);
    {
        TTerminationSignals handling([](int) {});
        QVERIFY(handling.isActive());
        for (int signalNumber : TTerminationSignals::signalNumbers())
            QVERIFY(disposition(signalNumber) != markerHandler);
    }
    for (int signalNumber : TTerminationSignals::signalNumbers()) {
        QVERIFY(disposition(signalNumber) == markerHandler);
        QCOMPARE(::raise(signalNumber), 0);
    }
    QCOMPARE(int(gMarkerCalls), 3);
}

void TestTerminationSignals::oneActiveAtATime()
{
    QList<int> first;
    QList<int> second;
    auto active = std::make_unique<TTerminationSignals>([&](int n) { first << n; });
    TTerminationSignals inactive([&](int n) { second << n; });
    QVERIFY(active->isActive());
    QVERIFY(!inactive.isActive());
    QCOMPARE(::raise(SIGHUP), 0);
    QTRY_COMPARE(first, QList<int>{SIGHUP});
    QVERIFY(second.isEmpty());

    // Once the first is gone, a new one takes over.
    active.reset();
    TTerminationSignals next([&](int n) { second << n; });
    QVERIFY(next.isActive());
    QCOMPARE(::raise(SIGTERM), 0);
    QTRY_COMPARE(second, QList<int>{SIGTERM});
    QCOMPARE(first, QList<int>{SIGHUP});
}

QTEST_GUILESS_MAIN(TestTerminationSignals)
#include "tst_termination_signals.moc"
