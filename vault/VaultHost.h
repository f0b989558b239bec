#pragma once

#include "DialogTypes.h"

#include <QString>

// What the vault needs of the window that owns it: the questions it asks when an image does not verify, the change
// of master password it offers for another try, and the text of the status lamp.
class TVaultHost {
public:
    virtual ~TVaultHost() = default;

    virtual TModalResult MessageDlg(const QString& message, TMsgDlgType type, TMsgDlgButtons buttons,
                                    int helpContext) = 0;
    // Asks for the current master password and a new one, and may replace the vault's master password.
    virtual void ChangeMasterPassword() = 0;
    // The text typed into the status lamp; "PROBE" opens images without checking their digest.
    virtual QString CardStatusText() const = 0;
};
