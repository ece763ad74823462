/*
 * Builds the About box as a fixed-size dialog whose child widgets are placed by hand from
 * dialog-unit rectangles. UseDialogFont runs before any child exists, because it sets the font
 * they inherit and returns the base that turns units into pixels.
 */
#include "app/about_dlg.h"

#include "app/dialog_units.h"
#include "app/resource.h"
#include "app/resources.h"

#include <QLabel>
#include <QPushButton>

namespace halvern::app {

CAboutDlg::CAboutDlg(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint)
{
    setObjectName(TemplateName(IDD_ABOUTBOX));
    setWindowTitle(QString::fromUtf8(kAboutCaption));
    const DialogBaseUnits base = UseDialogFont(*this);

    auto* icon = new QLabel(this);
    const QRect iconRect = ToPixelRect({14, 14, 21, 20}, base);
    icon->setGeometry(iconRect);
    // The label does not scale its pixmap, so the shorter side is used: with a base of 7 by 15,
    // 21x20 units become 37x38 pixels and the icon is asked for at 37.
    icon->setPixmap(LoadIcon(IDR_MAINFRAME).pixmap(std::min(iconRect.width(), iconRect.height())));

    // Plain text: an ampersand shows as typed.
    auto* name = new QLabel(QString::fromUtf8("Halvern，1.0 版"), this);
    name->setTextFormat(Qt::PlainText);
    name->setGeometry(ToPixelRect({42, 14, 114, 8}, base));
    auto* line2 = new QLabel(QStringLiteral("Keeps your device's clock right."), this);
    line2->setTextFormat(Qt::PlainText);
    line2->setGeometry(ToPixelRect({42, 26, 114, 8}, base));
    // Labels only grow here, so text wider or taller than its unit rectangle is not clipped.
    for (QLabel* label : {name, line2}) {
        QRect r = label->geometry();
        r.setHeight(std::max(r.height(), label->sizeHint().height()));
        r.setWidth(std::max(r.width(), label->sizeHint().width()));
        label->setGeometry(r);
    }

    auto* ok = new QPushButton(QString::fromUtf8("确定"), this);
    ok->setObjectName(QStringLiteral("IDOK"));
    ok->setGeometry(ToPixelRect({113, 41, 50, 14}, base));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    const DialogRect size = ToPixels({0, 0, 170, 62}, base);
    setFixedSize(size.width, size.height);
}

}  // namespace halvern::app
