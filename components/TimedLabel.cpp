#include "TimedLabel.h"

#include "Cp1252.h"
#include "Timer.h"

TTimedLabel::TTimedLabel(QWidget* parent)
    : QLabel(parent)
    , FAppearTimer(new TTimer(this))
    , FDisappearTimer(new TTimer(this))
{}

void TTimedLabel::SetText(const QByteArray& value)
{
    FAppearTimer->SetEnabled(false);
    FDisappearTimer->SetEnabled(false);
    SetCaption(QByteArray());
    FText = value;
    if (FAppearAfter > 0) {
        FAppearTimer->SetInterval(FAppearAfter);
        FAppearTimer->SetOnTimer([this](QObject* sender) { AppearTimerTimer(sender); });
        FAppearTimer->SetEnabled(true);
        return;
    }
    SetCaption(FText);
    ArmDisappearTimer();
}

void TTimedLabel::AppearTimerTimer(QObject*)
{
    FAppearTimer->SetEnabled(false);
    SetCaption(FText);
    ArmDisappearTimer();
}

void TTimedLabel::DisappearTimerTimer(QObject*)
{
    FDisappearTimer->SetEnabled(false);
    SetCaption(QByteArray());
}

void TTimedLabel::ArmDisappearTimer()
{
    if (FDisappearAfter <= 0)
        return;
    FDisappearTimer->SetInterval(FDisappearAfter);
    FDisappearTimer->SetOnTimer([this](QObject* sender) { DisappearTimerTimer(sender); });
    FDisappearTimer->SetEnabled(true);
}

void TTimedLabel::SetCaption(const QByteArray& caption)
{
    FCaption = caption;
    setText(Cp1252::Decode(caption));
}
