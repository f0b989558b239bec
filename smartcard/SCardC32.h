#pragma once

#include "StringList.h"

#include <QObject>

class TPopupMenu;

// The chip card component. The reader library is not part of this build yet, so the component cannot be switched
// on: the program runs without card storage and says so in its status line.
class TSmartCard : public QObject {
    Q_OBJECT

public:
    explicit TSmartCard(QObject* owner = nullptr);

    bool Active() const { return FActive; }
    // Switching on raises an error while no reader library can be loaded.
    void SetActive(bool value);

    // The lines name=value of the card information; empty while no card can be reached.
    TStringList CardInfo();

    TPopupMenu* ConfigPopupMenu = nullptr;

private:
    bool FActive = false;
};
