// The About box: the tool's icon, name and version, and an OK button.
#pragma once

#include <QDialog>

namespace halvern::app {

class CAboutDlg final : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* owner);
};

}  // namespace halvern::app
