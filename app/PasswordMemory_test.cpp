// Looks for the password in this process's own memory after the dialog has
// handed it over and the buffer has been wiped. The password is made up at
// random and held here only masked (each unit XOR a constant); it is typed
// one unit per key event, and the scan compares memory against the masked
// form, so that no clear copy of it exists outside the code under test.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <array>
#include <cstring>
#include <memory>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <QClipboard>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <openssl/crypto.h>

#include "app/MaskedLineEdit.h"
#include "app/PasswordDialog.h"
#include "crypto/HardenedKey.h"
#include "crypto/SecureBuffer.h"
#include "journal/JournalKey.h"
#include "journal/Utf8.h"
#include "testing/ModalAnswerer.h"

namespace velk {

using testing::ModalAnswerer;
using testing::sendKey;

namespace {

constexpr char16_t UNIT_MASK = 0xA55A;
constexpr std::uint8_t BYTE_MASK = 0xA5;
constexpr int PASSWORD_LENGTH = 24;

// Letters of three scripts, so the UTF-8 form differs from the UTF-16 one.
constexpr char16_t ALPHABET[] = u"abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789"
                                u"äöüßøåéñжлфщλψω";

struct MaskedPassword {
    std::vector<char16_t> units;  // each XOR UNIT_MASK

    static MaskedPassword random() {
        std::random_device seed;
        std::uniform_int_distribution<std::size_t> pick(0, std::size(ALPHABET) - 2);
        MaskedPassword password;
        for (int i = 0; i < PASSWORD_LENGTH; ++i) {
            password.units.push_back(ALPHABET[pick(seed)] ^ UNIT_MASK);
        }
        return password;
    }

    // UTF-16LE and UTF-8 forms, each byte XOR BYTE_MASK.
    std::vector<std::uint8_t> utf16Pattern() const {
        std::vector<std::uint8_t> bytes;
        for (const char16_t masked : units) {
            const char16_t unit = masked ^ UNIT_MASK;
            bytes.push_back((unit & 0xFF) ^ BYTE_MASK);
            bytes.push_back((unit >> 8) ^ BYTE_MASK);
        }
        return bytes;
    }
    std::vector<std::uint8_t> utf8Pattern() const {
        std::vector<std::uint8_t> bytes;
        for (const char16_t masked : units) {
            const char16_t unit = masked ^ UNIT_MASK;  // never a surrogate here
            if (unit < 0x80) {
                bytes.push_back(unit ^ BYTE_MASK);
            } else if (unit < 0x800) {
                bytes.push_back((0xC0 | (unit >> 6)) ^ BYTE_MASK);
                bytes.push_back((0x80 | (unit & 0x3F)) ^ BYTE_MASK);
            } else {
                bytes.push_back((0xE0 | (unit >> 12)) ^ BYTE_MASK);
                bytes.push_back((0x80 | ((unit >> 6) & 0x3F)) ^ BYTE_MASK);
                bytes.push_back((0x80 | (unit & 0x3F)) ^ BYTE_MASK);
            }
        }
        return bytes;
    }

    bool isIn(const char16_t* text) const {
        for (std::size_t i = 0; i < units.size(); ++i) {
            if ((text[i] ^ UNIT_MASK) != units[i]) return false;
        }
        return text[units.size()] == u'\0';
    }

    void typeInto(QWidget* target) const {
        for (const char16_t masked : units) {
            const QChar unit(char16_t(masked ^ UNIT_MASK));
            sendKey(target, unit.toUpper().unicode(), QString(unit));
        }
    }
};

bool matchesAt(const std::uint8_t* at, const std::vector<std::uint8_t>& pattern) {
    for (std::size_t k = 0; k < pattern.size(); ++k) {
        if ((at[k] ^ BYTE_MASK) != pattern[k]) return false;
    }
    return true;
}

bool containsPattern(const std::uint8_t* data, std::size_t size,
                     const std::vector<std::uint8_t>& pattern) {
    if (size < pattern.size()) return false;
    const auto first = static_cast<std::uint8_t>(pattern[0] ^ BYTE_MASK);
    const std::uint8_t* end = data + size - pattern.size() + 1;
    for (const std::uint8_t* at = data; at < end; ++at) {
        at = static_cast<const std::uint8_t*>(std::memchr(at, first, end - at));
        if (at == nullptr) return false;
        if (matchesAt(at, pattern)) return true;
    }
    return false;
}

struct ScanResult {
    bool utf16 = false;
    bool utf8 = false;
    std::array<bool, 4> others{};  // the patterns asked for besides the password's
    std::size_t bytesScanned = 0;
};

// Every readable mapping of this process, read through /proc/self/mem in
// overlapping chunks (so a copy across a chunk boundary is still seen).
// Mappings that follow each other without a gap are read as one range: a
// static buffer may begin in the program's data and end in the zero-filled
// part that the loader maps behind it.
// What to look for, built before what is to be looked at happens: the
// scan's own small blocks would otherwise take the places of blocks given
// back, and write over what they held.
struct Patterns {
    std::vector<std::uint8_t> utf16;
    std::vector<std::uint8_t> utf8;
    std::vector<std::vector<std::uint8_t>> others;
};

ScanResult scanOwnMemory(const Patterns& patterns);

ScanResult scanOwnMemory(const MaskedPassword& password, const std::vector<std::vector<std::uint8_t>>& others = {}) {
    return scanOwnMemory(Patterns{password.utf16Pattern(), password.utf8Pattern(), others});
}

ScanResult scanOwnMemory(const Patterns& patterns) {
    // No small block is taken from the heap on the way (the maps are read
    // into static room): none of the blocks looked for is written over.
    static char maps[1 << 20];
    static std::pair<unsigned long, unsigned long> ranges[1 << 14];
    ScanResult result;
    if (patterns.others.size() > result.others.size()) qFatal("too many patterns");
    const int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    const int mapsFile = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (mem < 0 || mapsFile < 0) qFatal("the memory became unreadable");
    std::size_t mapsLength = 0;
    for (ssize_t got; (got = read(mapsFile, maps + mapsLength, sizeof maps - 1 - mapsLength)) > 0;) {
        mapsLength += static_cast<std::size_t>(got);
    }
    close(mapsFile);
    maps[mapsLength] = '\0';
    std::size_t rangeCount = 0;
    for (char* line = maps; *line != '\0';) {
        char* next = std::strchr(line, '\n');
        if (next != nullptr) *next = '\0';
        unsigned long start = 0;
        unsigned long end = 0;
        char permissions[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s", &start, &end, permissions) == 3 && permissions[0] == 'r' &&
            std::strstr(line, "[vvar]") == nullptr) {
            if (rangeCount > 0 && ranges[rangeCount - 1].second == start) {
                ranges[rangeCount - 1].second = end;
            } else if (rangeCount < std::size(ranges)) {
                ranges[rangeCount++] = {start, end};
            }
        }
        if (next == nullptr) break;
        line = next + 1;
    }

    const std::vector<std::uint8_t>& utf16 = patterns.utf16;
    const std::vector<std::uint8_t>& utf8 = patterns.utf8;
    const std::vector<std::vector<std::uint8_t>>& others = patterns.others;
    constexpr std::size_t CHUNK = 1 << 20;
    std::size_t overlap = std::max(utf16.size(), utf8.size());
    for (const auto& other : others) overlap = std::max(overlap, other.size());
    std::vector<std::uint8_t> chunk(CHUNK + overlap);  // large enough to be mapped, not taken from the heap
    for (std::size_t r = 0; r < rangeCount; ++r) {
        const auto [start, end] = ranges[r];
        for (unsigned long at = start; at < end; at += CHUNK) {
            const std::size_t wanted = std::min<unsigned long>(CHUNK + overlap, end - at);
            const ssize_t got = pread(mem, chunk.data(), wanted, static_cast<off_t>(at));
            if (got <= 0) break;  // e.g. [vsyscall]; nothing to find there
            result.bytesScanned += std::min<std::size_t>(got, CHUNK);
            result.utf16 = result.utf16 || containsPattern(chunk.data(), got, utf16);
            result.utf8 = result.utf8 || containsPattern(chunk.data(), got, utf8);
            for (std::size_t i = 0; i < others.size(); ++i) {
                if (!result.others[i]) result.others[i] = containsPattern(chunk.data(), got, others[i]);
            }
        }
    }
    OPENSSL_cleanse(chunk.data(), chunk.size());
    close(mem);
    return result;
}

// Empty when /proc/self/mem gives this process's bytes back.
QString whyMemoryIsUnreadable() {
    const int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0) return QString::fromLocal8Bit(std::strerror(errno));
    const std::uint64_t known = 0x0123456789ABCDEF;
    std::uint64_t read = 0;
    const bool same = pread(mem, &read, sizeof read, reinterpret_cast<off_t>(&known)) ==
                          static_cast<ssize_t>(sizeof read) && read == known;
    const int error = errno;
    close(mem);
    return same ? QString() : QString::fromLocal8Bit(std::strerror(error));
}

// How the password reaches the dialog's focused line, Enter included.
using Typist = std::function<void(const MaskedPassword& password, QWidget& target)>;

void typeAsKeyEvents(const MaskedPassword& password, QWidget& target) {
    password.typeInto(&target);
    sendKey(&target, Qt::Key_Return, QStringLiteral("\r"));
}

// Types through the X server as a keyboard would, so that the window
// system's own key handling is in the path. xdotool reads the text from a
// file that is written here one character at a time.
void typeThroughXServer(const MaskedPassword& password, QWidget&) {
    char path[] = "/tmp/velk-typed-XXXXXX";
    const int file = mkstemp(path);
    if (file < 0) return;
    for (const char16_t masked : password.units) {
        const std::vector<std::uint8_t> pattern = MaskedPassword{{masked}}.utf8Pattern();
        char bytes[3] = {};
        for (std::size_t k = 0; k < pattern.size(); ++k) bytes[k] = char(pattern[k] ^ BYTE_MASK);
        const bool written = write(file, bytes, pattern.size()) == ssize_t(pattern.size());
        OPENSSL_cleanse(bytes, sizeof bytes);
        if (!written) break;
    }
    close(file);
    const auto runXdotool = [](const QStringList& arguments) {
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), arguments);
        // Keep the event loop turning: the keys are handled as they arrive.
        (void)QTest::qWaitFor([&xdotool] { return xdotool.state() == QProcess::NotRunning; }, 20000);
    };
    runXdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("120"),
                QStringLiteral("--file"), QString::fromLatin1(path)});
    unlink(path);
    runXdotool({QStringLiteral("key"), QStringLiteral("Return")});
}

// askPassword() with the password typed by `typist` and confirmed.
bool enterPassword(const MaskedPassword& password, const Typist& typist = typeAsKeyEvents) {
    ModalAnswerer watchdog(ModalAnswerer::click(QMessageBox::Ok), 30000);
    QTimer::singleShot(0, [&password, &typist] {
        auto* dialog = qobject_cast<PasswordDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        auto* line = dialog->findChild<MaskedLineEdit*>();
        dialog->activateWindow();
        (void)QTest::qWaitFor([line] { return QApplication::focusWidget() == line; });
        QWidget* focus = QApplication::focusWidget();
        typist(password, focus != nullptr ? *focus : *line);
    });
    const bool accepted = askPassword();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return accepted && !watchdog.expired();
}

// The clipboard as another program offers it: each request is a transfer
// that brings the UTF-8 bytes in a buffer of their own, as X11's and
// Wayland's clipboards do.
class TransferredText final : public QMimeData {
public:
    explicit TransferredText(const MaskedPassword& password) : password_(password) {}
    QStringList formats() const override { return {QStringLiteral("text/plain;charset=utf-8")}; }
    bool hasFormat(const QString& format) const override { return formats().contains(format); }

protected:
    QVariant retrieveData(const QString& format, QMetaType) const override {
        if (!hasFormat(format)) return {};
        const std::vector<std::uint8_t> pattern = password_.utf8Pattern();
        QByteArray bytes(static_cast<qsizetype>(pattern.size()), '\0');
        for (std::size_t k = 0; k < pattern.size(); ++k) bytes[qsizetype(k)] = char(pattern[k] ^ BYTE_MASK);
        return bytes;
    }

private:
    MaskedPassword password_;
};

// Pastes with Ctrl+V and looks for the UTF-8 form at once, before later
// allocations take the place of a buffer dropped unwiped: the line holds the
// password in UTF-16 only, and the transfer's buffer must be wiped.
void pasteFromClipboard(const MaskedPassword& password, QWidget& target, bool& utf8Left) {
    QGuiApplication::clipboard()->setMimeData(new TransferredText(password));
    sendKey(&target, Qt::Key_V, QString(), Qt::ControlModifier);
    utf8Left = scanOwnMemory(password).utf8;
    sendKey(&target, Qt::Key_Return, QStringLiteral("\r"));
}

// The scan after a confirmed entry and wipePassword().
void expectNoCopyAfterWipe(const MaskedPassword& password) {
    QVERIFY2(password.isIn(passwordBuffer()), "the dialog did not store the typed password");
    wipePassword();
    const ScanResult scan = scanOwnMemory(password);
    qInfo("scanned %zu MiB", scan.bytesScanned >> 20);
    QVERIFY2(!scan.utf16, "a UTF-16 copy of the password survived");
    QVERIFY2(!scan.utf8, "a UTF-8 copy of the password survived");
}

// The hardened key made from the buffer as start-up makes it, at a small
// cost: its UTF-8 copy for Argon2id, the library's hashing of it and its
// work memory leave nothing of the password once the buffer is wiped, and
// nothing of the key once the cipher is gone. The key is known here only
// masked, from the same derivation.
void expectNoCopyOfAHardenedKey(const MaskedPassword& password) {
    HardenedKeyRule rule{1024, 2, 2, {}};
    for (std::size_t i = 0; i < rule.salt.size(); ++i) rule.salt[i] = static_cast<std::uint8_t>(i * 11);
    std::vector<std::uint8_t> maskedKey(16);
    // The key's bytes, derived into a buffer that is masked at once.
    {
        SecureString utf8;
        appendUtf8(std::u16string_view(passwordBuffer()), utf8);
        deriveHardenedKey(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size(), rule, maskedKey.data());
        for (std::uint8_t& byte : maskedKey) byte ^= BYTE_MASK;
    }
    // A block given back unwiped keeps all but its first bytes, which the
    // allocator writes over: the UTF-8 form's tail is looked for too.
    Patterns patterns{password.utf16Pattern(), password.utf8Pattern(), {maskedKey}};
    patterns.others.emplace_back(patterns.utf8.begin() + 16, patterns.utf8.end());
    std::unique_ptr<PasswordCipher> cipher = cipherFor(passwordBuffer(), rule);
    wipePassword();
    ScanResult scan = scanOwnMemory(patterns);
    QVERIFY2(!scan.utf16, "a UTF-16 copy of the password survived the hardened key");
    QVERIFY2(!scan.utf8 && !scan.others[1], "a UTF-8 copy of the password survived the hardened key");
    QVERIFY2(scan.others[0], "the live cipher's key is not found: the scan cannot see it");
    cipher.reset();
    scan = scanOwnMemory(patterns);
    QVERIFY2(!scan.others[0], "a copy of the hardened key survived its cipher");
}

}  // namespace

class PasswordMemoryTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        const QString why = whyMemoryIsUnreadable();
        if (!why.isEmpty()) {
            QSKIP(qPrintable("cannot read this process's memory through /proc/self/mem (" + why +
                             "); run as root"));
        }
    }

    // The scan itself: copies planted on the heap are found in both forms,
    // and are gone once wiped.
    void scannerFindsPlantedCopies() {
        const MaskedPassword password = MaskedPassword::random();
        std::vector<std::uint8_t> planted;
        for (const std::vector<std::uint8_t>& pattern :
             {password.utf16Pattern(), password.utf8Pattern()}) {
            planted.push_back(0);
            for (const std::uint8_t masked : pattern) planted.push_back(masked ^ BYTE_MASK);
        }
        const ScanResult before = scanOwnMemory(password);
        QVERIFY(before.utf16);
        QVERIFY(before.utf8);
        OPENSSL_cleanse(planted.data(), planted.size());
        const ScanResult after = scanOwnMemory(password);
        QVERIFY(!after.utf16);
        QVERIFY(!after.utf8);
    }

    void wipedPasswordLeavesNoCopy() {
        const MaskedPassword password = MaskedPassword::random();
        QVERIFY(enterPassword(password));
        expectNoCopyAfterWipe(password);
    }

    // Pasted, the password's transfer buffer is wiped with the line's copy.
    void pastedPasswordLeavesNoCopy() {
        const MaskedPassword password = MaskedPassword::random();
        bool utf8Left = true;
        QVERIFY(enterPassword(password, [&utf8Left](const MaskedPassword& pasted, QWidget& target) {
            pasteFromClipboard(pasted, target, utf8Left);
        }));
        QVERIFY2(!utf8Left, "the pasted bytes survived the paste");
        QGuiApplication::clipboard()->clear();
        expectNoCopyAfterWipe(password);
    }

    void typedThroughXServerLeavesNoCopy() {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
            QSKIP("needs an X server (QT_QPA_PLATFORM=xcb)");
        }
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
            QSKIP("needs xdotool");
        }
        const MaskedPassword password = MaskedPassword::random();
        QVERIFY(enterPassword(password, typeThroughXServer));
        expectNoCopyAfterWipe(password);
    }

    void hardenedKeyLeavesNoCopy() {
        const MaskedPassword password = MaskedPassword::random();
        QVERIFY(enterPassword(password));
        QVERIFY2(password.isIn(passwordBuffer()), "the dialog did not store the typed password");
        expectNoCopyOfAHardenedKey(password);
    }

    // Without wipePassword the buffer still holds it, and the scan sees it.
    void unwipedBufferIsFound() {
        const MaskedPassword password = MaskedPassword::random();
        QVERIFY(enterPassword(password));
        const ScanResult scan = scanOwnMemory(password);
        wipePassword();
        QVERIFY(scan.utf16);
    }

    // With the line's own wipe switched off, its array outlives the dialog
    // in freed memory: so the line's wipe is what removes that copy.
    void unwipedLineIsFound() {
        MaskedLineEdit::wipingEnabled = false;
        const MaskedPassword password = MaskedPassword::random();
        const bool entered = enterPassword(password);
        MaskedLineEdit::wipingEnabled = true;
        QVERIFY(entered);
        wipePassword();
        QVERIFY(scanOwnMemory(password).utf16);
    }
};

}  // namespace velk

QTEST_MAIN(velk::PasswordMemoryTest)
#include "PasswordMemory_test.moc"
