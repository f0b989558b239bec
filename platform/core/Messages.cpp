#include "Messages.h"

#include "Guard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <mutex>
#include <unordered_map>
#include <utility>

namespace {

const QEvent::Type PostedMessage = static_cast<QEvent::Type>(QEvent::registerEventType());

class TMessageEvent : public QEvent {
public:
    TMessageEvent(UINT message, WPARAM wParam, LPARAM lParam)
        : QEvent(PostedMessage)
        , Message{message, wParam, lParam, 0}
    {}
    TMessage Message;
};

class TMessageWindow : public QObject {
public:
    explicit TMessageWindow(TWndMethod method)
        : FMethod(std::move(method))
    {}

    bool event(QEvent* event) override
    {
        if (event->type() != PostedMessage)
            return QObject::event(event);
        if (FDeallocated)
            return true;
        TMessage& message = static_cast<TMessageEvent*>(event)->Message;
        ++FDispatching;
        Guarded([&] { FMethod(message); });
        --FDispatching;
        return true;
    }

    // A window deallocated by its own method goes once the method has returned; it takes no message meanwhile.
    void Deallocate()
    {
        if (FDispatching == 0) {
            delete this;
            return;
        }
        FDeallocated = true;
        deleteLater();
    }

private:
    TWndMethod FMethod;
    int FDispatching = 0;
    bool FDeallocated = false;
};

// The windows by handle. The lock is held while a message is posted, so a window cannot be deallocated half-way
// through; deleting a window drops the messages still queued for it.
struct TWindowRegistry {
    std::mutex Lock;
    std::unordered_map<HWND, TMessageWindow*> Windows;
    HWND NextHandle = 1;
};

TWindowRegistry& Registry()
{
    static TWindowRegistry registry;
    return registry;
}

} // namespace

HWND AllocateHWnd(TWndMethod method)
{
    auto* window = new TMessageWindow(std::move(method));
    TWindowRegistry& registry = Registry();
    const std::lock_guard<std::mutex> lock(registry.Lock);
    const HWND handle = registry.NextHandle++;
    registry.Windows.emplace(handle, window);
    return handle;
}

void DeallocateHWnd(HWND window)
{
    TMessageWindow* found = nullptr;
    {
        TWindowRegistry& registry = Registry();
        const std::lock_guard<std::mutex> lock(registry.Lock);
        const auto it = registry.Windows.find(window);
        if (it == registry.Windows.end())
            return;
        found = it->second;
        registry.Windows.erase(it);
    }
    found->Deallocate();
}

LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM)
{
    return 0;
}

extern "C" int PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    TWindowRegistry& registry = Registry();
    const std::lock_guard<std::mutex> lock(registry.Lock);
    const auto it = registry.Windows.find(window);
    if (it == registry.Windows.end())
        return 0;
    QCoreApplication::postEvent(it->second, new TMessageEvent(message, wParam, lParam));
    return 1;
}
