#include "app/halvern_app.h"

#include "app/resource.h"
#include "platform/version.h"

#include <QApplication>
#include <QFont>
#include <QIcon>

#include <cstdio>

namespace halvern::app {
namespace {

QIcon ApplicationIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/halvern-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

}  // namespace

void PrepareProcess()
{
    // Fractional scale factors are honoured as they are, so the window keeps
    // the proportions of its dialog units on any display.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

std::optional<QString> MissingDisplayReason()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY") ||
        qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) {
        return std::nullopt;
    }
    return QStringLiteral(
        "halvern: no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
        "start it from a desktop session.");
}

void ConfigureApplication()
{
    // Where settings would be kept; the tool never writes any.
    QCoreApplication::setOrganizationName(QString::fromUtf8("应用程序向导生成的本地应用程序"));
    QCoreApplication::setApplicationName(QStringLiteral("Halvern"));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(platform::kVersion));
    QApplication::setWindowIcon(ApplicationIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.halvern.Halvern"));
    // The edit and status font's face, as the desktop spells it.
    QFont::insertSubstitution(QString::fromUtf8(kEditFontFace), QStringLiteral("AR PL UMing CN"));
}

int RunWithApplication(int argc, char* argv[], const std::function<void()>& body)
{
    if (const auto reason = MissingDisplayReason()) {
        std::fprintf(stderr, "%s\n", qPrintable(*reason));
        return 1;
    }
    PrepareProcess();
    QApplication application(argc, argv);
    body();
    return 0;
}

bool CHalvernApp::InitInstance(DialogServices services)
{
    // Qt draws its widgets in the desktop's style itself: the application
    // object's names, icon and fonts are all that needs setting up.
    ConfigureApplication();
    {
        CHalvernDlg dialog(std::move(services));
        dialog.show();
        dialog.exec();  // its outcome changes nothing
    }
    return false;
}

}  // namespace halvern::app
