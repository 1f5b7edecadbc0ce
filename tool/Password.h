#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "crypto/SecureBuffer.h"
#include "journal/PasswordLimits.h"

namespace velk {

// One line of secret input as typed (UTF-8), in a buffer that is wiped when it goes.
class SecretLine {
public:
    static constexpr std::size_t CAPACITY = 1024;
    static_assert(CAPACITY >= 3 * MAX_PASSWORD_UNITS, "a unit takes at most three bytes");

    SecretLine() { bytes_.reserve(CAPACITY); }
    SecretLine(const SecretLine&) = delete;
    SecretLine& operator=(const SecretLine&) = delete;

    // Takes one byte; bytes past the capacity are counted but not kept.
    void append(char byte);
    void clear();
    void dropLast();
    const char* data() const { return bytes_.data(); }
    std::size_t size() const { return length_; }
    bool overflowed() const { return length_ > CAPACITY; }

private:
    SecureString bytes_;  // the first min(length, CAPACITY) bytes
    std::size_t length_ = 0;
};

// A password as PasswordCipher takes it: 1 to 255 UTF-16 units and a zero
// unit behind them, in a buffer that is wiped when it goes.
class Password {
public:
    Password() { units_.reserve(MAX_PASSWORD_UNITS + 1); }
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;

    // Converts the typed line; on a rejected entry the message for the user
    // (the desktop dialog's texts where it has them) and the password stays empty.
    std::optional<std::string> assign(const SecretLine& line);
    const char16_t* units() const { return units_.c_str(); }
    std::size_t size() const { return units_.size(); }
    bool operator==(const Password& other) const;

private:
    SecureU16String units_;
};

// Reads one line (up to a line feed or the end of input; the line feed and
// a carriage return before it are not part of it) byte by byte, so that
// several secrets can follow each other on one descriptor. False when the
// descriptor cannot be read or holds nothing at all.
bool readSecretLine(int fd, SecretLine& line);

// Shows the prompt on the terminal and reads a line without echo. False when
// there is no terminal. Replaceable, so that tests never need one.
using TerminalPrompt = std::function<bool(const std::string& prompt, SecretLine& line)>;
bool askOnTerminal(const std::string& prompt, SecretLine& line);

}  // namespace velk
