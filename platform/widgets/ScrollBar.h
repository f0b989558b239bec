#pragma once

#include <QRect>
#include <QScrollBar>

#include <optional>

// A scroll bar that repaints only when what it shows changes. In a long list, a row added or removed changes the range
// by one and moves the slider by a fraction of a pixel; a plain scroll bar repaints itself whole all the same.
class TScrollBar : public QScrollBar {
    Q_OBJECT

public:
    explicit TScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void sliderChange(SliderChange change) override;

private:
    // What a new range or value can change on screen: where the slider stands, and whether the bar is at either end.
    struct TLook {
        QRect Slider;
        bool AtMinimum = false;
        bool AtMaximum = false;
        bool operator==(const TLook&) const = default;
    };

    TLook Look() const;

    std::optional<TLook> FPainted; // as the last paint showed it
};
