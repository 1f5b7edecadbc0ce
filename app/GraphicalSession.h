#pragma once

namespace velk {

inline constexpr const char* NO_GRAPHICAL_SESSION =
    "velk: velk needs a graphical session (X11 or Wayland), and none could be opened.";

// Held while the QApplication is made. Where no window system can be
// reached, Qt ends the process with an abort and a page of advice about
// reinstalling; instead velk says NO_GRAPHICAL_SESSION on stderr and ends
// with exit code 1. What Qt says while it starts is held back meanwhile and
// passed on when the application is made.
class GraphicalSessionStart {
public:
    GraphicalSessionStart();
    ~GraphicalSessionStart();
    GraphicalSessionStart(const GraphicalSessionStart&) = delete;
    GraphicalSessionStart& operator=(const GraphicalSessionStart&) = delete;
};

}  // namespace velk
