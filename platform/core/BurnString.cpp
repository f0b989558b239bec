#include "BurnString.h"

#include <cstring>

void BurnString(QByteArray& s)
{
    // A value borrowed with fromRawData() has no storage of its own (capacity 0): its holder keeps its bytes.
    if (s.capacity() > 0) {
        // data() gives a shared value storage of its own. The whole allocation is cleared: bytes beyond the current
        // size may still hold what the string held before it was shortened, and bytes before its start what it held
        // before its front was removed, which only moves the start.
        char* bytes = s.data();
        const QByteArray::DataPointer& d = s.data_ptr();
        explicit_bzero(bytes - d.freeSpaceAtBegin(), static_cast<std::size_t>(d.constAllocatedCapacity()));
    }
    s.clear();
}

void BurnString(QString& s)
{
    if (s.capacity() > 0) {
        QChar* chars = s.data();
        const QString::DataPointer& d = s.data_ptr();
        explicit_bzero(chars - d.freeSpaceAtBegin(),
                       static_cast<std::size_t>(d.constAllocatedCapacity()) * sizeof(QChar));
    }
    s.clear();
}
