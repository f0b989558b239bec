// The entry text reader and writer.
//
// The input, read as a vault text, must give exactly the rows that the reading rules give, read here step by step as
// the rules are written: the Account runs to the next 0x02 anywhere further on, the Username to the next 0x03, the
// Password to the next 0x01; a separator that does not follow any more stands for an empty field, and a last row with
// an empty Account goes only when no 0x02 was found for it. What the reader gives, written again, reads back the same
// when no field holds a separator byte; rows deleted or changed afterwards leave the others as they were.
//
// The input, cut into rows without separator bytes, must come back from the text that a key file stores (the
// writer's text without its trailing bytes 0x00 to 0x20) up to the end of the last entry that the trimming takes.
#include "EntryCodec.h"
#include "FuzzSupport.h"
#include "ListItems.h"

namespace {

// The reading rules, one search at a time over the rest of the text.
TRows ReadByTheRules(QByteArrayView text)
{
    TRows rows;
    bool lastIsWhole = false;
    qsizetype pos = 0;
    const auto upTo = [&text, &pos](qsizetype end) {
        const QByteArray field = text.sliced(pos, end - pos).toByteArray();
        pos = end;
        return field;
    };
    const auto nextEntry = [&text, &pos] {
        const qsizetype found = text.indexOf(StartOfEntry, pos);
        return found < 0 ? text.size() : found;
    };
    while (pos < text.size() && text[pos] == StartOfEntry) {
        ++pos;
        TRow row;
        const qsizetype username = text.indexOf('\x02', pos);
        lastIsWhole = username >= 0;
        if (!lastIsWhole) {
            row.Account = upTo(nextEntry());
        } else {
            row.Account = upTo(username);
            ++pos;
            const qsizetype password = text.indexOf('\x03', pos);
            if (password < 0) {
                row.Username = upTo(nextEntry());
            } else {
                row.Username = upTo(password);
                ++pos;
                row.Password = upTo(nextEntry());
            }
        }
        rows.append(row);
    }
    if (!rows.isEmpty() && !lastIsWhole && rows.back().Account.isEmpty())
        rows.removeLast();
    return rows;
}

// The writer's text, by its definition.
QByteArray WrittenText(const TRows& rows)
{
    qsizetype size = 0;
    for (const TRow& row : rows)
        size += 3 + row.Account.size() + row.Username.size() + row.Password.size();
    QByteArray text;
    text.reserve(size);
    for (const TRow& row : rows)
        text.append('\x01').append(row.Account).append('\x02').append(row.Username).append('\x03').append(row.Password);
    return text;
}

void ReaderFollowsTheRules(QByteArrayView text)
{
    TListItems list;
    FillList(list, {{"Earlier", "row", "gone"}});
    TextToEntries(list, text);
    const TRows read = RowsOf(list);
    FUZZ_CHECK(SameRows(read, ReadByTheRules(text)));
    FUZZ_CHECK(InListOrder(list));

    const QByteArray again = EntriesToText(list);
    FUZZ_CHECK(again == WrittenText(read));
    if (!HoldsSeparator(read)) {
        TListItems second;
        TextToEntries(second, again);
        FUZZ_CHECK(RowsOf(second) == read);
    }

    // Rows that go or get new fields give back their part of the text that the rows share; the others read on as
    // they were, and the text goes with the last of them.
    TRows kept = read;
    for (qsizetype i = list.Count() - 1; i >= 0; --i) {
        if (i % 3 == 0) {
            list.Delete(i);
            kept.removeAt(i);
        } else if (i % 3 == 1) {
            list.Item(i).SetSubItem(1, "changed");
            kept[i].Password = "changed";
        }
    }
    FUZZ_CHECK(RowsOf(list) == kept);
}

void StoredListsComeBack(QByteArrayView bytes)
{
    const TRows rows = RowsWithoutSeparators(bytes);
    TListItems written;
    FillList(written, rows);
    QByteArray text = EntriesToText(written);
    FUZZ_CHECK(text == WrittenText(RowsOf(written)));
    // Appending to a buffer writes the same text behind what it holds.
    QByteArray appended = bytes.toByteArray();
    AppendEntriesToText(written, appended);
    FUZZ_CHECK(appended == bytes.toByteArray() + text);

    TrimTrailingBlanks(text);
    TListItems read;
    TextToEntries(read, text);
    FUZZ_CHECK(SameRows(RowsOf(read), AfterTrimming(RowsOf(written))));
    FUZZ_CHECK(InListOrder(read));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    ReaderFollowsTheRules(bytes);
    StoredListsComeBack(bytes);
    return 0;
}
