#include "RecordBlock.h"

#include <cstring>

#include <algorithm>
#include <utility>

TRecordBlock::TRecordBlock(TSecretBytes&& bytes, qsizetype from) noexcept
    : FBytes(std::move(bytes))
    , FFrom(std::clamp<qsizetype>(from, 0, FBytes.Size()))
{
    if (FFrom > 0)
        explicit_bzero(FBytes.Data(), static_cast<std::size_t>(FFrom));
}

TRecordBlock* TRecordBlock::Copy(QByteArrayView text)
{
    return Adopt(TSecretBytes(text), 0);
}

TRecordBlock* TRecordBlock::Adopt(TSecretBytes&& bytes, qsizetype from)
{
    return new TRecordBlock(std::move(bytes), from);
}

void TRecordBlock::Release(qsizetype offset, qsizetype size) noexcept
{
    if (--FUsers == 0) {
        delete this;
        return;
    }
    if (size > 0)
        explicit_bzero(Data() + offset, static_cast<std::size_t>(size));
}
