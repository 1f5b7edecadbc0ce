// The screen's lock heard over D-Bus. Runs on a private session bus
// (dbus-run-session) and starts a second private bus that stands in for the
// system bus, where a stand-in for logind answers. The signals come from
// connections of their own, as they would from the desktop.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QtTest>

#include "ScreenLock.h"
#include "testing/AppFixture.h"

using namespace velk;
using namespace velk::testing;

namespace {

const QString SESSION_PATH = QStringLiteral("/org/freedesktop/login1/session/_7");

// The part of logind that velk asks: which session this process is in.
class FakeLogind final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    quint32 sessionPid = 0;

public slots:
    Q_SCRIPTABLE QDBusObjectPath GetSessionByPID(quint32 pid) {
        if (pid != sessionPid) {
            sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSessionForPID"),
                           QStringLiteral("no session"));
            return {};
        }
        return QDBusObjectPath(SESSION_PATH);
    }
};

// A bus daemon of this test's own, stopped with it.
class PrivateBus {
public:
    PrivateBus() {
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address")});
        if (daemon_.waitForStarted() && daemon_.waitForReadyRead(10000))
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        daemon_.terminate();
        daemon_.waitForFinished();
    }
    const QString& address() const { return address_; }

private:
    QProcess daemon_;
    QString address_;
};

// A signal from a connection other than the one that listens.
void emitSignal(const QDBusConnection& from, const QString& path, const QString& interface,
                const QString& name, const QVariantList& arguments = {}) {
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
    signal.setArguments(arguments);
    from.send(signal);
}

// Messages of one connection are handled in order: once this round trip is
// answered, the match rules the listener asked for are in place.
void settle(const QDBusConnection& listener) {
    (void)listener.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
}

// Hears one marker signal on the listener's connection. Signals of one
// sender arrive in order: once the marker is seen, so are those before it.
class Marker final : public QObject {
    Q_OBJECT

public:
    explicit Marker(QDBusConnection listener) {
        listener.connect(QString(), "/velk/test", "org.example.VelkTest", "Marker", this, SLOT(mark()));
    }
    void send(const QDBusConnection& from) { emitSignal(from, "/velk/test", "org.example.VelkTest", "Marker"); }
    bool seen = false;

public slots:
    void mark() { seen = true; }
};

QString harness() { return QStringLiteral(VELK_PROGRAM_HARNESS); }

}  // namespace

class ScreenLockTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup() { journalUseDepth = 0; }
    void screenSaversLock_data();
    void screenSaversLock();
    void logindsLockOfThisSession();
    void waitsForAJournalPrompt();
    void lockedVelkSavesAndEndsWithZero();
    void withoutABusVelkRunsAsBefore();

private:
    std::unique_ptr<PrivateBus> systemBus_;
    FakeLogind logind_;
};

void ScreenLockTest::initTestCase() {
    systemBus_ = std::make_unique<PrivateBus>();
    QVERIFY(!systemBus_->address().isEmpty());
    // Read by the bus library once, when the first bus is used.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus_->address().toUtf8());
    if (!QDBusConnection::sessionBus().isConnected()) QSKIP("no session bus: run under dbus-run-session");
    QDBusConnection fake = QDBusConnection::connectToBus(systemBus_->address(), "fake-logind");
    QVERIFY(fake.isConnected());
    logind_.sessionPid = static_cast<quint32>(QCoreApplication::applicationPid());
    QVERIFY(fake.registerObject(QStringLiteral("/org/freedesktop/login1"), &logind_,
                                QDBusConnection::ExportScriptableSlots));
    QVERIFY(fake.registerService(QStringLiteral("org.freedesktop.login1")));
}

void ScreenLockTest::screenSaversLock_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("interface");
    QTest::addColumn<bool>("active");
    QTest::addColumn<int>("locks");
    QTest::newRow("freedesktop") << "/org/freedesktop/ScreenSaver" << "org.freedesktop.ScreenSaver" << true << 1;
    QTest::newRow("freedesktop, KDE's other path") << "/ScreenSaver" << "org.freedesktop.ScreenSaver" << true << 1;
    QTest::newRow("GNOME") << "/org/gnome/ScreenSaver" << "org.gnome.ScreenSaver" << true << 1;
    QTest::newRow("unlocked again") << "/org/freedesktop/ScreenSaver" << "org.freedesktop.ScreenSaver" << false << 0;
    QTest::newRow("GNOME, unlocked") << "/org/gnome/ScreenSaver" << "org.gnome.ScreenSaver" << false << 0;
    QTest::newRow("another interface") << "/org/freedesktop/ScreenSaver" << "org.example.ScreenSaver" << true << 0;
}

void ScreenLockTest::screenSaversLock() {
    QFETCH(QString, path);
    QFETCH(QString, interface);
    QFETCH(bool, active);
    QFETCH(int, locks);
    int locked = 0;
    ScreenLock lock([&] { ++locked; });
    Marker marker(QDBusConnection::sessionBus());
    settle(QDBusConnection::sessionBus());
    QDBusConnection desktop = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "desktop");
    emitSignal(desktop, path, interface, "ActiveChanged", {active});
    marker.send(desktop);
    QTRY_VERIFY(marker.seen);
    QCOMPARE(locked, locks);
}

// A retry prompt inside a write runs a loop of its own: the lock waits until
// the write is done, then comes.
void ScreenLockTest::waitsForAJournalPrompt() {
    int locked = 0;
    ScreenLock lock([&] { ++locked; });
    Marker marker(QDBusConnection::sessionBus());
    settle(QDBusConnection::sessionBus());
    QDBusConnection desktop = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "desktop");
    journalUseDepth = 1;
    emitSignal(desktop, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
               {true});
    marker.send(desktop);
    QTRY_VERIFY(marker.seen);
    QCOMPARE(locked, 0);
    journalUseDepth = 0;
    QTRY_COMPARE(locked, 1);
}

// logind names this process's session; only that session's Lock counts.
void ScreenLockTest::logindsLockOfThisSession() {
    int locked = 0;
    ScreenLock lock([&] { ++locked; });
    QTRY_COMPARE(lock.logindSession(), SESSION_PATH);
    Marker marker(QDBusConnection::systemBus());
    settle(QDBusConnection::systemBus());
    const QDBusConnection logind = QDBusConnection::connectToBus(systemBus_->address(), "fake-logind");
    emitSignal(logind, "/org/freedesktop/login1/session/_9", "org.freedesktop.login1.Session", "Lock");
    marker.send(logind);
    QTRY_VERIFY(marker.seen);
    QCOMPARE(locked, 0);
    emitSignal(logind, SESSION_PATH, "org.freedesktop.login1.Session", "Lock");
    QTRY_COMPARE(locked, 1);
}

// The whole program: the lock saves today's text and ends the run with 0.
void ScreenLockTest::lockedVelkSavesAndEndsWithZero() {
    TempDir dir;
    const std::string path = dir.file("j.db");
    QProcess process;
    process.start(harness(), {"secret", QString::fromStdString(path), "type:before the lock", "ready"});
    QVERIFY(process.waitForStarted());
    QByteArray output;
    while (!output.contains("ready\n") && process.waitForReadyRead(20000)) output += process.readAllStandardOutput();
    QVERIFY(output.contains("ready\n"));
    // Said until heard: velk's match rule may reach the bus after "ready".
    QDBusConnection desktop = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "desktop");
    for (int tries = 0; tries < 100 && !process.waitForFinished(300); ++tries)
        emitSignal(desktop, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", {true});
    QCOMPARE(process.state(), QProcess::NotRunning);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(storedText(path, currentJournalDay()), std::string("before the lock"));
}

// No bus at all: velk runs and quits as always, and says nothing about it.
void ScreenLockTest::withoutABusVelkRunsAsBefore() {
    TempDir dir;
    const std::string path = dir.file("j.db");
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QString::fromStdString(dir.file("none")));
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QString::fromStdString(dir.file("none")));
    process.setProcessEnvironment(environment);
    process.start(harness(), {"secret", QString::fromStdString(path), "type:no bus", "key:Esc"});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray errors = process.readAllStandardError();
    QVERIFY2(!errors.contains("Bus") && !errors.contains("bus"), errors.constData());
    QCOMPARE(storedText(path, currentJournalDay()), std::string("no bus"));
}

QTEST_MAIN(ScreenLockTest)
#include "ScreenLock_test.moc"
