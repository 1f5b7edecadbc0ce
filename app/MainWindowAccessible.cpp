/*
 * Puts two texts that a window paints itself into Qt's accessibility tree, next to its real child
 * widgets. makeWindowAccessible registers the two label interfaces and enters them in a map keyed
 * by window; the factory then answers only for windows in that map, with an interface that splices
 * the labels around the widgets. The labels ask their callbacks at each query, so a changed date
 * needs just an event, not new interfaces. Qt keeps the interface it first makes for an object, so
 * the window has to be entered before anything queries it, and forgotten before it is destroyed.
 */
#include "MainWindowAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <map>
#include <memory>

namespace velk {
namespace {

// A line of text that the window paints: a label with that text as its name.
class PaintedLabel final : public QAccessibleInterface {
public:
    // The callbacks are kept, not their results, so whatever they capture has to live as long as
    // the window does.
    PaintedLabel(QWidget& window, std::function<QString()> text, std::function<QRect()> rect)
        : window_(&window), text_(std::move(text)), rect_(std::move(rect)) {}

    bool isValid() const override { return !window_.isNull(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return window_ ? window_->windowHandle() : nullptr; }
    QVector<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation) const override {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return window_ ? QAccessible::queryAccessibleInterface(window_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override {
        return kind == QAccessible::Name && window_ ? text_() : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    // Moves the callback's window coordinates to the screen and leaves the size alone: a label at
    // (10, 20) in a window at (100, 50) is reported at (110, 70).
    QRect rect() const override {
        if (!window_) return {};
        const QRect local = rect_();
        return {window_->mapToGlobal(local.topLeft()), local.size()};
    }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.readOnly = true;
        if (!window_ || !window_->isVisible()) state.invisible = true;
        return state;
    }

private:
    QPointer<QWidget> window_;
    std::function<QString()> text_;
    std::function<QRect()> rect_;
};

struct Labels {
    QAccessibleInterface* date = nullptr;  // registered with QAccessible, which owns them
    QAccessibleInterface* keyHelp = nullptr;
};

std::map<const QWidget*, Labels>& labelsOf() {
    static std::map<const QWidget*, Labels> labels;
    return labels;
}

// The window as a frame: the date first, then its widgets (the text box),
// then the key help, in the order they stand on the screen.
class WindowAccessible final : public QAccessibleWidget {
public:
    explicit WindowAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}

    // With one child widget the count is 3: index 0 is the date, 1 the widget, 2 the key help.
    int childCount() const override { return QAccessibleWidget::childCount() + (labels() ? 2 : 0); }
    QAccessibleInterface* child(int index) const override {
        const Labels* painted = labels();
        if (painted == nullptr) return QAccessibleWidget::child(index);
        if (index == 0) return painted->date;
        if (index == childCount() - 1) return painted->keyHelp;
        return QAccessibleWidget::child(index - 1);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const Labels* painted = labels();
        if (painted == nullptr) return QAccessibleWidget::indexOfChild(child);
        if (child == painted->date) return 0;
        if (child == painted->keyHelp) return childCount() - 1;
        const int index = QAccessibleWidget::indexOfChild(child);
        // -1 means not found and must stay as it is; shifted by one it would become 0, the date's
        // index.
        return index < 0 ? index : index + 1;
    }

private:
    // Looked up at each call, so once the entry is erased this interface answers like a plain
    // widget's.
    const Labels* labels() const {
        const auto found = labelsOf().find(widget());
        return found == labelsOf().end() ? nullptr : &found->second;
    }
};

// A null answer lets Qt go on to its other factories; the class name is not consulted, only the
// map.
QAccessibleInterface* windowAccessible(const QString&, QObject* object) {
    if (object->isWidgetType() && labelsOf().count(static_cast<QWidget*>(object)) != 0)
        return new WindowAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

void makeWindowAccessible(QWidget& window, WindowLabels labels) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(windowAccessible);
        return true;
    }();
    (void)factoryInstalled;
    Labels painted;
    painted.date = new PaintedLabel(window, labels.date, labels.dateRect);
    painted.keyHelp = new PaintedLabel(window, labels.keyHelp, labels.keyHelpRect);
    QAccessible::registerAccessibleInterface(painted.date);
    QAccessible::registerAccessibleInterface(painted.keyHelp);
    labelsOf()[&window] = painted;
}

void announceDateChange(QWidget& window) {
    const auto found = labelsOf().find(&window);
    if (found == labelsOf().end() || !QAccessible::isActive()) return;
    QAccessibleEvent event(found->second.date, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void forgetWindowLabels(QWidget& window) {
    const auto found = labelsOf().find(&window);
    if (found == labelsOf().end()) return;
    // Both interfaces are deleted while the entry still gives their pointers, and the entry goes
    // straight after, so no later lookup finds them dangling.
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(found->second.date));
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(found->second.keyHelp));
    labelsOf().erase(found);
}

}  // namespace velk
