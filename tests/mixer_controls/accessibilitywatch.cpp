/*
 * Routes every Qt accessibility update into the event list of the watch that is alive, through a
 * file-scope pointer and a static handler. The constructor points that pointer at its own list,
 * installs record as Qt's update handler and switches platform accessibility on; the destructor
 * does the same in reverse. record keeps the event's type and object, plus the new value or the
 * changed states for those two kinds.
 */
#include "accessibilitywatch.h"

#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>

namespace {

// Shared by every watch, so only one can collect at a time: a second one takes the pointer over,
// and whichever is destroyed first clears it for both.
QList<AccessibilityWatch::Event>* current = nullptr;

QPlatformAccessibility* platformAccessibility() {
    return QGuiApplicationPrivate::platformIntegration()->accessibility();
}

} // namespace

AccessibilityWatch::AccessibilityWatch() {
    current = &events;
    QAccessible::installUpdateHandler(record);
    if (QPlatformAccessibility* accessibility = platformAccessibility()) {
        accessibility->setActive(true);
    }
}

AccessibilityWatch::~AccessibilityWatch() {
    if (QPlatformAccessibility* accessibility = platformAccessibility()) {
        accessibility->setActive(false);
    }
    QAccessible::installUpdateHandler(nullptr);
    current = nullptr;
}

QList<AccessibilityWatch::Event> AccessibilityWatch::eventsOf(const QObject* object) const {
    QList<Event> found;
    for (const Event& event : events) {
        if (event.object == object) {
            found.append(event);
        }
    }
    return found;
}

void AccessibilityWatch::record(QAccessibleEvent* event) {
    // No watch alive: the event is dropped.
    if (!current) {
        return;
    }
    Event seen{event->type(), event->object(), {}, {}};
    if (event->type() == QAccessible::ValueChanged) {
        seen.value = static_cast<QAccessibleValueChangeEvent*>(event)->value();
    } else if (event->type() == QAccessible::StateChanged) {
        seen.changed = static_cast<QAccessibleStateChangeEvent*>(event)->changedStates();
    }
    current->append(seen);
}
