#pragma once

#include <QByteArray>
#include <QLabel>

class TTimer;

// A label whose text, once written, can appear after a delay and vanish again after a second delay, each counted by
// a timer of its own from the write (or from the appearing). A delay of 0 or below means: show at once, or keep.
class TTimedLabel : public QLabel {
    Q_OBJECT

public:
    explicit TTimedLabel(QWidget* parent = nullptr);

    // Every write starts over, also with the same text.
    void SetText(const QByteArray& value);

    int AppearAfter() const { return FAppearAfter; }
    void SetAppearAfter(int milliseconds) { FAppearAfter = milliseconds; }
    int DisappearAfter() const { return FDisappearAfter; }
    void SetDisappearAfter(int milliseconds) { FDisappearAfter = milliseconds; }

    // The text on screen now.
    QByteArray Caption() const { return FCaption; }

    TTimer* AppearTimer() const { return FAppearTimer; }
    TTimer* DisappearTimer() const { return FDisappearTimer; }
    void AppearTimerTimer(QObject* sender);
    void DisappearTimerTimer(QObject* sender);

private:
    void SetCaption(const QByteArray& caption);
    void ArmDisappearTimer();

    TTimer* FAppearTimer;
    TTimer* FDisappearTimer;
    QByteArray FText;
    QByteArray FCaption;
    int FAppearAfter = 0;
    int FDisappearAfter = 0;
};
