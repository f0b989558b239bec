#include "ListItem.h"

#include "Exception.h"
#include "ListItems.h"
#include "RecordBlock.h"
#include "SecureMemory.h"

#include <cstring>
#include <limits>

namespace {

void CheckRecordSize(qsizetype size)
{
    if (size > std::numeric_limits<std::uint32_t>::max())
        throw Exception(QStringLiteral("Ein Eintrag der Liste ist zu groß (%1 Bytes)").arg(size));
}

} // namespace

TListItem::~TListItem()
{
    ReleaseData();
}

void TListItem::SetCaption(QByteArrayView value)
{
    if (value == Caption())
        return;
    const qsizetype row = FOwner->RowOfChangingCaption(*this);
    TFields fields = Fields();
    fields[0] = value;
    Rebuild(fields);
    FOwner->CaptionChanged(row);
}

QByteArrayView TListItem::SubItem(qsizetype index) const
{
    CheckSubItemIndex(index);
    return Field(index + 1);
}

void TListItem::AddSubItem(QByteArrayView value)
{
    TFields fields = Fields();
    const qsizetype field = FSubItemCount + 1;
    if (field < fields.size())
        fields[field] = value; // one of the two that the buffer holds empty
    else
        fields.append(value);
    Rebuild(fields);
    ++FSubItemCount;
    FOwner->SubItemChanged(*this, FSubItemCount - 1);
}

void TListItem::SetSubItem(qsizetype index, QByteArrayView value)
{
    CheckSubItemIndex(index);
    TFields fields = Fields();
    fields[index + 1] = value;
    Rebuild(fields);
    FOwner->SubItemChanged(*this, index);
}

void TListItem::Assign(QByteArrayView caption, QByteArrayView username, QByteArrayView password)
{
    AssignWith(caption, [&] { Rebuild({caption, username, password}); });
}

void TListItem::AssignShared(TRecordBlock& block, qsizetype begin, qsizetype usernameStart, qsizetype passwordStart,
                             qsizetype end)
{
    Q_ASSERT(FBlock != &block);
    Q_ASSERT(block.View()[begin] == '\x01' && block.View()[usernameStart - 1] == '\x02' &&
             block.View()[passwordStart - 1] == '\x03');
    CheckRecordSize(end - begin);
    char* record = block.Data() + begin;
    AssignWith({record + 1, usernameStart - begin - 2}, [&] {
        block.Share();
        ReleaseData();
        FData = record;
        FBlock = &block;
        FEnds[0] = static_cast<std::uint32_t>(usernameStart - 1 - begin);
        FEnds[1] = static_cast<std::uint32_t>(passwordStart - 1 - begin);
        FEnds[2] = static_cast<std::uint32_t>(end - begin);
        FFieldCount = RecordFields;
        FMoreEnds.reset();
    });
}

template <typename Install>
void TListItem::AssignWith(QByteArrayView caption, Install install)
{
    const bool captionChanged = caption != Caption();
    const qsizetype row = captionChanged ? FOwner->RowOfChangingCaption(*this) : -1;
    install();
    FSubItemCount = 2;
    if (captionChanged)
        FOwner->CaptionChanged(row);
    FOwner->SubItemChanged(*this, 0);
    FOwner->SubItemChanged(*this, 1);
}

TListItem::TFields TListItem::Fields() const
{
    TFields fields;
    const qsizetype count = std::max<qsizetype>(FFieldCount, RecordFields);
    for (qsizetype field = 0; field < count; ++field)
        fields.append(Field(field));
    return fields;
}

void TListItem::CheckSubItemIndex(qsizetype index) const
{
    if (index < 0 || index >= SubItemCount())
        throw Exception(QStringLiteral("Listenindex überschreitet das Maximum (%1)").arg(index));
}

void TListItem::Rebuild(const TFields& fields)
{
    qsizetype size = 0;
    for (QByteArrayView field : fields)
        size += 1 + field.size();
    CheckRecordSize(size);
    const qsizetype extra = fields.size() - RecordFields;
    std::unique_ptr<std::uint32_t[]> moreEnds(extra > 0 ? new std::uint32_t[static_cast<std::size_t>(extra)] : nullptr);
    // Blocks of secure memory come zeroed.
    auto* data = static_cast<char*>(SecureMemory::Allocate(static_cast<std::size_t>(size)));
    std::uint32_t ends[RecordFields] = {};
    qsizetype pos = 0;
    for (qsizetype field = 0; field < fields.size(); ++field) {
        const QByteArrayView value = fields[field];
        data[pos++] = static_cast<char>(field + 1);
        if (!value.isEmpty())
            std::memcpy(data + pos, value.data(), static_cast<std::size_t>(value.size()));
        pos += value.size();
        (field < RecordFields ? ends[field] : moreEnds[field - RecordFields]) = static_cast<std::uint32_t>(pos);
    }
    ReleaseData();
    FData = data;
    std::memcpy(FEnds, ends, sizeof ends);
    FFieldCount = static_cast<std::uint32_t>(fields.size());
    FMoreEnds = std::move(moreEnds);
}

void TListItem::ReleaseDataWithAllRows() noexcept
{
    if (FBlock) {
        FBlock->Leave();
        FBlock = nullptr;
        FData = nullptr;
        return;
    }
    ReleaseData();
}

void TListItem::ReleaseData() noexcept
{
    if (!FData)
        return;
    if (FBlock)
        FBlock->Release(FData - FBlock->Data(), Size());
    else
        SecureMemory::Release(FData, static_cast<std::size_t>(Size()));
    FBlock = nullptr;
    FData = nullptr;
}
