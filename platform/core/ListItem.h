#pragma once

#include <QByteArrayView>
#include <QVarLengthArray>

#include <cstdint>
#include <memory>

class TListItems;
class TRecordBlock;

// One row of the entry list: a caption (the Account) and its sub-items (Username, Password), bytes in code page 1252.
// Setting the caption to a new value re-sorts the list the row belongs to.
//
// The fields lie in one buffer of the row's own in secure memory, which is zeroed whenever it is replaced and when the
// row goes. They lie there as the vault text writes a row: each after a byte of its own, 0x01 before the caption, 0x02
// and 0x03 before the first two sub-items (which the buffer holds, empty, also while the row has fewer), 0x04 and on
// before further ones. The text is then written a row at a time (Record). A row read from a vault text can keep its
// fields in that text, which its rows share (TRecordBlock), until they are first changed.
class TListItem {
public:
    ~TListItem();
    TListItem(const TListItem&) = delete;
    TListItem& operator=(const TListItem&) = delete;

    QByteArrayView Caption() const { return Field(0); }
    void SetCaption(QByteArrayView value);

    qsizetype SubItemCount() const { return FSubItemCount; }
    QByteArrayView SubItem(qsizetype index) const;
    void AddSubItem(QByteArrayView value);
    void SetSubItem(qsizetype index, QByteArrayView value);

    // Sets the caption, then gives the row exactly these two sub-items: a row read from a vault, made in one step.
    void Assign(QByteArrayView caption, QByteArrayView username, QByteArrayView password);
    // The same with the record that stands in the block from begin to end, laid out as Record() has it: 0x01 at begin,
    // 0x02 at usernameStart - 1, 0x03 at passwordStart - 1. The row shares the block from then on; it must not share
    // it before, as its old bytes there are zeroed.
    void AssignShared(TRecordBlock& block, qsizetype begin, qsizetype usernameStart, qsizetype passwordStart,
                      qsizetype end);

    // The row as the vault text has it: 0x01, the caption, 0x02, sub-item 0, 0x03, sub-item 1; sub-items the row does
    // not have are empty there.
    QByteArrayView Record() const
    {
        return FFieldCount == 0 ? QByteArrayView(EmptyRecord, RecordFields) : QByteArrayView(FData, FEnds[2]);
    }

private:
    friend class TListItems;
    explicit TListItem(TListItems& owner)
        : FOwner(&owner)
    {}

    static constexpr qsizetype RecordFields = 3;
    static constexpr char EmptyRecord[] = "\x01\x02\x03";
    using TFields = QVarLengthArray<QByteArrayView, RecordFields>;

    qsizetype End(qsizetype field) const
    {
        return field < RecordFields ? FEnds[field] : FMoreEnds[field - RecordFields];
    }
    QByteArrayView Field(qsizetype field) const
    {
        if (FFieldCount == 0)
            return {};
        const qsizetype begin = field == 0 ? 1 : End(field - 1) + 1;
        return {FData + begin, End(field) - begin};
    }
    qsizetype Size() const { return FFieldCount == 0 ? 0 : End(FFieldCount - 1); }
    // The caption and all sub-items the buffer holds, in that order, as they lie in the buffer now.
    TFields Fields() const;
    void CheckSubItemIndex(qsizetype index) const;
    // Replaces the buffer by the given fields; the values may lie in the old buffer.
    void Rebuild(const TFields& fields);
    // Gives the caption and exactly two sub-items, the buffer put in place by install.
    template <typename Install>
    void AssignWith(QByteArrayView caption, Install install);
    // Zeroes the row's bytes and gives back its buffer, or its part of a shared block.
    void ReleaseData() noexcept;
    // The same as all rows of the list go: their shared blocks go, each zeroed as a whole, with the last of them, so
    // a row's part of one is not zeroed on its own first.
    void ReleaseDataWithAllRows() noexcept;

    TListItems* FOwner;
    char* FData = nullptr;          // in secure memory, Size() bytes
    TRecordBlock* FBlock = nullptr; // when set, FData lies in this block, which other rows share
    // Where the caption and the first two sub-items end in FData; further sub-items end at FMoreEnds.
    std::uint32_t FEnds[RecordFields] = {};
    // Fields in the buffer: none while the row is new, else at least RecordFields.
    std::uint32_t FFieldCount = 0;
    std::uint32_t FSubItemCount = 0;
    std::unique_ptr<std::uint32_t[]> FMoreEnds;
};
