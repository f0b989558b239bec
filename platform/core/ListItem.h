#pragma once

#include "SecureMemory.h"

#include <QByteArrayView>
#include <QVarLengthArray>

class TListItems;

// One row of the entry list: a caption (the Account) and its sub-items (Username, Password), bytes in code page 1252.
// Setting the caption to a new value re-sorts the list the row belongs to. The fields lie one after another in one
// buffer of the row's own in secure memory, which is zeroed whenever it is replaced and when the row goes.
class TListItem {
public:
    ~TListItem() = default;
    TListItem(const TListItem&) = delete;
    TListItem& operator=(const TListItem&) = delete;

    QByteArrayView Caption() const { return Field(0); }
    void SetCaption(QByteArrayView value);

    qsizetype SubItemCount() const { return FEnds.size() - 1; }
    QByteArrayView SubItem(qsizetype index) const;
    void AddSubItem(QByteArrayView value);
    void SetSubItem(qsizetype index, QByteArrayView value);

    // Sets the caption, then gives the row exactly these two sub-items: a row read from a vault, made in one step.
    void Assign(QByteArrayView caption, QByteArrayView username, QByteArrayView password);

private:
    friend class TListItems;
    explicit TListItem(TListItems& owner)
        : FOwner(owner)
    {}
    using TFields = QVarLengthArray<QByteArrayView, 3>;
    QByteArrayView Field(qsizetype field) const;
    // The caption and the sub-items, in that order, as they lie in the buffer now.
    TFields Fields() const;
    void CheckSubItemIndex(qsizetype index) const;
    // Replaces the buffer by the given fields; the values may lie in the old buffer.
    void Rebuild(const TFields& fields);

    TListItems& FOwner;
    TSecretBytes FBytes;
    // Where each field ends in FBytes: the caption first, then the sub-items.
    QVarLengthArray<qsizetype, 3> FEnds{0};
};
