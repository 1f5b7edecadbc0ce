#pragma once

#include <array>
#include <cstddef>

#include <QWidget>

class QInputMethodEvent;
class QKeyEvent;
class QString;

namespace velk {

// A one-line entry that shows one mask per character (code point) typed and
// keeps what is typed, in UTF-16 units, in a fixed array of its own, so that
// wipe() reaches every copy the widget ever made. Unlike QLineEdit it has no
// undo history, no copy or cut, no drag and drop and no caret movement: text
// is added at the end and Backspace takes a character away again. Paste and
// input-method commits are taken.
//
// To assistive technology (AT-SPI) it is a password text named "Password"
// whose text is its masks.
class MaskedLineEdit final : public QWidget {
    Q_OBJECT

public:
    // Units kept. Typing goes on being counted beyond it, so a caller can tell
    // a line of CAPACITY units from a longer one.
    static constexpr std::size_t CAPACITY = 256;

    explicit MaskedLineEdit(QWidget* parent = nullptr);
    ~MaskedLineEdit() override;
    MaskedLineEdit(const MaskedLineEdit&) = delete;
    MaskedLineEdit& operator=(const MaskedLineEdit&) = delete;

    // Units typed, including those beyond CAPACITY.
    std::size_t length() const { return length_; }

    // Writes the length() units, with no terminator.
    // REQUIRES: length() <= CAPACITY; destination has room for length() units.
    void copyTo(char16_t* destination) const;

    // Whether the line holds exactly these `length` units (in time that does
    // not depend on where they differ).
    bool holds(const char16_t* units, std::size_t length) const;

    // Zeroes the array with OPENSSL_cleanse and empties the line.
    void wipe();

    // Characters typed, one mask each: a surrogate pair is one.
    std::size_t characters() const;
    // The line as it shows and as a screen reader is told it: one mask a
    // character, never what was typed.
    QString maskedText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

#ifdef VELK_TEST_SEAMS
    // Tests only: false makes wipe() leave the array as it is, which shows
    // that a scan of the process's memory does find what it leaves.
    static inline bool wipingEnabled = true;
#endif

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Appends text up to its first line break; returns whether anything was added.
    bool append(const QString& text);
    void removeLast();
    QChar mask() const;
    // Tells assistive technology that the masks changed.
    void announceMasks(std::size_t before);
    void pasteClipboard();
    void takeKey(QKeyEvent& event);
    void paintMasks();

    std::array<char16_t, CAPACITY> units_{};  // the first min(length_, CAPACITY) units
    std::size_t length_ = 0;
};

}  // namespace velk
