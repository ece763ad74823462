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
    const QRect iconRect = ToPixelRect({HALVERN_RECT_ABOUT_ICON}, base);
    icon->setGeometry(iconRect);
    icon->setPixmap(LoadIcon(IDR_MAINFRAME).pixmap(std::min(iconRect.width(), iconRect.height())));

    // Plain text: an ampersand shows as typed.
    auto* name = new QLabel(QString::fromUtf8(HALVERN_TEXT_ABOUT_NAME), this);
    name->setTextFormat(Qt::PlainText);
    name->setGeometry(ToPixelRect({HALVERN_RECT_ABOUT_NAME}, base));
    auto* line2 = new QLabel(QStringLiteral(HALVERN_TEXT_ABOUT_LINE2), this);
    line2->setTextFormat(Qt::PlainText);
    line2->setGeometry(ToPixelRect({HALVERN_RECT_ABOUT_LINE2}, base));
    for (QLabel* label : {name, line2}) {
        QRect r = label->geometry();
        r.setHeight(std::max(r.height(), label->sizeHint().height()));
        r.setWidth(std::max(r.width(), label->sizeHint().width()));
        label->setGeometry(r);
    }

    auto* ok = new QPushButton(QString::fromUtf8(HALVERN_TEXT_ABOUT_OK), this);
    ok->setObjectName(QStringLiteral("IDOK"));
    ok->setGeometry(ToPixelRect({HALVERN_RECT_ABOUT_OK}, base));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    const DialogRect size = ToPixels({HALVERN_ABOUT_RECT}, base);
    setFixedSize(size.width, size.height);
}

}  // namespace halvern::app
