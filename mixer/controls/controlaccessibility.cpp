#include "controlaccessibility.h"

#include "button.h"
#include "buttonaccessible.h"
#include "knob.h"
#include "knobaccessible.h"

#include <QAccessible>

namespace {

// Qt asks once per class name of the object's meta-object chain, most derived first.
QAccessibleInterface* createInterface(const QString& className, QObject* object) {
    if (className == QLatin1String("Knob")) {
        return new KnobAccessible(static_cast<Knob*>(object));
    }
    if (className == QLatin1String("Button")) {
        return new ButtonAccessible(static_cast<Button*>(object));
    }
    return nullptr;
}

} // namespace

void ControlAccessibility::install() {
    static const bool installed = [] {
        QAccessible::installFactory(createInterface);
        return true;
    }();
    (void)installed;
}
