// The password dialog as a window manager sees it: the hints it reads from
// the X server. Run under an X server (xvfb-run), with QT_QPA_PLATFORM=xcb.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <QGuiApplication>
#include <QtTest>

#include "app/PasswordDialog.h"

namespace velk {
namespace {

// A property of 32-bit values; empty when the window has none.
std::vector<std::uint32_t> windowProperty(xcb_connection_t* connection, xcb_window_t window, const char* name) {
    std::vector<std::uint32_t> values;
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    if (atom == nullptr || atom->atom == XCB_ATOM_NONE) {
        std::free(atom);
        return values;
    }
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 32),
        nullptr);
    if (reply != nullptr && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    std::free(atom);
    return values;
}

// _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
constexpr std::uint32_t HAS_FUNCTIONS = 1;
constexpr std::uint32_t HAS_DECORATIONS = 2;
constexpr std::uint32_t FUNCTION_ALL = 1;
constexpr std::uint32_t FUNCTION_MINIMIZE = 8;
constexpr std::uint32_t FUNCTION_MAXIMIZE = 16;
constexpr std::uint32_t FUNCTION_CLOSE = 32;
constexpr std::uint32_t DECORATION_ALL = 1;
constexpr std::uint32_t DECORATION_MINIMIZE = 32;
constexpr std::uint32_t DECORATION_MAXIMIZE = 64;
// WM_NORMAL_HINTS: flags, x, y, width, height, minimum width and height,
// maximum width and height, ...
constexpr std::uint32_t HAS_MINIMUM_SIZE = 16;
constexpr std::uint32_t HAS_MAXIMUM_SIZE = 32;

}  // namespace

class PasswordWindowTest : public QObject {
    Q_OBJECT

private slots:
    // The close box alone is offered, and the size is fixed. With no button
    // among its flags Qt sends no decorations at all, and a window manager
    // then shows every button it has, minimise and maximise included.
    void windowManagerIsOfferedTheCloseBoxAlone() {
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        if (QGuiApplication::platformName() != QStringLiteral("xcb") || x11 == nullptr ||
            x11->connection() == nullptr)
            QSKIP("not on an X server");
        PasswordDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const auto window = static_cast<xcb_window_t>(dialog.winId());

        const std::vector<std::uint32_t> motif = windowProperty(x11->connection(), window, "_MOTIF_WM_HINTS");
        QVERIFY(motif.size() >= 3);
        QVERIFY(motif[0] & HAS_FUNCTIONS);
        QVERIFY(motif[1] & FUNCTION_CLOSE);
        QCOMPARE(motif[1] & (FUNCTION_ALL | FUNCTION_MINIMIZE | FUNCTION_MAXIMIZE), 0u);
        QVERIFY(motif[0] & HAS_DECORATIONS);
        QCOMPARE(motif[2] & (DECORATION_ALL | DECORATION_MINIMIZE | DECORATION_MAXIMIZE), 0u);

        const std::vector<std::uint32_t> size = windowProperty(x11->connection(), window, "WM_NORMAL_HINTS");
        QVERIFY(size.size() >= 9);
        QCOMPARE(size[0] & (HAS_MINIMUM_SIZE | HAS_MAXIMUM_SIZE), HAS_MINIMUM_SIZE | HAS_MAXIMUM_SIZE);
        QCOMPARE(size[5], size[7]);
        QCOMPARE(size[6], size[8]);
        dialog.done(QDialog::Rejected);
    }
};

}  // namespace velk

QTEST_MAIN(velk::PasswordWindowTest)
#include "PasswordWindow_test.moc"
