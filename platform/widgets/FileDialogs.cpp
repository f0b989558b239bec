#include "FileDialogs.h"

#include "Guard.h"

#include <QDir>
#include <QFileInfo>

bool TFileDialog::Execute()
{
    QString name = FileName;
    const TModalWait waiting;
    if (!DialogService().FileDialog(FKind, Filter, DefaultExt, name) || name.isEmpty())
        return false;
    QFileInfo chosen(name);
    if (chosen.suffix().isEmpty() && !DefaultExt.isEmpty())
        chosen.setFile(name + u'.' + DefaultExt);
    FileName = chosen.absoluteFilePath();
    QDir::setCurrent(chosen.absolutePath());
    return true;
}
