#include "ScreenLock.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>

#include <utility>

#include "AppState.h"
#include "OneHandler.h"

namespace velk {
namespace {

constexpr int LOCK_RETRY_MS = 50;
// Screen savers say ActiveChanged on paths of their own (KDE on two): any
// path of these interfaces counts.
constexpr const char* SCREEN_SAVER_INTERFACES[] = {"org.freedesktop.ScreenSaver",
                                                   "org.gnome.ScreenSaver"};
const QString LOGIND_SERVICE = QStringLiteral("org.freedesktop.login1");
const QString LOGIND_PATH = QStringLiteral("/org/freedesktop/login1");
const QString LOGIND_MANAGER = QStringLiteral("org.freedesktop.login1.Manager");
const QString LOGIND_SESSION = QStringLiteral("org.freedesktop.login1.Session");

}  // namespace

ScreenLock::ScreenLock(std::function<void()> locked) : locked_(std::move(locked)) {
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected()) {
        for (const char* interface : SCREEN_SAVER_INTERFACES) {
            session.connect(QString(), QString(), QString::fromLatin1(interface),
                            QStringLiteral("ActiveChanged"), this,
                            SLOT(screenSaverActiveChanged(bool)));
        }
    }
    askLogindForSession();
}

// Asked without waiting: a system bus whose logind does not answer must not
// hold up the start.
void ScreenLock::askLogindForSession() {
    QDBusConnection system = QDBusConnection::systemBus();
    if (!system.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(LOGIND_SERVICE, LOGIND_PATH, LOGIND_MANAGER,
                                                       QStringLiteral("GetSessionByPID"));
    call << static_cast<quint32>(QCoreApplication::applicationPid());
    auto* watcher = new QDBusPendingCallWatcher(system.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* answer) { guarded([&] { logindAnswered(answer); }); });
}

void ScreenLock::logindAnswered(QDBusPendingCallWatcher* answer) {
    answer->deleteLater();
    const QDBusPendingReply<QDBusObjectPath> reply = *answer;
    // No logind, or this process belongs to none of its sessions.
    if (reply.isError()) return;
    logindSession_ = reply.value().path();
    QDBusConnection::systemBus().connect(LOGIND_SERVICE, logindSession_, LOGIND_SESSION,
                                         QStringLiteral("Lock"), this, SLOT(sessionLocked()));
}

void ScreenLock::screenSaverActiveChanged(bool active) {
    if (active) guarded([this] { lockWhenJournalIdle(); });
}

void ScreenLock::sessionLocked() {
    guarded([this] { lockWhenJournalIdle(); });
}

void ScreenLock::lockWhenJournalIdle() {
    if (journalUseDepth > 0) {
        // A prompt of a journal operation waits for its answer: come back.
        if (waiting_) return;
        waiting_ = true;
        QTimer::singleShot(LOCK_RETRY_MS, this, [this] {
            guarded([this] {
                waiting_ = false;
                lockWhenJournalIdle();
            });
        });
        return;
    }
    locked_();
}

}  // namespace velk
