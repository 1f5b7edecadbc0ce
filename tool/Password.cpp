/*
 * Reads a secret line from a descriptor or from the terminal with echo off, and turns its UTF-8
 * bytes into the UTF-16 units of a password. The terminal's old settings live in variables of this
 * file, where the signal handler can reach them, so only one prompt may be open at a time.
 */
#include "Password.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "RunSignals.h"
#include "journal/Utf8.h"

namespace velk {

// The length goes on counting when the buffer is full: byte 1025 is not stored, but makes
// overflowed() true.
void SecretLine::append(char byte) {
    if (length_ < CAPACITY) bytes_.push_back(byte);
    ++length_;
}

void SecretLine::dropLast() {
    if (length_ == 0) return;
    --length_;
    // From 1025 to 1024 nothing is popped, since that byte was never stored; from 1024 to 1023 the
    // stored one goes.
    if (length_ < CAPACITY) bytes_.pop_back();
}

void SecretLine::clear() {
    bytes_.clear();
    length_ = 0;
}

std::optional<std::string> Password::assign(const SecretLine& line) {
    units_.clear();
    // Only the start of such a line was kept, so it is refused unconverted, with the smallest
    // length that is too long.
    if (line.overflowed()) return passwordLengthRefusal(MAX_PASSWORD_UNITS + 1);
    if (!appendUtf16(std::string_view(line.data(), line.size()), units_, InvalidUtf8::Reject)) {
        return "The password is not valid UTF-8.";
    }
    if (const char* refusal = passwordLengthRefusal(units_.size())) {
        units_.clear();
        return refusal;
    }
    return std::nullopt;
}

bool Password::operator==(const Password& other) const {
    // Constant time over the units: only the lengths may differ in time.
    return units_.size() == other.units_.size() &&
           CRYPTO_memcmp(units_.data(), other.units_.data(), units_.size() * sizeof(char16_t)) == 0;
}

bool readSecretLine(int fd, SecretLine& line) {
    line.clear();
    bool readAny = false;
    for (;;) {
        char byte = 0;
        const ssize_t got = ::read(fd, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0 || byte == '\n') {
            // A bare line feed counts as an empty line that was read; end of input before any byte
            // gives false.
            readAny = readAny || got == 1;
            break;
        }
        readAny = true;
        line.append(byte);
    }
    // The overflow check comes before the index, which would otherwise lie behind the stored
    // bytes.
    if (line.size() > 0 && !line.overflowed() && line.data()[line.size() - 1] == '\r') {
        line.dropLast();
    }
    return readAny;
}

namespace {

// The terminal's settings while echo is off, so that a signal can put them
// back, and what the signals did before.
int echoOffTerminal = -1;
termios savedSettings{};
TidyOnEndingSignal terminalRestore;

void restoreTerminal() {
    if (echoOffTerminal >= 0) ::tcsetattr(echoOffTerminal, TCSAFLUSH, &savedSettings);
}

extern "C" void restoreAndRaise(int signal) {
    restoreTerminal();
    terminalRestore.endAsBefore(signal);
}

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        done += static_cast<std::size_t>(put);
    }
}

}  // namespace

bool askOnTerminal(const std::string& prompt, SecretLine& line) {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return false;
    termios settings{};
    if (::tcgetattr(tty, &settings) != 0) {
        ::close(tty);
        return false;
    }
    // Settings first, then the descriptor, then the handler: a signal that arrives once the
    // handler is in place finds both ready to restore.
    savedSettings = settings;
    echoOffTerminal = tty;
    terminalRestore.install(restoreAndRaise);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    settings.c_lflag |= ICANON;
    // Nothing is read while the terminal would still show what is typed.
    const bool echoOff = ::tcsetattr(tty, TCSAFLUSH, &settings) == 0;
    if (echoOff) {
        writeAll(tty, prompt);
        readSecretLine(tty, line);  // end of input gives an empty line, rejected as such
        writeAll(tty, "\n");
    }
    // The handler stays installed until echo is back, and the descriptor is forgotten before it is
    // closed, so that no signal acts on a closed one.
    restoreTerminal();
    echoOffTerminal = -1;
    terminalRestore.restore();
    ::close(tty);
    return echoOff;
}

}  // namespace velk
