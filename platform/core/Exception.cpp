#include "Exception.h"

#include <utility>

namespace {
// Messages are shown in message boxes that hold 255 characters at most.
constexpr qsizetype MaxMessageLength = 255;
} // namespace

Exception::Exception(QString message)
    : FMessage(std::move(message))
{
    if (FMessage.size() > MaxMessageLength)
        FMessage.truncate(MaxMessageLength);
    FUtf8 = FMessage.toUtf8();
}
