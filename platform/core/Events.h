#pragma once

#include <QObject>

#include <functional>

// An event handler with the object that raised it as its only argument.
using TObject = QObject;
using TNotifyEvent = std::function<void(TObject* sender)>;
