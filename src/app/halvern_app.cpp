#include "app/halvern_app.h"

#include "app/display_check.h"
#include "app/resource.h"
#include "app/resources.h"
#include "platform/version.h"

#include <QApplication>
#include <QFont>
#include <QIcon>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace halvern::app {
namespace {

std::optional<std::string> EnvironmentValue(const char* name)
{
    if (!qEnvironmentVariableIsSet(name)) {
        return std::nullopt;
    }
    return qgetenv(name).toStdString();
}

}  // namespace

void PrepareProcess()
{
    // Fractional scale factors are honoured as they are, so the window keeps
    // the proportions of its dialog units on any display.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

void ConfigureApplication()
{
    // Where settings would be kept; the tool never writes any.
    QCoreApplication::setOrganizationName(QString::fromUtf8("应用程序向导生成的本地应用程序"));
    QCoreApplication::setApplicationName(QStringLiteral("Halvern"));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(platform::kVersion));
    QApplication::setWindowIcon(LoadIcon(IDR_MAINFRAME));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.halvern.Halvern"));
    // The edit and status font's face, as the desktop spells it.
    QFont::insertSubstitution(QString::fromUtf8(kEditFontFace), QString::fromUtf8(kEditFontFallbackFace));
}

int RunWithApplication(int argc, char* argv[], const std::function<void()>& body)
{
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + std::max(argc, 0));
    const DisplaySettings settings = ReadDisplaySettings(arguments, EnvironmentValue);
    const DisplayVerdict verdict = CheckDisplay(settings, SystemDisplayProbes(settings));
    if (!verdict.choice) {
        std::fprintf(stderr, "halvern: %s\n", verdict.reason.c_str());
        return 1;
    }
    if (!verdict.choice->platformToSet.empty()) {
        qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(verdict.choice->platformToSet));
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
