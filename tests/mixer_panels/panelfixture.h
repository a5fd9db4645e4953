// What every panel test starts from: a virtual device and an application-data
// directory of its own for each test row, the panel's log lines, the control
// codes that left for the device, and the ways a test reaches into a panel.
// The test classes derive from PanelFixture and register with PANEL_TEST; one
// program runs them all.
#pragma once

#include "controlids.h"
#include "devicecalls.h"
#include "panelcases.h"

#include "client/scoped_daemon.h"
#include "device_records.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class Button;
class Knob;

namespace fixture {

using StringMap = QMap<QString, QString>;

// Command packets and table writes, oldest first.
std::vector<devicecalls::Call> deviceWrites();
mirelto::MixTable tableOf(const devicecalls::Call& call);
// The first differing cells, empty when the tables are equal.
QString difference(const mirelto::MixTable& actual, const mirelto::MixTable& expected);
QString hex(const std::vector<uint8_t>& bytes);

// The INI file as text: "Group/Name" -> value, exactly as written.
StringMap readIni(const QString& path);
void writeIni(const QString& path, const StringMap& values);

// How a control sits before a screen reader: "name | value" for a knob,
// "name | on" or "name | off" for a button.
QString spoken(QObject* control);
void sendKey(QWidget* widget, Qt::Key key);

QString meterText(int32_t level);
// What the panels show for the phone input: the average of its two channels.
int32_t phoneAverage(int64_t left, int64_t right);

// The field of the device's input that a switch changes.
std::string deviceField(ui::InputSwitch which);

// The test classes that the program runs.
using Factory = std::unique_ptr<QObject> (*)();
const std::vector<Factory>& registered();
struct Registration {
    explicit Registration(Factory factory);
};

} // namespace fixture

#define PANEL_TEST(Class)                                                                                    \
    static const fixture::Registration registration##Class(                                                  \
        []() -> std::unique_ptr<QObject> { return std::make_unique<Class>(); })

class PanelFixture : public QObject {
    Q_OBJECT

  protected:
    // A "model" column with one row per named model.
    static void addModelRows(const std::vector<const char*>& names = {"rv1", "rv2", "rv2max", "qs"});

    // Plugs the model's device, builds its panel and shows it. `plugged` runs
    // between the two, for faults that must be in place before the panel is.
    void start(const QString& name, const std::function<void()>& plugged = {});
    QString statePath() const;
    fixture::StringMap stateFile() const { return fixture::readIni(statePath()); }
    nlohmann::json deviceState() const { return daemon->control().device(); }
    mirelto::MixTable deviceTable() const;

    template <typename Widget> Widget* find(const QString& objectName) const;
    template <typename Widget> Widget* find(const ui::ControlId& id) const {
        return find<Widget>(id.objectName());
    }
    Knob* find(const ui::KnobId& id) const;
    Button* find(const ui::ButtonId& id) const;

    void press(const ui::ButtonId& button) const;
    void turn(const ui::KnobId& knob, int value) const;
    void act(const ui::Action& action) const;
    void inject(const ui::Fault& fault) const;

    // Checks that exactly one table write went out since `mark`, and that it
    // differs from the table before it in the given cells only.
    void expectOneTableChange(size_t mark, const panelcases::Cells& cells);
    void expectOnePacket(size_t mark, const std::vector<uint8_t>& packet);
    // The meter timer's tick, without waiting half a second for it.
    void refreshMeters() const;

    std::unique_ptr<QTemporaryDir> dataHome;
    std::unique_ptr<devsim::ScopedDaemon> daemon;
    std::unique_ptr<QWidget> panel;
    // The readouts' texts as the panel was built, before any event could run a meter read.
    QMap<QString, QString> startTexts;
    QString modelName;
    QStringList log;

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
};

template <typename Widget> Widget* PanelFixture::find(const QString& objectName) const {
    auto* widget = panel->findChild<Widget*>(objectName);
    if (!widget) {
        qFatal("no control %s", qPrintable(objectName));
    }
    return widget;
}
