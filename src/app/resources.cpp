/*
 * Turns resource ids into Qt values through fixed tests on the id; nothing is kept between calls,
 * so a caller gets a freshly built value.
 */
#include "app/resources.h"

#include "app/resource.h"

namespace halvern::app {

std::optional<QString> LoadString(int id)
{
    if (id == IDS_ABOUTBOX) {
        return QString::fromUtf8(kAboutItemText);
    }
    return std::nullopt;
}

QIcon LoadIcon(int id)
{
    if (id != IDR_MAINFRAME) {
        return {};
    }
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        // Size 16 names ":/icons/halvern-16.png"; the one icon gathers these pictures as its
        // sizes.
        icon.addFile(QStringLiteral(":/icons/halvern-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

QPixmap LoadBitmap(int /*id*/)
{
    return {};
}

QString TemplateName(int id)
{
    switch (id) {
    case IDD_ABOUTBOX: return QStringLiteral("IDD_ABOUTBOX");
    case IDD_HALVERN_DIALOG: return QStringLiteral("IDD_HALVERN_DIALOG");
    default: return QString::number(id);
    }
}

}  // namespace halvern::app
