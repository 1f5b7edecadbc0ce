#pragma once

// Test support for the main window and what runs beside it: a journal in a
// scratch folder set up as start-up leaves the process-wide state, and the
// window made by its creation handler, all torn down again afterwards.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <Qsci/qsciscintillabase.h>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QTimer>

#include <memory>
#include <string>
#include <utility>

#include "JournalTestSupport.h"
#include "TestDays.h"
#include "app/AppState.h"
#include "app/MainWindow.h"
#include "app/PaneRouting.h"
#include "crypto/PasswordCipher.h"
#include "editor/EditorPane.h"
#include "journal/Journal.h"

namespace velk::testing {

inline constexpr const char16_t* PASSWORD = u"secret";

// Counts the events of one type that reach an object past the filters
// installed after it.
class EventCounter final : public QObject {
public:
    EventCounter(QObject* target, QEvent::Type type) : type_(type) { target->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == type_) ++count;
        return false;
    }

private:
    QEvent::Type type_;
};

// The day's text as a fresh opening of the file sees it, without its zero;
// "<none>" when the day has no record.
inline std::string storedText(const std::string& path, DayKey day) {
    PasswordCipher reader(PASSWORD);
    Journal again(path, reader, {}, OpenMode::ReadOnly);
    again.seekDay(day);
    const std::uint32_t length = again.recordLength(DAY_TEXT_TYPE, 0);
    if (length == 0) return "<none>";
    std::string bytes(length, '\0');
    again.readRecord(DAY_TEXT_TYPE, 0, reinterpret_cast<std::uint8_t*>(bytes.data()));
    if (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    return bytes;
}

// While it lives, every write that would make a file longer than the
// journal is now fails, part-way, as on a full disk (EFBIG): every save
// needs room behind the last record, or a new file.
class FullDisk {
public:
    explicit FullDisk(Journal& journal) : savedHandler_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit full = saved_;
        full.rlim_cur = static_cast<rlim_t>(journal.fileState().size);
        ::setrlimit(RLIMIT_FSIZE, &full);
    }
    ~FullDisk() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, savedHandler_);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    rlimit saved_{};
    void (*savedHandler_)(int);
};

// The smallest rectangle holding every pixel of the labels' blue inside
// `area`, edges blended towards black included. Everything else drawn is grey.
inline QRect labelBounds(const QImage& image, const QRect& area) {
    QRect bounds;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.blue() - pixel.red() > 24) bounds |= QRect(x, y, 1, 1);
        }
    return bounds;
}

// Sends one key press to a widget, with the text a keyboard gives it.
inline void press(QWidget* target, int key, const QString& text = {},
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(target, &event);
}

inline void typeInto(QWidget* target, const QString& text) {
    for (const char32_t codePoint : text.toUcs4())
        press(target, Qt::Key_unknown, QString::fromUcs4(&codePoint, 1));
}

// Runs `action` inside the application's event loop, as start-up runs it,
// and returns its exit code: what a quit request ends it with, or -1 when
// nothing ended it in time.
template <typename Action>
int exitCodeOfLoopAround(Action action, int deadlineMs = 5000) {
    QObject context;
    QTimer::singleShot(0, &context, action);
    QTimer::singleShot(deadlineMs, &context, [] { QCoreApplication::exit(-1); });
    return QCoreApplication::exec();
}

// Deletes what start-up made, in shutdown's order, and clears the state.
inline void deleteProgramState() {
    delete pane;
    pane = nullptr;
    delete mainWindow;
    mainWindow = nullptr;
    delete journal;
    journal = nullptr;
}

class AppFixture {
public:
    // Today has `todayText` ("" for no record); EARLIER and LATER have texts
    // when asked for. The pane shows today, editable, as after start-up. A
    // failed write gives up at once unless a retry prompt is given (a box
    // would wait for an answer that no test gives).
    explicit AppFixture(const std::string& todayText = "", bool withEarlier = true,
                        bool withLater = false, RetryPrompt askRetry = {}) {
        {
            Journal written(path(), cipher);
            if (withEarlier) writeText(written, EARLIER, "earlier");
            if (withLater) writeText(written, LATER, "later");
            if (!todayText.empty()) writeText(written, TODAY, todayText);
        }
        // Opened anew, as velk opens a journal that other runs wrote.
        journal = new Journal(path(), cipher, std::move(askRetry));
        todayKey = shownDayKey = TODAY;
        journal->seekDay(todayKey);
        mainWindow = new MainWindow();
        createLabelFont();
        keysAtPane = std::make_unique<EventCounter>(editor(), QEvent::KeyPress);
        movesAtPane = std::make_unique<EventCounter>(editor()->viewport(), QEvent::MouseMove);
        routing = std::make_unique<PaneRouting>(*pane, *mainWindow);
        pane->load(false);
    }

    ~AppFixture() {
        routing.reset();
        keysAtPane.reset();
        movesAtPane.reset();
        deleteProgramState();
        QCoreApplication::removePostedEvents(nullptr);
    }

    std::string path() const { return dir.file("journal.db"); }
    QsciScintillaBase* editor() const { return pane->window(); }
    QByteArray text() const {
        const long length = editor()->SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
        QByteArray bytes(length + 1, '\0');
        editor()->SendScintilla(QsciScintillaBase::SCI_GETTEXT, length + 1, bytes.data());
        bytes.chop(1);
        return bytes;
    }
    bool readOnly() const { return editor()->SendScintilla(QsciScintillaBase::SCI_GETREADONLY) != 0; }

    TempDir dir;
    PasswordCipher cipher{PASSWORD};
    std::unique_ptr<EventCounter> keysAtPane;
    std::unique_ptr<EventCounter> movesAtPane;
    std::unique_ptr<PaneRouting> routing;
};

}  // namespace velk::testing
