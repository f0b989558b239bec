#pragma once

#include "Dialogs.h"

#include <QString>

// The open and save dialogs of a window. Execute shows the dialog through the dialog service; a name chosen without
// an extension gets DefaultExt, and the chosen file's folder becomes the process's current folder.
class TFileDialog {
public:
    explicit TFileDialog(TFileDialogKind kind)
        : FKind(kind)
    {}

    QString DefaultExt;
    QString Filter;
    QString FileName;

    bool Execute();

private:
    TFileDialogKind FKind;
};

class TOpenDialog : public TFileDialog {
public:
    TOpenDialog()
        : TFileDialog(TFileDialogKind::Open)
    {}
};

class TSaveDialog : public TFileDialog {
public:
    TSaveDialog()
        : TFileDialog(TFileDialogKind::Save)
    {}
};
