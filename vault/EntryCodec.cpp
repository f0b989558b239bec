#include "EntryCodec.h"

#include "BurnString.h"
#include "ListItems.h"
#include "OnExit.h"
#include "RecordBlock.h"
#include "SecureMemory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The first separator byte (0x01, 0x02 or 0x03) at or after a position, the end when there is none. Fields are mostly
// short runs of printable bytes: eight at a time are tested at once for a byte below 0x04.
qsizetype NextSeparator(QByteArrayView text, qsizetype from)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const qsizetype end = text.size();
    constexpr std::uint64_t Ones = 0x0101010101010101u;
    qsizetype i = from;
    while (i < end) {
        for (; i + 8 <= end; i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes + i, 8);
            if ((word - 4 * Ones) & ~word & (0x80 * Ones))
                break;
        }
        for (const qsizetype stop = std::min(end, i + 8); i < stop; ++i) {
            if (static_cast<unsigned>(bytes[i] - 1) < 3u)
                return i;
        }
    }
    return end;
}

// The first position of one separator at or after a position that only ever grows. Remembering the last answer keeps
// a whole text to one pass, also when the separator is missing and every entry would search to the end again.
class TSeparatorScan {
public:
    TSeparatorScan(QByteArrayView text, char separator)
        : FText(text)
        , FSeparator(separator)
    {}

    qsizetype NextFrom(qsizetype from)
    {
        if (FFound == NotFound || FFound >= from)
            return FFound;
        // In a whole entry the next separator byte of any kind is the one looked for; only where it is not does the
        // search for this byte alone run on.
        const qsizetype next = NextSeparator(FText, from);
        FFound = next < FText.size() && FText[next] == FSeparator ? next : FText.indexOf(FSeparator, next);
        return FFound;
    }

    static constexpr qsizetype NotFound = -1;

private:
    QByteArrayView FText;
    char FSeparator;
    qsizetype FFound = -2; // before the first search: smaller than every position
};

} // namespace

QByteArray EntriesToText(const TListItems& list)
{
    QByteArray text;
    AppendEntriesToText(list, text);
    return text;
}

void AppendEntriesToText(const TListItems& list, QByteArray& out)
{
    // Grown once, before any field is written: a buffer that grows as it fills would leave copies of the passwords
    // behind in freed memory.
    const qsizetype pos = out.size();
    out.resize(pos + EntriesTextSize(list));
    WriteEntriesText(list, out.data() + pos);
}

qsizetype EntriesTextSize(const TListItems& list)
{
    qsizetype size = 0;
    for (qsizetype i = 0; i < list.Count(); ++i)
        size += list.Item(i).Record().size();
    return size;
}

// Each row holds its fields as the text has them.
void WriteEntriesText(const TListItems& list, char* bytes)
{
    for (qsizetype i = 0; i < list.Count(); ++i) {
        const QByteArrayView record = list.Item(i).Record();
        std::memcpy(bytes, record.data(), static_cast<std::size_t>(record.size()));
        bytes += record.size();
    }
}

qsizetype StoredEntriesTextSize(const TListItems& list)
{
    qsizetype size = EntriesTextSize(list);
    for (qsizetype i = list.Count() - 1; i >= 0; --i) {
        const QByteArrayView record = list.Item(i).Record();
        const qsizetype kept = TrimmedSize(record);
        size -= record.size() - kept;
        if (kept > 0)
            break;
    }
    return size;
}

std::optional<TFieldPlace> FieldCutShortWhenStored(const TListItems& list)
{
    for (qsizetype row = list.Count() - 1; row >= 0; --row) {
        const TListItem& entry = list.Item(row);
        const QByteArrayView fields[] = {entry.Caption(), entry.SubItem(0), entry.SubItem(1)};
        for (int field = TFieldPlace::Password; field >= TFieldPlace::Account; --field) {
            const QByteArrayView value = fields[field];
            if (value.isEmpty())
                continue;
            if (static_cast<unsigned char>(value.back()) > 0x20)
                return std::nullopt;
            return TFieldPlace{row, static_cast<TFieldPlace::TField>(field)};
        }
    }
    return std::nullopt;
}

qsizetype WriteEntriesTextPart(const TListItems& list, TEntriesTextPosition& at, char* out, qsizetype room)
{
    qsizetype written = 0;
    while (written < room && at.Row < list.Count()) {
        const QByteArrayView record = list.Item(at.Row).Record();
        const qsizetype count = std::min(record.size() - at.Offset, room - written);
        std::memcpy(out + written, record.data() + at.Offset, static_cast<std::size_t>(count));
        written += count;
        at.Offset += count;
        if (at.Offset == record.size()) {
            ++at.Row;
            at.Offset = 0;
        }
    }
    return written;
}

namespace {

// Reads the entries from the block, to which the reading is the only user so far. The rows of whole entries keep their
// fields in the block; they come one after another from its start. What no row keeps, from the first entry that is
// not whole on, is zeroed at the end.
void ReadEntries(TListItems& list, TRecordBlock& block)
{
    qsizetype kept = 0;
    const TOnExit releaseRest([&] { block.Release(kept, block.Size() - kept); });
    const QByteArrayView text = block.View();

    const qsizetype end = text.size();
    TSeparatorScan username(text, StartOfUsername);
    TSeparatorScan password(text, StartOfPassword);
    TSeparatorScan entry(text, StartOfEntry);
    // The next entry starts at the next 0x01, or at the end, where one 0x01 is thought appended.
    const auto nextEntry = [&](qsizetype from) {
        const qsizetype found = entry.NextFrom(from);
        return found == TSeparatorScan::NotFound ? end : found;
    };
    const auto slice = [&](qsizetype from, qsizetype to) { return text.sliced(from, to - from); };

    TListItem* last = nullptr;
    bool lastIsWhole = false;
    qsizetype pos = 0;
    while (pos < end && text[pos] == StartOfEntry) {
        TListItem& row = list.Add();
        last = &row;
        const qsizetype begin = pos;
        ++pos;

        const qsizetype accountEnd = username.NextFrom(pos);
        lastIsWhole = accountEnd != TSeparatorScan::NotFound;
        if (!lastIsWhole) {
            const qsizetype fieldEnd = nextEntry(pos);
            row.Assign(slice(pos, fieldEnd), {}, {});
            pos = fieldEnd;
            continue;
        }
        const qsizetype usernameStart = accountEnd + 1;
        const qsizetype usernameEnd = password.NextFrom(usernameStart);
        if (usernameEnd == TSeparatorScan::NotFound) {
            const qsizetype fieldEnd = nextEntry(usernameStart);
            row.Assign(slice(pos, accountEnd), slice(usernameStart, fieldEnd), {});
            pos = fieldEnd;
            continue;
        }
        const qsizetype passwordStart = usernameEnd + 1;
        Q_ASSERT(begin == kept);
        pos = nextEntry(passwordStart);
        row.AssignShared(block, begin, usernameStart, passwordStart, pos);
        kept = pos;
    }

    if (last && !lastIsWhole && last->Caption().isEmpty())
        list.Remove(*last);
}

// Replaces the list's rows with those read from a block made only once the old rows are gone.
template <typename MakeBlock>
void ReplaceEntries(TListItems& list, bool empty, MakeBlock makeBlock)
{
    // The sorting and the views' updates wait until the list is read, however the reading ends.
    list.BeginUpdate();
    const TOnExit endUpdate([&list] { list.EndUpdate(); });
    list.Clear();
    if (!empty)
        ReadEntries(list, *makeBlock());
}

} // namespace

void TextToEntries(TListItems& list, QByteArrayView text)
{
    ReplaceEntries(list, text.isEmpty(), [text] { return TRecordBlock::Copy(text); });
}

void TextToEntries(TListItems& list, TSecretBytes&& bytes, qsizetype from)
{
    ReplaceEntries(list, from >= bytes.Size(), [&bytes, from] { return TRecordBlock::Adopt(std::move(bytes), from); });
}

void ScrambleText(QByteArrayView key, QByteArray& text)
{
    if (!text.isEmpty())
        ScrambleBytes(key, std::span<char>(text.data(), static_cast<std::size_t>(text.size())));
}

void ScrambleBytes(QByteArrayView key, std::span<char> text)
{
    ScrambleCopy(key, 0, text.data(), text.data(), static_cast<qsizetype>(text.size()));
}

void ScrambleCopy(QByteArrayView key, qsizetype position, const char* from, char* to, qsizetype count)
{
    const qsizetype keySize = key.size();
    if (count <= 0)
        return;
    if (keySize == 0) {
        if (from != to)
            std::memmove(to, from, static_cast<std::size_t>(count));
        return;
    }
    // Byte j of the text goes with key byte (j + 1) mod k. The key stream from the position on is laid out over a
    // stretch of whole keys of at least 256 bytes, so that the inner loop runs long enough to be vectorised whatever
    // the key's length.
    const qsizetype stretch = keySize * std::max<qsizetype>(1, (256 + keySize - 1) / keySize);
    TSecretBytes stream(stretch);
    char* keyStream = stream.Data();
    const qsizetype first = (position + 1) % keySize;
    for (qsizetype i = 0; i < stretch; ++i)
        keyStream[i] = key[(first + i) % keySize];

    for (qsizetype offset = 0; offset < count; offset += stretch) {
        const qsizetype size = std::min(stretch, count - offset);
        const char* source = from + offset;
        char* target = to + offset;
        for (qsizetype i = 0; i < size; ++i)
            target[i] = static_cast<char>(source[i] ^ keyStream[i]);
    }
}

void UnscrambleText(QByteArrayView key, QByteArray& text)
{
    ScrambleText(key, text);
}

qsizetype TrimmedSize(QByteArrayView text)
{
    qsizetype size = text.size();
    while (size > 0 && static_cast<unsigned char>(text[size - 1]) <= 0x20)
        --size;
    return size;
}

void TrimTrailingBlanks(QByteArray& text)
{
    text.truncate(TrimmedSize(text));
}
