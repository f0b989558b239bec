#include "UMain.h"

TMainForm::TMainForm(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("MainForm"));
    resize(599, 471);
    setMinimumSize(330, 425);
}
