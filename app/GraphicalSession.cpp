/*
 * Replaces Qt's message handler for the lifetime of a GraphicalSessionStart. Meanwhile holdOrEnd
 * queues each message, or ends the process on a fatal one; the destructor then replays the queue
 * in order. The state is global to this file, so only one such object may exist at a time.
 */
#include "GraphicalSession.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace velk {
namespace {

struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};

QtMessageHandler previousHandler = nullptr;
std::vector<HeldMessage>* heldMessages = nullptr;

void holdOrEnd(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        std::fputs(NO_GRAPHICAL_SESSION, stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
        // Nothing exists yet that would need to be closed or wiped.
        std::_Exit(1);
    }
    // The category is copied, as the context's pointer need not outlive this call.
    heldMessages->push_back({type, QByteArray(context.category ? context.category : ""), text});
}

}  // namespace

GraphicalSessionStart::GraphicalSessionStart() {
    heldMessages = new std::vector<HeldMessage>();
    previousHandler = qInstallMessageHandler(holdOrEnd);
}

GraphicalSessionStart::~GraphicalSessionStart() {
    // Restored before the replay, so that nothing logged meanwhile is appended to the vector being
    // walked.
    qInstallMessageHandler(previousHandler);
    std::vector<HeldMessage>* held = heldMessages;
    heldMessages = nullptr;
    for (const HeldMessage& message : *held) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        if (previousHandler != nullptr) previousHandler(message.type, context, message.text);
        else qt_message_output(message.type, context, message.text);
    }
    delete held;
}

}  // namespace velk
