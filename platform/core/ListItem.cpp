#include "ListItem.h"

#include "Exception.h"
#include "ListItems.h"

#include <cstring>

QByteArrayView TListItem::Field(qsizetype field) const
{
    const qsizetype begin = field == 0 ? 0 : FEnds[field - 1];
    return FBytes.View().sliced(begin, FEnds[field] - begin);
}

void TListItem::SetCaption(QByteArrayView value)
{
    if (value == Caption())
        return;
    TFields fields = Fields();
    fields[0] = value;
    Rebuild(fields);
    FOwner.CaptionChanged(*this);
}

QByteArrayView TListItem::SubItem(qsizetype index) const
{
    CheckSubItemIndex(index);
    return Field(index + 1);
}

void TListItem::AddSubItem(QByteArrayView value)
{
    TFields fields = Fields();
    fields.append(value);
    Rebuild(fields);
    FOwner.SubItemChanged(*this, SubItemCount() - 1);
}

void TListItem::SetSubItem(qsizetype index, QByteArrayView value)
{
    CheckSubItemIndex(index);
    TFields fields = Fields();
    fields[index + 1] = value;
    Rebuild(fields);
    FOwner.SubItemChanged(*this, index);
}

void TListItem::Assign(QByteArrayView caption, QByteArrayView username, QByteArrayView password)
{
    const bool captionChanged = caption != Caption();
    Rebuild({caption, username, password});
    if (captionChanged)
        FOwner.CaptionChanged(*this);
    FOwner.SubItemChanged(*this, 0);
    FOwner.SubItemChanged(*this, 1);
}

TListItem::TFields TListItem::Fields() const
{
    TFields fields;
    for (qsizetype field = 0; field < FEnds.size(); ++field)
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
        size += field.size();
    TSecretBytes bytes(size);
    QVarLengthArray<qsizetype, 3> ends;
    qsizetype pos = 0;
    for (QByteArrayView field : fields) {
        if (!field.isEmpty())
            std::memcpy(bytes.Data() + pos, field.data(), static_cast<std::size_t>(field.size()));
        pos += field.size();
        ends.append(pos);
    }
    FBytes = std::move(bytes);
    FEnds = std::move(ends);
}
