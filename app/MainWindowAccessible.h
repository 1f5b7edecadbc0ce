#pragma once

#include <QString>

#include <functional>

class QRect;
class QWidget;

namespace velk {

// What a screen reader (AT-SPI) finds of the main window: a frame named
// "Velk" holding the shown day's date and the key help as labels, which the
// window paints rather than keeps as widgets, and between them the text box.
//
// Installed once; the window tells it its labels' texts and places.
struct WindowLabels {
    std::function<QString()> date;
    std::function<QString()> keyHelp;
    std::function<QRect()> dateRect;  // in the window's coordinates
    std::function<QRect()> keyHelpRect;
};

void makeWindowAccessible(QWidget& window, WindowLabels labels);
// The date label's text changed (another day is shown).
void announceDateChange(QWidget& window);
// Before the window goes: its labels' interfaces go with it.
void forgetWindowLabels(QWidget& window);

}  // namespace velk
