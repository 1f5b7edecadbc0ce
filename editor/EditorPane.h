#pragma once

#include <QSize>

#include <cstdint>

class QWidget;
class QsciScintillaBase;

namespace velk {

class Journal;

// The text box for one day: a Scintilla widget set up for light grey
// fixed-pitch text on black, word-wrapped, sized to columns x lines of the
// default style and centred once in its parent. It shows the text of the
// journal's current day and hands modified text back to the journal.
//
// The widget belongs to the parent; deleting the pane frees the pane alone.
class EditorPane {
public:
    // REQUIRES: parent already has its final size (the pane centres itself
    // there once and never follows later changes).
    //
    // `room` is the most the pane may take (its scroll bar included); empty,
    // the parent's size. Where `columns` by `lines` do not fit at 10 points,
    // the font is made smaller, down to MIN_FONT_POINTS; below that the pane
    // shows as many whole lines (and, where need be, columns) as fit.
    EditorPane(QWidget* parent, Journal& source, std::int32_t columns, std::int32_t lines,
               QSize room = QSize());
    EditorPane(const EditorPane&) = delete;
    EditorPane& operator=(const EditorPane&) = delete;

    std::int32_t left() const { return left_; }
    std::int32_t top() const { return top_; }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    QsciScintillaBase* window() const { return window_; }
    // What the pane came to hold: the text's size in points, its columns and lines.
    double fontPoints() const { return fontPoints_; }
    std::int32_t columns() const { return columns_; }
    std::int32_t lines() const { return lines_; }

    void focus();
    bool isModified() const;

    // Shows the current day's text, caret at its end, not modified.
    void load(bool readOnly);
    // Stores the current day's text if modified; an emptied text removes the
    // day's record. Raises Exception from the journal; the save point is then
    // not set.
    void save();
    // Where the component's process-wide resources are given back; the Qt
    // build of the component keeps none outside its widgets.
    void releaseComponent();

    static constexpr double FONT_POINTS = 10;
    static constexpr double MIN_FONT_POINTS = 7;

private:
    struct TextSize {
        long width;   // `columns_` letters across, with the component's margins
        long lineHeight;
    };
    TextSize measureText() const;
    void setFontPoints(double points);
    void fitInto(QSize room);
    void keepScrollBarBeside();
    long send(unsigned int message, unsigned long wParam = 0, long lParam = 0) const;
    void setStyle(int style, long fore, long back, int size, const char* font);

    QsciScintillaBase* window_ = nullptr;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::int32_t left_ = 0;
    std::int32_t top_ = 0;
    std::int32_t columns_ = 0;
    std::int32_t lines_ = 0;
    double fontPoints_ = FONT_POINTS;
    Journal& journal_;
    bool hasRecord_ = false;
};

}  // namespace velk
