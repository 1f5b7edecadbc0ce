#include "ErrorReporting.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <utility>
#include <vector>

#include "journal/Exception.h"
#include "journal/Notice.h"
#include "journal/Utf8.h"

namespace velk {
namespace {

// The main window hides the pointer after two seconds without movement, and
// movement over a box does not reach it: the pointer is shown for as long as
// a box is open. Set over the main window's own setting and taken off again,
// so that what it set stays as it was.
struct PointerShownWhileOpen {
    PointerShownWhileOpen() { QGuiApplication::setOverrideCursor(Qt::ArrowCursor); }
    ~PointerShownWhileOpen() { QGuiApplication::restoreOverrideCursor(); }
    PointerShownWhileOpen(const PointerShownWhileOpen&) = delete;
    PointerShownWhileOpen& operator=(const PointerShownWhileOpen&) = delete;
};

}  // namespace

namespace {

// A word wider than a line cannot wrap: it loses its middle, as a long
// name does, so that its start and its end stay readable.
QString elideLongWords(const QString& paragraph, const QFontMetrics& metrics, int lineWidth) {
    QStringList words = paragraph.split(u' ');
    for (QString& word : words) {
        if (metrics.horizontalAdvance(word) > lineWidth) word = metrics.elidedText(word, Qt::ElideMiddle, lineWidth);
    }
    return words.join(u' ');
}

// Shares `room` (in pixels of one line) among the paragraphs: each short one
// keeps all it needs, and only those longer than an even share of what is
// left lose their middles.
void shareRoom(QStringList& paragraphs, const QFontMetrics& metrics, qint64 room) {
    std::vector<std::pair<qint64, qsizetype>> widths;  // width, index
    for (qsizetype i = 0; i < paragraphs.size(); ++i)
        widths.emplace_back(metrics.horizontalAdvance(paragraphs[i]), i);
    std::sort(widths.begin(), widths.end());
    auto left = static_cast<qint64>(widths.size());
    for (const auto& [width, index] : widths) {
        const qint64 share = room / left;
        if (width > share) {
            paragraphs[index] = metrics.elidedText(paragraphs[index], Qt::ElideMiddle,
                                                   static_cast<int>(std::min<qint64>(share, 1 << 30)));
        }
        room -= std::min(width, share);
        --left;
    }
}

// How much text a box may hold on its screen: a box half the screen wide,
// in half of its height.
struct ScreenRoom {
    int lineWidth = 1;
    int lines = 1;
    // The widest a line of the box's text can be: the box grows up to this
    // (as QMessageBox lets it) for a line that does not wrap.
    int widestLine = 1;
};

// What a box takes beside its text: the icon, the margins, the frame.
constexpr int BOX_BESIDE_TEXT = 120;

ScreenRoom roomFor(const QMessageBox& box, const QFontMetrics& metrics) {
    const QScreen* screen = box.screen() != nullptr ? box.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return {1 << 20, 1 << 20, 1 << 20};
    const QRect area = screen->availableGeometry();
    const int widestBox = area.width() <= 1024 ? area.width() : std::min(area.width() - 480, 1000);
    return {std::max(1, area.width() / 2), std::max(1, area.height() / 2 / std::max(1, metrics.lineSpacing())),
            std::max(1, widestBox - BOX_BESIDE_TEXT)};
}

// Each line counted at two thirds of its width for the ragged ends of
// wrapped words: room to spare for the icon, the buttons and the frame.
QString fittedParagraphs(const QString& text, const QFontMetrics& metrics, int lineWidth, int lines) {
    QStringList paragraphs = text.split(u'\n');
    for (QString& paragraph : paragraphs) paragraph = elideLongWords(paragraph, metrics, lineWidth);
    shareRoom(paragraphs, metrics, qint64{lineWidth} * 2 / 3 * std::max(1, lines));
    return paragraphs.join(u'\n');
}

}  // namespace

void keepToScreen(QMessageBox& box) {
    // A name is text, never markup: a "<b>" in it stays as it is, and only
    // plain text can lose its middle without breaking a tag.
    box.setTextFormat(Qt::PlainText);
    const QFontMetrics metrics(box.font());
    const ScreenRoom room = roomFor(box, metrics);
    box.setText(fittedParagraphs(box.text(), metrics, room.lineWidth, room.lines));
}

void setNoticeText(QMessageBox& box, const Notice& notice) {
    box.setTextFormat(Qt::PlainText);
    const QFontMetrics metrics(box.font());
    const ScreenRoom room = roomFor(box, metrics);
    QStringList command;
    for (const std::string& line : notice.command) command << QString::fromStdString(line);
    // At most half the room, so that what the command is for stays in sight.
    const bool commandFits = !command.isEmpty() && command.size() <= room.lines / 2 &&
                             std::all_of(command.begin(), command.end(), [&](const QString& line) {
                                 return metrics.horizontalAdvance(line) <= room.widestLine;
                             });
    QString prose = QString::fromStdString(notice.text);
    int proseLines = room.lines;
    if (commandFits) {
        if (!notice.beforeCommand.empty()) prose += QStringLiteral("\n\n") + QString::fromStdString(notice.beforeCommand);
        proseLines -= static_cast<int>(command.size()) + 1;
    } else if (!notice.command.empty()) {
        prose += QStringLiteral("\n\n") + QString::fromStdString(notice.withoutCommand);
    }
    QString text = fittedParagraphs(prose, metrics, room.lineWidth, proseLines);
    if (commandFits) text += QStringLiteral("\n\n") + command.join(u'\n');
    box.setText(text);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void showException(const Exception& exception) {
    const std::u16string& message = exception.message();
    if (message.empty()) return;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                    QString::fromStdU16String(message), QMessageBox::Ok);
    keepToScreen(box);
    PointerShownWhileOpen pointer;
    box.exec();
}

namespace {

// A box of two answers: the one asked about (`yes`, what exec() is compared
// with) and the one Esc gives; a label with '&' answers to its letter.
struct TwoAnswers {
    QMessageBox::Icon icon;
    QString caption;
    QString text;
    QMessageBox::StandardButton yes;
    QString yesLabel;
    QMessageBox::StandardButton no;
    QString noLabel;
    QMessageBox::StandardButton byDefault;
};

bool askTwoAnswers(const TwoAnswers& ask) {
    QMessageBox box(ask.icon, ask.caption, ask.text, ask.yes | ask.no);
    box.setDefaultButton(ask.byDefault);
    box.setEscapeButton(ask.no);
    box.button(ask.yes)->setText(ask.yesLabel);
    box.button(ask.no)->setText(ask.noLabel);
    keepToScreen(box);
    PointerShownWhileOpen pointer;
    return box.exec() == ask.yes;
}

}  // namespace

bool askRetry(const std::u16string& message) {
    // Texts of our own: a desktop or a translation that gives Cancel a
    // mnemonic would let one letter typed into the box give up and end the run.
    return askTwoAnswers({QMessageBox::Warning, QStringLiteral("Error"), QString::fromStdU16String(message),
                          QMessageBox::Retry, QStringLiteral("&Retry"), QMessageBox::Cancel,
                          QStringLiteral("Cancel"), QMessageBox::Retry});
}

bool askQuitAndLoseText() {
    // Losing the text takes a click on Yes: no letter answers it.
    return askTwoAnswers({QMessageBox::Warning, QStringLiteral("Error"),
                          QStringLiteral("Today's text could not be saved. Quit and lose it?"), QMessageBox::Yes,
                          QStringLiteral("Yes"), QMessageBox::No, QStringLiteral("&No"), QMessageBox::No});
}

bool askQuestion(const std::u16string& text) {
    return askTwoAnswers({QMessageBox::Question, QStringLiteral("Velk"), QString::fromStdU16String(text),
                          QMessageBox::Yes, QStringLiteral("&Yes"), QMessageBox::No, QStringLiteral("&No"),
                          QMessageBox::Yes});
}

void showNotice(const std::u16string& message) { showNotice(plainNotice(toUtf8(message))); }

void showNotice(const Notice& notice) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Velk"), QString(), QMessageBox::Ok);
    setNoticeText(box, notice);
    PointerShownWhileOpen pointer;
    box.exec();
}

}  // namespace velk
