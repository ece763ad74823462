// The baseline for the start-up benchmark: a bare Qt dialog with one label
// that a 66 ms timer updates with the local time, as the tool's clock does.
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QLabel>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Bare Dialog"));
    auto* clock = new QLabel(&dialog);
    clock->setGeometry(10, 10, 300, 30);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [clock] {
        clock->setText(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss-zzz")));
    });
    timer.start(66);
    dialog.resize(520, 300);
    dialog.show();
    return dialog.exec();
}
