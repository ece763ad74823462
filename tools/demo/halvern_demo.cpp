// The real window against a simulated clock device, for trying the tool
// without the hardware: press START, and a moment later the device "arrives",
// is synchronised, and goes away again a few seconds later.
#include "app/halvern_app.h"
#include "app/halvern_dlg.h"
#include "sim_hid_backend.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

namespace {

using namespace std::chrono_literals;
using halvern::platform::DeviceBroadcast;

constexpr const char* kDevicePath = "/dev/hidraw-demo";
const DeviceBroadcast kInterfaceRecord{
    halvern::platform::kDbtDevTypDeviceInterface,
    L"\\\\?\\HID#VID_0C45&PID_800B&MI_03#0003&0C45&800B.0001#{4d1e55b2-f16f-11cf-88cb-001111000030}"};

}  // namespace

namespace {

void RunDemo()
{
    halvern::app::ConfigureApplication();

    auto backend = std::make_shared<halvern::sim::SimHidBackend>();
    halvern::device::CHidManager manager(backend);
    halvern::app::DialogServices services;
    services.pManager = &manager;
    services.makeMonitor = nullptr;  // the demo reports its device's comings and goings itself
    halvern::app::CHalvernDlg dialog(services);

    QTimer plugIn, unplug;
    plugIn.setSingleShot(true);
    unplug.setSingleShot(true);
    QObject::connect(&plugIn, &QTimer::timeout, [&] {
        halvern::sim::SimInterface clock;
        clock.path = kDevicePath;
        clock.product = L"Demo Desk Clock";
        clock.releaseNumber = 0x0105;
        backend->Plug(clock);
        dialog.OnDeviceChange(halvern::platform::kDbtDeviceArrival, &kInterfaceRecord, kDevicePath);
        unplug.start(6s);
    });
    QObject::connect(&unplug, &QTimer::timeout, [&] {
        backend->Unplug(kDevicePath);
        dialog.OnDeviceChange(halvern::platform::kDbtDeviceRemoveComplete, &kInterfaceRecord, kDevicePath);
    });
    // Runs after the window's own handling of the click.
    auto* startButton = dialog.findChild<QPushButton*>(QStringLiteral("IDC_START"));
    QObject::connect(startButton, &QPushButton::clicked, [&] {
        plugIn.stop();
        unplug.stop();
        if (startButton->text() == QStringLiteral("STOP")) {
            plugIn.start(800ms);
        }
    });
    dialog.show();
    dialog.exec();
}

}  // namespace

int main(int argc, char* argv[])
{
    return halvern::app::RunWithApplication(argc, argv, RunDemo);
}
