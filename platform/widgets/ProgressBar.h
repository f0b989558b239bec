#pragma once

#include <QProgressBar>

// A progress bar whose position always lies within Min..Max: a position outside is clamped, and a new range pulls the
// position into it. A new bar has the range 0..100 at position 0. StepIt advances by Step and starts over at Min
// once Max is passed.
class TProgressBar : public QProgressBar {
    Q_OBJECT

public:
    explicit TProgressBar(QWidget* parent = nullptr);

    int Min() const { return FMin; }
    void SetMin(int value) { SetRange(value, FMax); }
    int Max() const { return FMax; }
    void SetMax(int value) { SetRange(FMin, value); }
    void SetRange(int min, int max);

    int Position() const { return FPosition; }
    void SetPosition(int value);

    int Step() const { return FStep; }
    void SetStep(int value) { FStep = value; }
    void StepIt();

    QString Hint() const { return toolTip(); }
    void SetHint(const QString& hint) { setToolTip(hint); }

private:
    int FMin = 0;
    int FMax = 100;
    int FPosition = 0;
    int FStep = 10;
};
