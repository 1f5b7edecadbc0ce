#include "MaskedLineEdit.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QKeyEvent>
#include <QPainter>
#include <QString>
#include <QStyle>
#include <QStyleOptionFrame>

#include <openssl/crypto.h>

#include "OneHandler.h"

namespace velk {

namespace {

// Room around the masks inside the frame, as QLineEdit leaves it.
constexpr int HORIZONTAL_MARGIN = 2;
constexpr int VERTICAL_MARGIN = 1;
// Room for about this many average characters, as a password line goes.
constexpr int WIDTH_IN_AVERAGE_CHARACTERS = 28;

// Zeroes the string's buffer in place, including every string that shares
// it: for texts that reached us inside an event and are not needed after it.
void wipeShared(QString& text) {
    QString::DataPointer& data = text.data_ptr();
    if (data.isMutable()) OPENSSL_cleanse(data.data(), data.size * sizeof(char16_t));
}

// Zeroes the buffer when no one else holds it: a transfer's, handed over to
// us alone. One that is shared is the clipboard's own, and keeps its text.
template <typename Text>
void wipeUnlessShared(Text& text) {
    auto& data = text.data_ptr();
    if (data.isMutable() && !data.isShared()) OPENSSL_cleanse(data.data(), data.size * sizeof(*data.data()));
}

// The clipboard's UTF-8 text, as the transfer brings it.
const QString UTF8_TEXT = QStringLiteral("text/plain;charset=utf-8");

bool isTypedText(const QKeyEvent& event, const QString& text) {
    if (text.isEmpty()) return false;
    if (event.modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
    return std::none_of(text.begin(), text.end(),
                        [](QChar unit) { return unit.category() == QChar::Other_Control; });
}

// The line as a screen reader sees it: a password text, named, whose text
// is only its masks. It takes no text (nothing to insert or set through it).
class MaskedLineAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit MaskedLineAccessible(MaskedLineEdit* line)
        : QAccessibleWidget(line, QAccessible::EditableText, QStringLiteral("Password")) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return QStringLiteral("Password");
        if (kind == QAccessible::Value) return masks();
        return QAccessibleWidget::text(kind);
    }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.passwordEdit = true;
        state.editable = true;
        state.focusable = true;
        state.selectableText = false;
        return state;
    }

    // QAccessibleTextInterface: the masks, a caret at their end, no selection.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return characterCount(); }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override { return masks().mid(start, end - start); }
    int characterCount() const override { return static_cast<int>(line()->characters()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return characterCount(); }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return {};
    }

private:
    const MaskedLineEdit* line() const { return static_cast<const MaskedLineEdit*>(object()); }
    QString masks() const { return line()->maskedText(); }
};

QAccessibleInterface* maskedLineAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("velk::MaskedLineEdit") && object->isWidgetType())
        return new MaskedLineAccessible(static_cast<MaskedLineEdit*>(object));
    return nullptr;
}

}  // namespace

MaskedLineEdit::MaskedLineEdit(QWidget* parent) : QWidget(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(maskedLineAccessible);
        return true;
    }();
    (void)factoryInstalled;
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // No prediction or learning in an input method: it would keep the text.
    setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase |
                        Qt::ImhNoPredictiveText);
    setContextMenuPolicy(Qt::NoContextMenu);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::IBeamCursor);
}

MaskedLineEdit::~MaskedLineEdit() { wipe(); }

std::size_t MaskedLineEdit::characters() const {
    const std::size_t kept = std::min(length_, CAPACITY);
    std::size_t count = length_ - kept;  // units not kept count one each
    for (std::size_t i = 0; i < kept; ++i) {
        const bool secondHalf = i > 0 && QChar::isLowSurrogate(units_[i]) &&
                                QChar::isHighSurrogate(units_[i - 1]);
        if (!secondHalf) ++count;
    }
    return count;
}

QChar MaskedLineEdit::mask() const {
    QStyleOptionFrame frame;
    frame.initFrom(this);
    return QChar(style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &frame, this));
}

QString MaskedLineEdit::maskedText() const { return QString(static_cast<qsizetype>(characters()), mask()); }

void MaskedLineEdit::announceMasks(std::size_t before) {
    if (!QAccessible::isActive() || characters() == before) return;
    QAccessibleTextUpdateEvent event(this, 0, QString(static_cast<qsizetype>(before), mask()), maskedText());
    QAccessible::updateAccessibility(&event);
}

void MaskedLineEdit::copyTo(char16_t* destination) const {
    std::copy_n(units_.data(), std::min(length_, CAPACITY), destination);
}

bool MaskedLineEdit::holds(const char16_t* units, std::size_t length) const {
    return length == length_ && length <= CAPACITY &&
           CRYPTO_memcmp(units_.data(), units, length * sizeof(char16_t)) == 0;
}

void MaskedLineEdit::wipe() {
#ifdef VELK_TEST_SEAMS
    if (!wipingEnabled) {
        length_ = 0;
        return;
    }
#endif
    OPENSSL_cleanse(units_.data(), sizeof units_);
    length_ = 0;
    update();
}

bool MaskedLineEdit::append(const QString& text) {
    const std::size_t before = length_;
    const std::size_t masksBefore = characters();
    for (const QChar unit : text) {
        const char16_t code = unit.unicode();
        if (code == u'\r' || code == u'\n' || code == u'\0') break;  // one line only
        if (length_ < CAPACITY) units_[length_] = code;
        ++length_;
    }
    if (length_ == before) return false;
    update();
    announceMasks(masksBefore);
    return true;
}

void MaskedLineEdit::removeLast() {
    if (length_ == 0) return;
    const std::size_t masksBefore = characters();
    --length_;
    // A surrogate pair goes as one character when both halves are known.
    if (length_ > 0 && length_ < CAPACITY && QChar::isLowSurrogate(units_[length_]) &&
        QChar::isHighSurrogate(units_[length_ - 1])) {
        units_[length_] = 0;
        --length_;
    }
    if (length_ < CAPACITY) units_[length_] = 0;
    update();
    announceMasks(masksBefore);
}

void MaskedLineEdit::pasteClipboard() {
    // Asked for bytes, the clipboard hands over the very buffer that the
    // transfer from the other program filled, which is then ours to wipe;
    // asked for text, it would decode that buffer and drop it unwiped.
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (mime == nullptr) return;
    QString pasted;
    if (mime->hasFormat(UTF8_TEXT)) {
        QByteArray bytes = mime->data(UTF8_TEXT);
        pasted = QString::fromUtf8(bytes);
        wipeUnlessShared(bytes);
    } else {
        pasted = mime->text();  // another encoding, which Qt decodes
    }
    append(pasted);
    wipeUnlessShared(pasted);
}

void MaskedLineEdit::keyPressEvent(QKeyEvent* event) {
    guarded([this, event] { takeKey(*event); });
}

void MaskedLineEdit::takeKey(QKeyEvent& event) {
    if (event.matches(QKeySequence::Paste)) {
        pasteClipboard();
        event.accept();
        return;
    }
    if (event.key() == Qt::Key_Backspace) {
        removeLast();
        event.accept();
        return;
    }
    QString text = event.text();
    if (!isTypedText(event, text)) {
        event.ignore();  // Tab, Enter, shortcuts: for the dialog, never typed
        return;
    }
    append(text);
    wipeShared(text);
    event.accept();
}

void MaskedLineEdit::inputMethodEvent(QInputMethodEvent* event) {
    // The preedit text is the input method's to show; only a commit is typed.
    guarded([this, event] {
        QString committed = event->commitString();
        append(committed);
        wipeShared(committed);
        event->accept();
    });
}

void MaskedLineEdit::paintEvent(QPaintEvent*) {
    guarded([this] { paintMasks(); });
}

void MaskedLineEdit::paintMasks() {
    QPainter painter(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, this);
    frame.midLineWidth = 0;
    frame.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, &painter, this);

    const QRect area = style()
                           ->subElementRect(QStyle::SE_LineEditContents, &frame, this)
                           .adjusted(HORIZONTAL_MARGIN, VERTICAL_MARGIN, -HORIZONTAL_MARGIN,
                                     -VERTICAL_MARGIN);
    const QChar mask(style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &frame, this));
    const int advance = std::max(1, fontMetrics().horizontalAdvance(mask));
    // A long line shows its end, as a line scrolled sideways to the caret does.
    const auto fitting = static_cast<std::size_t>(std::max(0, (area.width() - 1) / advance));
    const QString masks(static_cast<qsizetype>(std::min(characters(), fitting)), mask);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, masks);
    if (hasFocus()) {
        const int caretX = area.left() + fontMetrics().horizontalAdvance(masks);
        painter.drawLine(caretX, area.top(), caretX, area.bottom());
    }
}

void MaskedLineEdit::focusInEvent(QFocusEvent* event) {
    update();
    QWidget::focusInEvent(event);
}

void MaskedLineEdit::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}

QSize MaskedLineEdit::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    const int height = std::max(metrics.height(), 14) + 2 * VERTICAL_MARGIN;
    const int width = metrics.averageCharWidth() * WIDTH_IN_AVERAGE_CHARACTERS +
                      2 * HORIZONTAL_MARGIN;
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, this);
    return style()->sizeFromContents(QStyle::CT_LineEdit, &frame, QSize(width, height), this);
}

QSize MaskedLineEdit::minimumSizeHint() const { return sizeHint(); }

}  // namespace velk
