#pragma once

#include "Events.h"

#include <QIcon>

#include <cstdint>

using HICON = std::uintptr_t; // 0: no icon

// An image that hands out a handle by which the tray finds it, and reports every change of its image.
class TIcon : public QObject {
    Q_OBJECT

public:
    explicit TIcon(QObject* owner = nullptr);
    ~TIcon() override;

    // Copies the other icon's image; none empties this one.
    void Assign(const TIcon* source);
    const QIcon& Image() const { return FImage; }
    void SetImage(const QIcon& image);
    bool Empty() const { return FImage.isNull(); }

    // Made when first asked for, 0 for an empty image; a new image gets a new handle.
    HICON Handle();

    TNotifyEvent OnChange;

private:
    void ReleaseHandle();

    QIcon FImage;
    HICON FHandle = 0;
};

// The image behind a handle, or an empty one when the handle is no longer valid.
QIcon IconOfHandle(HICON handle);
