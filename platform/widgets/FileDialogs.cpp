#include "FileDialogs.h"

#include "Guard.h"

#include <QDir>
#include <QFileInfo>

bool TFileDialog::Execute()
{
    QString name = FileName;
    int index = FilterIndex;
    const TModalWait waiting;
    if (!DialogService().FileDialog(FKind, Filter, DefaultExt, name, index) || name.isEmpty())
        return false;
    FilterIndex = index;
    const QString typed = FilterExtension(Filter, index);
    const QString extension = typed.isEmpty() ? DefaultExt : typed;
    QFileInfo chosen(name);
    if (chosen.suffix().isEmpty() && !extension.isEmpty())
        chosen.setFile(name + u'.' + extension);
    FileName = chosen.absoluteFilePath();
    QDir::setCurrent(chosen.absolutePath());
    return true;
}
