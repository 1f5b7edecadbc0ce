#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QDBusPendingCallWatcher;

namespace velk {

// Calls `locked` when the desktop locks the screen, so that no plaintext
// stays on screen or in memory behind the lock. It listens for
// ActiveChanged(true) of org.freedesktop.ScreenSaver and org.gnome.ScreenSaver
// on the session bus, and for logind's Lock of this process's session on the
// system bus. Where a bus, a screen saver or logind is missing, it hears
// nothing and says nothing. While a journal operation waits in a prompt,
// the call waits until it is done.
class ScreenLock final : public QObject {
    Q_OBJECT

public:
    explicit ScreenLock(std::function<void()> locked);
    ScreenLock(const ScreenLock&) = delete;
    ScreenLock& operator=(const ScreenLock&) = delete;

    // The logind session whose Lock is heard; empty until logind has named it.
    QString logindSession() const { return logindSession_; }

private slots:
    void screenSaverActiveChanged(bool active);
    void sessionLocked();

private:
    void askLogindForSession();
    void logindAnswered(QDBusPendingCallWatcher* call);
    void lockWhenJournalIdle();

    std::function<void()> locked_;
    QString logindSession_;
    bool waiting_ = false;  // a lock waits for the journal to be idle
};

}  // namespace velk
