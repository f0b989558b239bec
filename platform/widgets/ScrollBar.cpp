#include "ScrollBar.h"

#include <QStyle>
#include <QStyleOptionSlider>

TScrollBar::TScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent)
{}

TScrollBar::TLook TScrollBar::Look() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
            value() == minimum(), value() == maximum()};
}

void TScrollBar::paintEvent(QPaintEvent* event)
{
    FPainted = Look();
    QScrollBar::paintEvent(event);
}

// Everything else that changes the look (size, style, palette, state, the mouse over it or pressing it) repaints by
// its own way.
void TScrollBar::sliderChange(SliderChange change)
{
    const bool mayLookTheSame = change == SliderRangeChange || change == SliderValueChange;
    if (mayLookTheSame && FPainted && Look() == *FPainted)
        return;
    QScrollBar::sliderChange(change);
}
