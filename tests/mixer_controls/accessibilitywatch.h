// Sees the accessibility events a screen reader's bridge would get, while it
// lives. Qt hands events on only while the platform's accessibility is active,
// which a bridge switches on when a screen reader connects; the watch switches
// it on itself and off again at the end.
#pragma once

#include <QAccessible>
#include <QList>
#include <QPointer>
#include <QVariant>

class AccessibilityWatch {
  public:
    struct Event {
        QAccessible::Event type;
        QPointer<QObject> object;
        QVariant value;               // of a value change
        QAccessible::State changed{}; // of a state change
    };

    AccessibilityWatch();
    ~AccessibilityWatch();
    AccessibilityWatch(const AccessibilityWatch&) = delete;
    AccessibilityWatch& operator=(const AccessibilityWatch&) = delete;

    // Events about `object`, oldest first.
    QList<Event> eventsOf(const QObject* object) const;
    void clear() { events.clear(); }

  private:
    static void record(QAccessibleEvent* event);

    QList<Event> events;
};
