// The gallery and the four panels rendered at the scale this process runs at
// (QT_SCALE_FACTOR, set by ctest: 100, 150 and 200 %). Each rendering is kept
// as a PNG in the build tree for looking at by eye; the test checks what can
// be checked without comparing pixels: the picture has the scaled size, the
// controls keep their logical sizes, every text fits where it is drawn, and
// the dials' arcs sit on their centre.

#include "panelmodels.h"
#include "pinnedfonts.h"
#include "shellworld.h"

#include "button.h"
#include "gallery.h"
#include "knob.h"

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMainWindow>
#include <QTest>

#include <cmath>
#include <memory>

namespace {

double scaleFactor() {
    const QByteArray factor = qgetenv("QT_SCALE_FACTOR");
    return factor.isEmpty() ? 1.0 : factor.toDouble();
}

QString percent() {
    return QString::number(std::lround(scaleFactor() * 100));
}

// Keeps the rendering for the eye; the folder is made by the test's command.
QString save(const QPixmap& picture, const QString& name) {
    const QString directory = qEnvironmentVariable("MIRELTO_SCALED_DIR");
    if (directory.isEmpty()) {
        return {};
    }
    QDir().mkpath(directory);
    const QString path = directory + QLatin1Char('/') + name + QLatin1Char('_') + percent() + ".png";
    return picture.save(path, "PNG") ? QString() : QStringLiteral("cannot write ") + path;
}

// Every text of the window fits in its widget: labels in their contents,
// buttons inside their frame, knob values on the face.
QStringList clippedTexts(QWidget* window) {
    QStringList clipped;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) {
            continue;
        }
        const QSize needed = label->fontMetrics().size(Qt::TextSingleLine, label->text());
        if (needed.width() > label->contentsRect().width() ||
            needed.height() > label->contentsRect().height()) {
            clipped << QStringLiteral("label \"%1\" needs %2x%3 in %4x%5")
                           .arg(label->text())
                           .arg(needed.width())
                           .arg(needed.height())
                           .arg(label->contentsRect().width())
                           .arg(label->contentsRect().height());
        }
    }
    for (Button* button : window->findChildren<Button*>()) {
        const QSize needed = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
        if (needed.width() + 4 > button->width() || needed.height() > button->height()) {
            clipped << QStringLiteral("button \"%1\" needs %2 in %3")
                           .arg(button->text())
                           .arg(needed.width())
                           .arg(button->width());
        }
    }
    for (Knob* knob : window->findChildren<Knob*>()) {
        const QString text = QString::number(knob->displayedValue()) + knob->unit;
        const QFontMetricsF metrics(QFont(knob->fontFamily, knob->fontSize), knob);
        const QRectF bounds = metrics.boundingRect(text);
        // The text box's corners stay on the face disc.
        const double face = knob->knobRatio * (knob->width() - 2 * knob->arcWidth) / 2;
        const double corner = std::hypot(bounds.width() / 2, metrics.height() / 2);
        if (corner > face) {
            clipped << QStringLiteral("knob %1 text \"%2\" reaches %3 past a face of %4")
                           .arg(knob->objectName(), text)
                           .arg(corner)
                           .arg(face);
        }
    }
    return clipped;
}

// Track pixels left and right of the dial's centre line, from its picture at
// the minimum (track only): a dial drawn off centre has more on one side.
QString arcOffCentre(Knob* knob) {
    const QImage image = knob->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor track = knob->trackColor;
    // Outside the face, whose shading is lopsided on purpose.
    const double ratio = image.devicePixelRatio();
    const double centre = image.width() / 2.0;
    const double inner = (knob->width() / 2.0 - 1.5 * knob->arcWidth - 0.5) * ratio;
    double left = 0;
    double right = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (std::hypot(x + 0.5 - centre, y + 0.5 - centre) < inner) {
                continue;
            }
            const QColor pixel = image.pixelColor(x, y);
            const double closeness =
                1.0 - (std::abs(pixel.red() - track.red()) + std::abs(pixel.green() - track.green()) +
                       std::abs(pixel.blue() - track.blue())) /
                          96.0;
            if (closeness <= 0) {
                continue;
            }
            (2 * x + 1 < image.width() ? left : right) += closeness;
        }
    }
    if (left + right < 1 || std::abs(left - right) > 0.03 * (left + right)) {
        return QStringLiteral("%1: track %2 px left, %3 px right")
            .arg(knob->objectName())
            .arg(left)
            .arg(right);
    }
    return {};
}

} // namespace

class ScaledTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void gallery();
    void panel_data();
    void panel();

  private:
    void checkWindow(QWidget* window, const QString& name);
};

void ScaledTest::initTestCase() {
    const QString failure = PinnedFonts::install();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void ScaledTest::checkWindow(QWidget* window, const QString& name) {
    const QPixmap picture = window->grab();
    const QString unsaved = save(picture, name);
    QVERIFY2(unsaved.isEmpty(), qPrintable(unsaved));

    // Drawn at the scale, not drawn small and blown up.
    QCOMPARE(picture.devicePixelRatio(), scaleFactor());
    QCOMPARE(picture.width(), int(std::lround(window->width() * scaleFactor())));
    QCOMPARE(picture.height(), int(std::lround(window->height() * scaleFactor())));

    const QStringList clipped = clippedTexts(window);
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("; "))));

    // A lit glow is as wide at every scale: 6.4 logical pixels of blur, which
    // Qt applies in device pixels.
    for (Button* button : window->findChildren<Button*>()) {
        if (!button->status) {
            continue;
        }
        auto* glow = qobject_cast<QGraphicsDropShadowEffect*>(button->graphicsEffect());
        QVERIFY(glow);
        QCOMPARE(glow->blurRadius(), 6.4 * scaleFactor());
    }

    for (Knob* knob : window->findChildren<Knob*>()) {
        // Layouts work in logical pixels: a knob keeps its size at every scale.
        QVERIFY(knob->width() == 120 || knob->width() == 70);
        QCOMPARE(knob->height(), knob->width());
        const int value = knob->value;
        knob->value = knob->minimum;
        const QString offCentre = arcOffCentre(knob);
        knob->value = value;
        QVERIFY2(offCentre.isEmpty(), qPrintable(offCentre));
    }
}

void ScaledTest::gallery() {
    Gallery gallery;
    gallery.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gallery));
    checkWindow(&gallery, QStringLiteral("gallery"));

    // The focus rings, once the keyboard is in use: on a dial, then on a switch.
    const QList<Knob*> knobs = gallery.findChildren<Knob*>();
    knobs.first()->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(knobs.first(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), knobs.at(1));
    QString unsaved = save(gallery.grab(), QStringLiteral("gallery_focus_knob"));
    QVERIFY2(unsaved.isEmpty(), qPrintable(unsaved));
    for (Button* button : gallery.findChildren<Button*>()) {
        if (button->status) {
            button->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
    unsaved = save(gallery.grab(), QStringLiteral("gallery_focus_button"));
    QVERIFY2(unsaved.isEmpty(), qPrintable(unsaved));
}

void ScaledTest::panel_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(std::size(kPanels)); ++i) {
        QTest::newRow(kPanels[i].name) << i;
    }
}

void ScaledTest::panel() {
    QFETCH(int, index);
    const PanelModel& model = kPanels[index];
    ShellWorld world;
    world.control().plug(model.devsimModel);
    QMainWindow window;
    window.setStyleSheet(QStringLiteral("QMainWindow { background-color: #2c313c; }"));
    window.setCentralWidget(model.create());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Some arcs and switches on, to see them drawn.
    const QList<Knob*> knobs = window.findChildren<Knob*>();
    for (Knob* knob : knobs) {
        knob->setValue((knob->minimum + knob->maximum) / 2);
    }
    const QList<Button*> buttons = window.findChildren<Button*>();
    for (int i = 0; i < buttons.size(); i += 2) {
        buttons[i]->setStatus(true);
    }
    checkWindow(&window, QStringLiteral("panel_") + QLatin1String(model.name));
}

QTEST_MAIN(ScaledTest)
#include "tst_scaled.moc"
