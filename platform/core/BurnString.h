#pragma once

#include <QByteArray>
#include <QString>

// Overwrites a secret's bytes with zeros and empties the string. A string that shares its storage with other values
// gets storage of its own first, so the other holders keep their bytes. The zeroing survives optimisation.
void BurnString(QByteArray& s);
// The same for a text that held a secret on its way to or from the widgets.
void BurnString(QString& s);

// Burns a secret when the scope that holds it ends, however it ends.
class TBurnOnExit {
public:
    explicit TBurnOnExit(QByteArray& secret)
        : FSecret(secret)
    {}
    ~TBurnOnExit() { BurnString(FSecret); }
    TBurnOnExit(const TBurnOnExit&) = delete;
    TBurnOnExit& operator=(const TBurnOnExit&) = delete;

private:
    QByteArray& FSecret;
};
