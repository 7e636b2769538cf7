#include "app/accessibility.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// Qt Quick's own accessible for an item gives a value only to sliders, spin boxes, dials and
// scroll bars: a progress bar reaches the screen reader as a name without a value. This one
// stands in for it and reads the bar's value, in whole percent truncated like the label under
// the bar, clamped like its drawing.
double percentOf(const QObject* bar) {
    const double from = bar->property("from").toDouble();
    const double to = bar->property("to").toDouble();
    const double value = bar->property("value").toDouble();
    if (to == from)
        return 0;
    return std::clamp(std::trunc(100.0 * (value - from) / (to - from)), 0.0, 100.0);
}

// What the view set as Accessible.<name> on the item. Reading it makes the attached object
// when the item has none yet, whose making asks for the item's accessible again: that inner
// question gets nothing.
QVariant attached(QObject* item, const QString& name) {
    static bool reading = false;
    if (reading)
        return {};
    reading = true;
    QQmlProperty property(item, QStringLiteral("Accessible.") + name, qmlContext(item));
    QVariant value = property.isValid() ? property.read() : QVariant();
    reading = false;
    return value;
}

// Sends the value-changed event that lets a screen reader announce the progress.
class ValueWatcher : public QObject {
    Q_OBJECT
public:
    explicit ValueWatcher(QObject* bar) : QObject(bar) {
        const int notify = bar->metaObject()->indexOfSignal("valueChanged()");
        const int slot = metaObject()->indexOfSlot("announce()");
        if (notify >= 0)
            QMetaObject::connect(bar, notify, this, slot);
    }

public slots:
    void announce() {
        QAccessibleValueChangeEvent event(parent(), percentOf(parent()));
        QAccessible::updateAccessibility(&event);
    }
};

class ProgressBarAccessible : public QAccessibleObject, public QAccessibleValueInterface {
public:
    explicit ProgressBarAccessible(QQuickItem* bar) : QAccessibleObject(bar) {}

    QQuickItem* bar() const { return static_cast<QQuickItem*>(object()); }

    QWindow* window() const override { return bar()->window(); }

    // The nearest ancestor that is in the tree, or the window.
    QAccessibleInterface* parent() const override {
        QQuickWindow* window = bar()->window();
        for (QQuickItem* item = bar()->parentItem(); item; item = item->parentItem()) {
            if (window && item == window->contentItem())
                break;
            if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(item))
                return iface;
        }
        return window ? QAccessible::queryAccessibleInterface(window) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            return attached(bar(), QStringLiteral("name")).toString();
        case QAccessible::Description:
            return attached(bar(), QStringLiteral("description")).toString();
        case QAccessible::Value:
            return QString::number(percentOf(bar())) + QLatin1Char('%');
        default:
            return {};
        }
    }
    QAccessible::Role role() const override { return QAccessible::ProgressBar; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!bar()->window())
            state.offscreen = true;
        if (!bar()->isVisible())
            state.invisible = true;
        return state;
    }
    QRect rect() const override {
        QQuickWindow* window = bar()->window();
        if (!window || !bar()->isVisible())
            return {};
        const QRectF scene = bar()->mapRectToScene(QRectF(0, 0, bar()->width(), bar()->height()));
        return {window->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize()};
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleObject::interface_cast(type);
    }

    QVariant currentValue() const override { return percentOf(bar()); }
    void setCurrentValue(const QVariant&) override {} // The run sets the progress, not the user.
    QVariant maximumValue() const override { return 100.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 1.0; }
};

QAccessibleInterface* progressBarFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("QQuickProgressBar"))
        return nullptr;
    auto* bar = qobject_cast<QQuickItem*>(object);
    if (!bar)
        return nullptr;
    if (!bar->findChild<ValueWatcher*>(QString(), Qt::FindDirectChildrenOnly))
        new ValueWatcher(bar);
    return new ProgressBarAccessible(bar);
}

} // namespace

void installAccessibility() {
    QAccessible::installFactory(progressBarFactory);
}

} // namespace orvel

#include "accessibility.moc"
