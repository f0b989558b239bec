#pragma once

#include "Dialogs.h"

#include <QString>

// The open and save dialogs of a window. Execute shows the dialog through the dialog service with the file type
// FilterIndex (from 1) shown first, and leaves the chosen one there; a name chosen without an extension gets the
// chosen type's, or DefaultExt, and the chosen file's folder becomes the process's current folder.
class TFileDialog {
public:
    explicit TFileDialog(TFileDialogKind kind)
        : FKind(kind)
    {}

    QString DefaultExt;
    QString Filter;
    QString FileName;
    int FilterIndex = 1;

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
