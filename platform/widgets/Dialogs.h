#pragma once

#include "DialogTypes.h"

#include <QByteArray>
#include <QString>

// Message boxes and input boxes. Each is a modal wait (Guard.h) while it is open. They all go through one service,
// which the application sets to real dialogs and a test to a script. A carriage return in a message starts a new line;
// Esc and the close box count as Cancel where the box has a Cancel button. Input fields take only characters that code
// page 1252 holds; the value is its bytes.

enum class TEcho { Normal, Masked };
// What a field takes besides: an entry's field refuses the bytes 0x01 to 0x03, which separate the fields in the vault
// text, and an entry's Password is not taken while it ends in a blank or a control character (0x00 to 0x20), which
// the stored text drops when the entry comes last; any other field, such as a master password, takes all that the
// code page holds.
enum class TFieldText { Entry, Password, AnyCodePage };
enum class TFileDialogKind { Open, Save };

class TDialogService {
public:
    virtual ~TDialogService() = default;
    // The default button, which Return presses, is the first one unless one is named.
    virtual TModalResult MessageDlg(const QString& message, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext,
                                    TMsgDlgButtons defaultButton) = 0;
    // True on OK, with the field in value; false on Cancel, value untouched.
    virtual bool InputQuery(const QString& caption, const QString& prompt, QByteArray& value, TEcho echo,
                            TFieldText text) = 0;
    // Lets the user choose a file; the filter is one or more types "Description|*.ext", one after the other
    // ("Keyfile|*.key|Text|*.txt"), a type may have several patterns ("*.key;*.tkey"). filterIndex, from 1, is the
    // type shown first, and on True the one chosen. An open dialog offers only existing files, a save dialog replaces
    // a file without asking. True with the chosen name, false on Cancel.
    virtual bool FileDialog(TFileDialogKind kind, const QString& filter, const QString& defaultExt, QString& fileName,
                            int& filterIndex) = 0;
};

// A dialog's text as it is shown: a carriage return starts a new line.
QString DialogLines(QString text);
// The number of file types in a file dialog's filter, and the extension of the type at the index (from 1): that of its
// first pattern "*.ext"; empty for a pattern such as "*" or an index out of range.
int FilterCount(const QString& filter);
QString FilterExtension(const QString& filter, int index);

// The service in use, and the one that shows real dialogs. SetDialogService returns the one it replaces.
TDialogService& DialogService();
TDialogService* SetDialogService(TDialogService* service);

class TQtDialogService : public TDialogService {
public:
    TModalResult MessageDlg(const QString& message, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext,
                            TMsgDlgButtons defaultButton) override;
    bool InputQuery(const QString& caption, const QString& prompt, QByteArray& value, TEcho echo,
                    TFieldText text) override;
    bool FileDialog(TFileDialogKind kind, const QString& filter, const QString& defaultExt, QString& fileName,
                    int& filterIndex) override;
};

TModalResult MessageDlg(const QString& message, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext,
                        TMsgDlgButtons defaultButton = {});
// A masked field hides its text; the box offers to show it, where it can be read but not selected or copied.
bool InputQuery(const QString& caption, const QString& prompt, QByteArray& value, TEcho echo = TEcho::Normal,
                TFieldText text = TFieldText::Entry);
// The field on OK, the preset on Cancel.
QByteArray InputBox(const QString& caption, const QString& prompt, const QByteArray& preset, TEcho echo = TEcho::Normal,
                    TFieldText text = TFieldText::Entry);
