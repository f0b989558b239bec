#include "ProgressBar.h"

#include <algorithm>

TProgressBar::TProgressBar(QWidget* parent)
    : QProgressBar(parent)
{
    setTextVisible(false);
    QProgressBar::setRange(FMin, FMax);
    QProgressBar::setValue(FPosition);
}

void TProgressBar::SetRange(int min, int max)
{
    FMin = min;
    FMax = std::max(min, max);
    FPosition = std::clamp(FPosition, FMin, FMax);
    QProgressBar::setRange(FMin, FMax);
    QProgressBar::setValue(FPosition);
}

void TProgressBar::SetPosition(int value)
{
    FPosition = std::clamp(value, FMin, FMax);
    QProgressBar::setValue(FPosition);
}

void TProgressBar::StepIt()
{
    const qint64 next = qint64(FPosition) + FStep;
    SetPosition(next > FMax ? FMin : static_cast<int>(next));
}
