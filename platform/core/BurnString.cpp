#include "BurnString.h"

#include <cstring>

void BurnString(QByteArray& s)
{
    // A value borrowed with fromRawData() has no storage of its own (capacity 0): its holder keeps its bytes.
    if (s.capacity() > 0) {
        // data() gives a shared value storage of its own. The whole allocation is cleared, since bytes beyond the
        // current size may still hold what the string held before it was shortened.
        char* bytes = s.data();
        explicit_bzero(bytes, static_cast<std::size_t>(s.capacity()));
    }
    s.clear();
}

void BurnString(QString& s)
{
    if (s.capacity() > 0) {
        QChar* chars = s.data();
        explicit_bzero(chars, static_cast<std::size_t>(s.capacity()) * sizeof(QChar));
    }
    s.clear();
}
