#include "EditorPane.h"

#include <Qsci/qsciscintillabase.h>
#include <QCoreApplication>
#include <QFont>
#include <QFrame>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include <cstdint>
#include <limits>
#include <string>

#include "journal/Exception.h"
#include "journal/Journal.h"
#include "journal/RecordFormat.h"
#include "crypto/SecureBuffer.h"

namespace velk {
namespace {

constexpr int STYLE_DEFAULT = QsciScintillaBase::STYLE_DEFAULT;
constexpr long TEXT_COLOUR = 0xD0D0D0;       // RGB(208, 208, 208), as 0x00BBGGRR
constexpr long BACKGROUND_COLOUR = 0x000000;
constexpr long CARET_COLOUR = 0xE0A033;      // RGB(51, 160, 224)
constexpr long SELECTED_TEXT_COLOUR = 0x800000;
constexpr int FONT_SIZE = 10;
constexpr const char* FONT_FACE = "Fixedsys";
// The face the name stands for here: installed with the program's
// dependencies, so the look does not depend on a machine's other fonts.
constexpr const char* FONT_FACE_ON_LINUX = "DejaVu Sans Mono";

// Plaintext of the journal, with room for the zero byte that ends it.
class TextBuffer {
public:
    explicit TextBuffer(std::size_t size) : bytes_(size, 0) {}

    std::uint8_t* data() { return bytes_.data(); }
    char* chars() { return reinterpret_cast<char*>(bytes_.data()); }

private:
    SecureBytes bytes_;
};

void mapFontFaceOnce() {
    static const bool mapped = [] {
        QFont::insertSubstitution(FONT_FACE, FONT_FACE_ON_LINUX);
        return true;
    }();
    (void)mapped;
}

// The component types a key's text only when its first unit is printable,
// and the first unit of a character beyond the Basic Multilingual Plane (an
// emoji) is a surrogate, which is not: such a key would be dropped. It is
// typed as an input method commits text, which the component takes whole,
// read-only days and undo included.
class TypingBeyondPlane final : public QObject {
public:
    explicit TypingBeyondPlane(QsciScintillaBase* window) : QObject(window), window_(window) {
        window_->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_ || event->type() != QEvent::KeyPress) return false;
        const auto& key = static_cast<const QKeyEvent&>(*event);
        const QString text = key.text();
        if (text.isEmpty() || !text.front().isHighSurrogate()) return false;
        if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
        if (!QChar::isPrint(text.toUcs4().front())) return false;
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QCoreApplication::sendEvent(window_, &commit);
        return true;
    }

private:
    QsciScintillaBase* window_;
};

template <typename T>
long asParam(T* pointer) {
    return static_cast<long>(reinterpret_cast<std::intptr_t>(pointer));
}

}  // namespace

EditorPane::EditorPane(QWidget* parent, Journal& source, std::int32_t columns,
                       std::int32_t lines, QSize room)
    : columns_(columns), lines_(lines), journal_(source) {
    // The component needs no class registration on Qt; what stands in for it
    // is making its face name resolvable.
    mapFontFaceOnce();

    window_ = new QsciScintillaBase(parent);
    window_->setFrameShape(QFrame::NoFrame);  // a hidden frame would cost a line
    window_->hide();
    new TypingBeyondPlane(window_);  // owned by the window

    send(QsciScintillaBase::SCI_SETCODEPAGE, QsciScintillaBase::SC_CP_UTF8);
    setStyle(STYLE_DEFAULT, TEXT_COLOUR, BACKGROUND_COLOUR, FONT_SIZE, FONT_FACE);
    send(QsciScintillaBase::SCI_STYLECLEARALL);
    send(QsciScintillaBase::SCI_SETCARETPERIOD, 400);
    send(QsciScintillaBase::SCI_SETCARETFORE, CARET_COLOUR);
    send(QsciScintillaBase::SCI_SETCARETWIDTH, 3);
    send(QsciScintillaBase::SCI_SETSELFORE, SELECTED_TEXT_COLOUR);
    send(QsciScintillaBase::SCI_SETWRAPMODE, QsciScintillaBase::SC_WRAP_WORD);
    send(QsciScintillaBase::SCI_SETEOLMODE, QsciScintillaBase::SC_EOL_LF);
    send(QsciScintillaBase::SCI_SETMARGINWIDTHN, 1, 0);
    send(QsciScintillaBase::SCI_SETTABWIDTH, 4);
    keepScrollBarBeside();
    fitInto(room.isEmpty() ? parent->size() : room);

    left_ = parent->width() / 2 - width_ / 2;
    top_ = parent->height() / 2 - height_ / 2;
    window_->setGeometry(left_, top_, width_, height_);
    window_->raise();
    window_->show();
    hasRecord_ = false;
}

EditorPane::TextSize EditorPane::measureText() const {
    // One letter measured alone is rounded to whole pixels, and fonts here
    // have fractional advances: measure a whole row so that `columns` letters
    // really fit. The component also keeps a letter's width free at the end
    // of a wrapped line for its wrap mark, and a pixel or so of blank on
    // either side of the text: without them the last column would wrap.
    const std::string row(columns_ > 0 ? static_cast<std::size_t>(columns_) + 1 : 0, 'a');
    const auto textMargins = send(QsciScintillaBase::SCI_GETMARGINLEFT) +
                             send(QsciScintillaBase::SCI_GETMARGINRIGHT);
    return {send(QsciScintillaBase::SCI_TEXTWIDTH, STYLE_DEFAULT, asParam(row.c_str())) + textMargins,
            send(QsciScintillaBase::SCI_TEXTHEIGHT, 0)};
}

void EditorPane::setFontPoints(double points) {
    fontPoints_ = points;
    send(QsciScintillaBase::SCI_STYLESETSIZEFRACTIONAL, STYLE_DEFAULT,
         std::lround(points * static_cast<int>(QsciScintillaBase::SC_FONT_SIZE_MULTIPLIER)));
    send(QsciScintillaBase::SCI_STYLECLEARALL);
}

void EditorPane::fitInto(QSize room) {
    // The scroll bar stands beside the text's columns, never in them.
    const int bar = window_->verticalScrollBar()->sizeHint().width();
    const auto fits = [&](const TextSize& text) {
        return text.width + bar <= room.width() && text.lineHeight * lines_ <= room.height();
    };
    TextSize text = measureText();
    // A quarter point at a time: the largest text that still holds them all.
    for (int quarters = static_cast<int>(FONT_POINTS * 4) - 1;
         !fits(text) && quarters >= static_cast<int>(MIN_FONT_POINTS * 4); --quarters) {
        setFontPoints(quarters / 4.0);
        text = measureText();
    }
    // At the smallest readable size: whole lines, and columns, that fit.
    while (columns_ > 1 && text.width + bar > room.width()) {
        --columns_;
        text = measureText();
    }
    if (text.lineHeight > 0 && text.lineHeight * lines_ > room.height())
        lines_ = std::max<std::int32_t>(1, room.height() / static_cast<int>(text.lineHeight));
    width_ = static_cast<std::int32_t>(text.width) + bar;
    height_ = lines_ * static_cast<std::int32_t>(text.lineHeight);
}

void EditorPane::keepScrollBarBeside() {
    // Always there, so that the text keeps its columns whether a day needs
    // it or not; dark, one letter wide, with the frame's grey for its handle,
    // and all black while the day fits the box.
    window_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    const long letter = send(QsciScintillaBase::SCI_TEXTWIDTH, STYLE_DEFAULT, asParam("a"));
    QScrollBar* bar = window_->verticalScrollBar();
    bar->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: black; width: %1px; margin: 0; border: none; }"
                       "QScrollBar::handle:vertical { background: rgb(80, 80, 80); min-height: %2px; }"
                       "QScrollBar[fits=\"true\"]::handle:vertical { background: black; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: black; }")
            .arg(std::max<long>(6, letter))
            .arg(std::max<long>(12, 2 * letter)));
    const auto markFit = [bar](int minimum, int maximum) {
        const bool fits = maximum <= minimum;
        if (bar->property("fits").toBool() == fits && bar->property("fits").isValid()) return;
        bar->setProperty("fits", fits);
        bar->style()->unpolish(bar);
        bar->style()->polish(bar);
        bar->update();
    };
    QObject::connect(bar, &QScrollBar::rangeChanged, bar, markFit);
    markFit(bar->minimum(), bar->maximum());
}

void EditorPane::focus() { window_->setFocus(Qt::OtherFocusReason); }

bool EditorPane::isModified() const { return send(QsciScintillaBase::SCI_GETMODIFY) != 0; }

void EditorPane::load(bool readOnly) {
    const std::uint32_t length = journal_.recordLength(DAY_TEXT_TYPE, 0);
    send(QsciScintillaBase::SCI_SETREADONLY, 0);
    send(QsciScintillaBase::SCI_CLEARALL);
    if (length > 0) {
        // One byte more than the record, zero: a record that lacks its own
        // terminating zero still ends inside the buffer. A body the journal
        // cannot deliver in full leaves the buffer zero, an empty text.
        TextBuffer text(std::size_t{length} + 1);
        if (journal_.readRecord(DAY_TEXT_TYPE, 0, text.data(), length) == 0) text.data()[0] = 0;
        send(QsciScintillaBase::SCI_SETTEXT, 0, asParam(text.chars()));
        hasRecord_ = true;
    } else {
        hasRecord_ = false;
    }
    send(QsciScintillaBase::SCI_GOTOPOS, length > 0 ? length - 1 : 0);
    send(QsciScintillaBase::SCI_SETWRAPMODE, QsciScintillaBase::SC_WRAP_WORD);
    // Setting the wrap mode gives the component's own scroll bar policy back.
    window_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The caret went to the end before the text was wrapped, and the view
    // scrolled by lines not yet wrapped would stop short of it: making its
    // line visible wraps every line up to it first.
    send(QsciScintillaBase::SCI_ENSUREVISIBLE,
         send(QsciScintillaBase::SCI_LINEFROMPOSITION, send(QsciScintillaBase::SCI_GETCURRENTPOS)));
    send(QsciScintillaBase::SCI_SCROLLCARET);
    send(QsciScintillaBase::SCI_SETSAVEPOINT);
    send(QsciScintillaBase::SCI_SETREADONLY, readOnly ? 1 : 0);
}

void EditorPane::save() {
    if (!isModified()) return;
    const long length = send(QsciScintillaBase::SCI_GETLENGTH);
    if (length > 0) {
        if (static_cast<unsigned long>(length) >= std::numeric_limits<std::uint32_t>::max())
            throw Exception(u"The text is too long to be stored.", 0);
        TextBuffer text(static_cast<std::size_t>(length) + 1);
        send(QsciScintillaBase::SCI_GETTEXT, static_cast<unsigned long>(length) + 1,
             asParam(text.chars()));
        journal_.writeRecord(DAY_TEXT_TYPE, 0, text.data(),
                             static_cast<std::uint32_t>(length) + 1);
        hasRecord_ = true;
    } else if (hasRecord_) {
        journal_.removeRecord(DAY_TEXT_TYPE, 0);
        hasRecord_ = false;
    }
    send(QsciScintillaBase::SCI_SETSAVEPOINT);
}

void EditorPane::releaseComponent() {}

long EditorPane::send(unsigned int message, unsigned long wParam, long lParam) const {
    return window_->SendScintilla(message, wParam, lParam);
}

void EditorPane::setStyle(int style, long fore, long back, int size, const char* font) {
    send(QsciScintillaBase::SCI_STYLESETFORE, style, fore);
    send(QsciScintillaBase::SCI_STYLESETBACK, style, back);
    if (size > 0) send(QsciScintillaBase::SCI_STYLESETSIZE, style, size);
    if (font != nullptr) send(QsciScintillaBase::SCI_STYLESETFONT, style, asParam(font));
}

}  // namespace velk
