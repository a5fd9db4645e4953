// The baseline of the mixer start-up benchmark: a Qt Widgets program with one
// window and one label, nothing else.

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("Minimal Qt window");
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel("A minimal Qt Widgets program"));
    window.show();
    return application.exec();
}
