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

}  // namespace

void keepToScreen(QMessageBox& box) {
    // A name is text, never markup: a "<b>" in it stays as it is, and only
    // plain text can lose its middle without breaking a tag.
    box.setTextFormat(Qt::PlainText);
    const QScreen* screen = box.screen() != nullptr ? box.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    const QFontMetrics metrics(box.font());
    // The text of a box half the screen wide, in half of its height, each
    // line counted at two thirds of its width for the ragged ends of wrapped
    // words: room to spare for the icon, the buttons and the frame.
    const int lineWidth = std::max(1, area.width() / 2);
    const int lines = std::max(1, area.height() / 2 / std::max(1, metrics.lineSpacing()));
    QStringList paragraphs = box.text().split(u'\n');
    for (QString& paragraph : paragraphs) paragraph = elideLongWords(paragraph, metrics, lineWidth);
    shareRoom(paragraphs, metrics, qint64{lineWidth} * 2 / 3 * lines);
    box.setText(paragraphs.join(u'\n'));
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

bool askRetry(const std::u16string& message) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Error"),
                    QString::fromStdU16String(message), QMessageBox::Retry | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Retry);
    box.setEscapeButton(QMessageBox::Cancel);
    // Texts of our own: a desktop or a translation that gives Cancel a
    // mnemonic would let one letter typed into the box give up and end the run.
    box.button(QMessageBox::Retry)->setText(QStringLiteral("&Retry"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("Cancel"));
    keepToScreen(box);
    PointerShownWhileOpen pointer;
    return box.exec() == QMessageBox::Retry;
}

bool askQuitAndLoseText() {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Error"),
                    QStringLiteral("Today's text could not be saved. Quit and lose it?"),
                    QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    // Losing the text takes a click on Yes: no letter answers it.
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Yes"));
    box.button(QMessageBox::No)->setText(QStringLiteral("&No"));
    PointerShownWhileOpen pointer;
    return box.exec() == QMessageBox::Yes;
}

void showNotice(const std::u16string& message) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Velk"), QString::fromStdU16String(message),
                    QMessageBox::Ok);
    keepToScreen(box);
    PointerShownWhileOpen pointer;
    box.exec();
}

}  // namespace velk
