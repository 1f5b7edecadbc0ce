#include "ErrorReporting.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QString>
#include <QStringList>

#include <algorithm>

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

void keepToScreen(QMessageBox& box) {
    // A name is text, never markup: a "<b>" in it stays as it is, and only
    // plain text can lose its middle without breaking a tag.
    box.setTextFormat(Qt::PlainText);
    const QScreen* screen = box.screen() != nullptr ? box.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    const QFontMetrics metrics(box.font());
    // The text of a box half the screen wide, in a quarter of its height:
    // room to spare for the lines' ragged ends, the icon and the buttons.
    const int lines = std::max(1, area.height() / 4 / std::max(1, metrics.lineSpacing()));
    QStringList paragraphs = box.text().split(u'\n');
    const auto room = static_cast<int>(std::min<qint64>(
        qint64{area.width() / 2} * lines / paragraphs.size(), 1 << 30));
    for (QString& paragraph : paragraphs) paragraph = metrics.elidedText(paragraph, Qt::ElideMiddle, room);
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
