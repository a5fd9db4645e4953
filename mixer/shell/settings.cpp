/*
 * Builds a dialog of three option boxes, sends the user's choices to the DeviceBringUp controller
 * it owns, and shows what that controller reports back: the options it sets, the steps that fail
 * and the USB error count. A box the user changes calls controller->choose with its text. A box
 * the controller changes is updated with its signals blocked, so the value is not sent back. OK
 * hides the dialog and emits resetRequested, and showOnDriverRequest brings it forward and keeps
 * it on top.
 */
#include "settings.h"

#include <QComboBox>
#include <QDebug>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const char* const kTitleStyle = "font-size: 18px; font-weight: bold; color: #00FFFF;";
const char* const kCaptionStyle = "font-size: 14px; color: #008888;";

QLabel* centredLabel(const QString& text, const char* style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(style);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Non-editable, with the first item selected; this happens before any signal is connected, so
// nothing reaches the device.
QComboBox* optionBox(const QStringList& items, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setEditable(false);
    box->addItems(items);
    box->setCurrentIndex(0);
    return box;
}

} // namespace

Settings::Settings() : QDialog(nullptr) {
    qDebug().noquote() << "Settings dialog created.";
    setWindowTitle("Settings");
    setStyleSheet("QDialog { background-color: #2c313c; color: white; }");

    controller = new DeviceBringUp(this);

    mainLayout = new QVBoxLayout(this);
    mainLayout->setAlignment(Qt::AlignCenter);
    mainLayout->setContentsMargins(40, 10, 40, 40);
    const QPixmap icon(":/icon/icon.png");
    if (!icon.isNull()) {
        setWindowIcon(QIcon(icon));
    }

    using Option = DeviceBringUp::Option;
    mainLayout->addWidget(centredLabel(tr("Settings"), kTitleStyle, this));
    mainLayout->addWidget(centredLabel(tr("Buffer Size"), kCaptionStyle, this));
    // Box items come from the controller, so their texts match those that choose and optionShown
    // use.
    bufferSizeBox = optionBox(DeviceBringUp::items(Option::BufferSize), this);
    bufferSizeBox->setObjectName("bufferSizeBox");
    mainLayout->addWidget(bufferSizeBox);
    mainLayout->addWidget(centredLabel(tr("USB Latency Size"), kCaptionStyle, this));
    latencyBox = optionBox(DeviceBringUp::items(Option::Latency), this);
    latencyBox->setObjectName("latencyBox");
    mainLayout->addWidget(latencyBox);
    mainLayout->addWidget(centredLabel(tr("Safe Mode"), kCaptionStyle, this));
    safeModeBox = optionBox(DeviceBringUp::items(Option::SafeMode), this);
    safeModeBox->setObjectName("safeModeBox");
    mainLayout->addWidget(safeModeBox);
    // Connected only now: construction applies nothing to the device.
    for (const Option option : {Option::Latency, Option::BufferSize, Option::SafeMode}) {
        QComboBox* box = boxOf(option);
        // The controller gets the item text, not its index.
        connect(box, &QComboBox::currentIndexChanged, controller,
                [this, box, option] { controller->choose(option, box->currentText()); });
    }
    connect(controller, &DeviceBringUp::optionShown, this, &Settings::showOption);
    connect(controller, &DeviceBringUp::stepFailed, this, &Settings::showFailure);
    // A later successful option hides an earlier failure message and shrinks the dialog back.
    connect(controller, &DeviceBringUp::optionApplied, this, [this] {
        if (failureLabel != nullptr && !failureLabel->isHidden()) {
            failureLabel->hide();
            adjustSize();
        }
    });
    connect(controller, &DeviceBringUp::usbErrorCountRead, this, &Settings::showUsbErrorCount);

    mainLayout->addSpacing(20);
    auto* okButton = new QPushButton("OK", this);
    okButton->setObjectName("okButton");
    okButton->setStyleSheet("background-color: #008888; color: white; font-size: 14px;");
    // OK hides the dialog rather than closing it, so the same dialog and controller are shown
    // again later.
    connect(okButton, &QPushButton::clicked, this, [this] {
        hide();
        emit resetRequested();
    });
    mainLayout->addWidget(okButton, 0, Qt::AlignCenter);
    mainLayout->addStretch();
    mainLayout->setSpacing(15);
    usbErrorLabel = centredLabel(tr("USB Error"), "font-size: 10px; color: #888888;", this);
    usbErrorLabel->setObjectName("usbErrorLabel");
    mainLayout->addWidget(usbErrorLabel);
    usbErrorLabel->hide();
}

Settings::~Settings() {
    // The connection is closed before the dialog reports its end.
    delete controller;
    qDebug().noquote() << "Settings dialog closed and resources cleaned up.";
}

// SafeMode, and any other value, falls through to safeModeBox.
QComboBox* Settings::boxOf(DeviceBringUp::Option option) const {
    switch (option) {
    case DeviceBringUp::Option::Latency:
        return latencyBox;
    case DeviceBringUp::Option::BufferSize:
        return bufferSizeBox;
    case DeviceBringUp::Option::SafeMode:
        break;
    }
    return safeModeBox;
}

void Settings::showOption(DeviceBringUp::Option option, const QString& text) {
    QComboBox* box = boxOf(option);
    // Shown only: the bring-up applies its own values.
    const QSignalBlocker blocker(box);
    // findText returns -1 for a text not in the list, which leaves the box with no item selected.
    box->setCurrentIndex(box->findText(text));
}

void Settings::showFailure(DeviceBringUp::Option, DeviceBringUp::Recovery recovery) {
    // Created on the first failure only, just above the OK button, and reused for later failures.
    if (failureLabel == nullptr) {
        failureLabel = centredLabel(QString(), "font-size: 12px; color: #FF8080;", this);
        failureLabel->setObjectName("failureLabel");
        failureLabel->setWordWrap(true);
        mainLayout->insertWidget(mainLayout->indexOf(findChild<QPushButton*>("okButton")), failureLabel);
    }
    // The message depends on whether the controller got audio running again after the failed step.
    failureLabel->setText(recovery == DeviceBringUp::Recovery::AudioRestarted
                              ? tr("The device did not take this setting. It keeps the one shown, "
                                   "and audio is running again.")
                              : tr("The device did not take this setting, and audio could not be "
                                   "started again. Check the connection to the interface."));
    failureLabel->show();
    // A wrapped label only gets the height its text needs once its width is
    // fixed: left to the centred layout, it is cut after two lines. It takes
    // the width the option boxes have.
    const int width = std::max(bufferSizeBox->width(), bufferSizeBox->sizeHint().width());
    failureLabel->setFixedWidth(width);
    failureLabel->setMinimumHeight(failureLabel->heightForWidth(width));
    adjustSize();
}

void Settings::showUsbErrorCount(uint32_t count) {
    // A count of zero hides the label again.
    if (count != 0) {
        usbErrorLabel->show();
        usbErrorLabel->setText(tr("USB Error Count: %1").arg(count));
    } else {
        usbErrorLabel->hide();
    }
}

void Settings::showOnDriverRequest() {
    // Changing the window flags hides a visible window, so it is shown again right after.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    show();
    // A minimised dialog is restored to its normal size before it is raised.
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
    qDebug().noquote() << "Received signal from pipe thread to show settings window.";
}
