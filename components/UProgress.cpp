#include "UProgress.h"

#include "Guard.h"
#include "ProgressBar.h"
#include "Timer.h"

#include <QKeyEvent>
#include <QVBoxLayout>

TProgressForm* ProgressForm = nullptr;

TProgressForm::TProgressForm(QWidget* mainForm)
    : QDialog(mainForm, Qt::Dialog | Qt::FramelessWindowHint)
    , ProgressBar(new TProgressBar(this))
    , CloseTimer(new TTimer(this))
{
    setFixedSize(200, 32);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ProgressBar);
    ProgressBar->SetRange(0, 100);

    CloseTimer->SetEnabled(false);
    CloseTimer->SetInterval(500);
    CloseTimer->SetOnTimer([this](QObject* sender) { CloseTimerTimer(sender); });
}

TModalResult TProgressForm::ShowModal()
{
    if (QWidget* over = parentWidget()) {
        const QRect area = over->frameGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    const TModalWait waiting;
    return exec() == QDialog::Accepted ? mrOk : mrCancel;
}

void TProgressForm::Close()
{
    if (isModal() && isVisible())
        reject();
    else
        hide();
}

void TProgressForm::CloseTimerTimer(QObject*)
{
    CloseTimer->SetEnabled(false);
    Close();
}

void TProgressForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
