// The mixer's window: finds out which model is connected, shows its panel with
// the model and firmware version in the title, and watches the connection.
#pragma once

#include <QMainWindow>

#include <cstdint>

class MireltoIoControl;
class QLabel;
class QTimer;
class QVBoxLayout;
class Settings;

class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Set by start-up right after construction.
    Settings* settingsDialog = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private slots:
    void detectDevice();
    void watchDevice();

  private:
    void clearBaseLayout();
    void showStatus(const QString& text);
    void replaceMeterDevice();

    uint32_t devicePid = 0;
    QVBoxLayout* baseLayout = nullptr;
    QTimer* detectTimer = nullptr;
    QTimer* meterTimer = nullptr;
    MireltoIoControl* meterDevice = nullptr;
    QLabel* statusLabel = nullptr;
    uint32_t pidErrorCount = 0;
};
