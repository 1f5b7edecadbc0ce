#include "ErrorReporting.h"

#include <QMessageBox>
#include <QString>

#include "journal/Exception.h"

namespace velk {

void showException(const Exception& exception) {
    const std::u16string message = exception.message();
    if (message.empty()) return;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                    QString::fromStdU16String(message), QMessageBox::Ok);
    box.exec();
}

bool askRetry(const std::u16string& message) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Error"),
                    QString::fromStdU16String(message), QMessageBox::Retry | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Retry);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Retry;
}

}  // namespace velk
