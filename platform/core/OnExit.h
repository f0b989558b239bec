#pragma once

#include <utility>

// Runs an action when the scope that holds it ends, however it ends: a flag cleared, a menu item enabled again, an
// update ended.
template <typename Action>
class TOnExit {
public:
    explicit TOnExit(Action action)
        : FAction(std::move(action))
    {}
    ~TOnExit() { FAction(); }
    TOnExit(const TOnExit&) = delete;
    TOnExit& operator=(const TOnExit&) = delete;

private:
    Action FAction;
};
