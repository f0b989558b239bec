#include "ImportReader.h"

#include "BurnString.h"
#include "CliError.h"
#include "Collation.h"
#include "Cp1252.h"
#include "Csv.h"
#include "EntryCodec.h"
#include "ImportFormat.h"
#include "ListItems.h"
#include "OnExit.h"
#include "SecureMemory.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr qsizetype None = -1;

// Where an imported entry came from: its row and the column its Account was taken from. The Username and Password
// have one column each for the whole file.
struct TOrigin {
    qsizetype Row = 0;
    qsizetype AccountColumn = 0;
};

[[noreturn]] void Refuse(qsizetype row, const QString& column, const QString& what)
{
    throw TCliError(ExitUsage, QStringLiteral("row %1, column %2: %3").arg(row).arg(column, what));
}

// The records of the imported entries one after another, as a row keeps its fields and the vault text writes them
// (0x01 Account 0x02 Username 0x03 Password), in code page 1252, in one buffer of secure memory that the entries then
// share. The buffer is zeroed when it grows and when the reading fails.
class TRecordText {
public:
    // Room for that many bytes before the buffer must grow.
    explicit TRecordText(qsizetype capacity)
        : FBytes(std::max<qsizetype>(capacity, 1))
    {}

    qsizetype Size() const { return FSize; }
    QByteArrayView View() const { return {FBytes.Data(), FSize}; }
    // Appends the separator and the field, UTF-8 in the CSV file.
    void Append(char separator, QByteArrayView utf8, qsizetype row, const QString& column);
    // Appends a record of another records' text.
    void AppendRecord(QByteArrayView record);
    // The records, for the entries to share.
    TSecretBytes Take();
    // Zeroes the records and gives back their memory.
    void Clear()
    {
        FBytes.Clear();
        FSize = 0;
    }

private:
    void Reserve(qsizetype more);

    TSecretBytes FBytes;
    qsizetype FSize = 0;
};

// Whether the bytes are ASCII without a separator byte 0x01 to 0x03, as most fields are: then they are their own code
// page 1252. Eight bytes are tested at a time.
bool PlainAscii(QByteArrayView bytes)
{
    constexpr std::uint64_t Ones = 0x0101010101010101u;
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    for (; end - at >= 8; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, at, 8);
        // A byte of 0x80 or more has its high bit set; a byte below 0x04 sets it in word - 4 per byte.
        if ((word | ((word - 4 * Ones) & ~word)) & (0x80 * Ones))
            return false;
    }
    return std::all_of(at, end, [](char c) { return static_cast<unsigned char>(c) - 4u < 0x7Cu; });
}

// The field is UTF-8, which holds no character in fewer bytes than the code page.
void TRecordText::Append(char separator, QByteArrayView utf8, qsizetype row, const QString& column)
{
    Reserve(1 + utf8.size());
    char* const start = FBytes.Data() + FSize + 1;
    if (PlainAscii(utf8)) {
        if (!utf8.isEmpty()) // an empty one may have no bytes at all
            std::memcpy(start, utf8.data(), static_cast<std::size_t>(utf8.size()));
        start[-1] = separator;
        FSize += 1 + utf8.size();
        return;
    }
    const std::optional<qsizetype> size = Cp1252::EncodeUtf8To(utf8, start);
    if (!size) {
        QString text = Csv::FieldText(utf8);
        const TOnExit burnText([&text] { BurnString(text); });
        const char32_t code = QStringView(text).mid(Cp1252::FirstUnencodable(text)).toUcs4().value(0);
        const QString hex = QString::number(static_cast<uint>(code), 16).toUpper().rightJustified(4, u'0');
        Refuse(row, column,
               QStringLiteral("the character U+%1 cannot be stored: key files hold code page 1252 only").arg(hex));
    }
    const QByteArrayView bytes(start, *size);
    const auto isSeparator = [](char c) { return c == StartOfEntry || c == StartOfUsername || c == StartOfPassword; };
    if (std::any_of(bytes.begin(), bytes.end(), isSeparator)) {
        for (char found : {StartOfEntry, StartOfUsername, StartOfPassword}) {
            if (bytes.contains(found))
                Refuse(row, column,
                       QStringLiteral("the control character 0x0%1 separates fields in a key file and cannot be stored")
                           .arg(int(found)));
        }
    }
    start[-1] = separator;
    FSize += 1 + *size;
}

void TRecordText::AppendRecord(QByteArrayView record)
{
    Reserve(record.size());
    std::memcpy(FBytes.Data() + FSize, record.data(), static_cast<std::size_t>(record.size()));
    FSize += record.size();
}

void TRecordText::Reserve(qsizetype more)
{
    if (FBytes.Size() - FSize >= more)
        return;
    TSecretBytes larger(std::max(2 * FBytes.Size(), FSize + more));
    std::memcpy(larger.Data(), FBytes.Data(), static_cast<std::size_t>(FSize));
    FBytes = std::move(larger); // the old buffer is zeroed as it goes
}

TSecretBytes TRecordText::Take()
{
    FBytes.Truncate(FSize);
    FSize = 0;
    return std::move(FBytes);
}

// The records in the order of the list that they make. The list sorts its rows stably by Account up to the last one
// that has an Account; rows without one after it stay at the end, in the order they came. Laid out so, the records
// are read one after another by all that follows: the list's check of its order, the building of the image and the
// zeroing at the end. The starts are those of the records in the text, with its end after the last; the order gets,
// for each record laid out, its place in the text.
TRecordText SortedRecords(const TRecordText& text, const std::vector<qsizetype>& starts,
                          std::vector<std::size_t>& order)
{
    const QByteArrayView records = text.View();
    const auto account = [&](std::size_t i) {
        const qsizetype begin = starts[i] + 1;
        return records.sliced(begin, records.indexOf(StartOfUsername, begin) - begin);
    };
    const std::size_t count = starts.size() - 1;
    std::size_t sortedCount = count;
    while (sortedCount > 0 && account(sortedCount - 1).isEmpty())
        --sortedCount;
    order.clear();
    order.reserve(count);
    for (const TCollationKey& key : StableCollationOrder(sortedCount, account))
        order.push_back(key.Index);
    for (std::size_t i = sortedCount; i < count; ++i)
        order.push_back(i);

    TRecordText sorted(records.size());
    for (const std::size_t i : order)
        sorted.AppendRecord(records.sliced(starts[i], starts[i + 1] - starts[i]));
    return sorted;
}

// How many entries have their records before this one's in the text they share.
qsizetype PlaceInText(const TListItems& list, const TListItem& entry)
{
    const std::less<const char*> before;
    qsizetype place = 0;
    for (qsizetype index = 0; index < list.Count(); ++index)
        place += before(list.Item(index).Record().data(), entry.Record().data()) ? 1 : 0;
    return place;
}

// The vault text loses its trailing bytes 0x00 to 0x20, which cut short the last field that has bytes.
// The Username and Password come from the columns given; the origins name each entry's row and Account column, in
// the order of the file, and the order gives the origin of each record in the text the entries share.
void CheckLastEntryKeepsItsEnd(const TListItems& list, const std::vector<TOrigin>& origins,
                               const std::vector<std::size_t>& order, const QStringList& header,
                               qsizetype usernameColumn, qsizetype passwordColumn)
{
    const std::optional<TFieldPlace> cut = FieldCutShortWhenStored(list);
    if (!cut)
        return;
    const TOrigin& origin = origins[order[static_cast<std::size_t>(PlaceInText(list, list.Item(cut->Row)))]];
    const std::array<qsizetype, 3> columns{origin.AccountColumn, usernameColumn, passwordColumn};
    Refuse(origin.Row, header[columns[static_cast<std::size_t>(cut->Field)]],
           QStringLiteral("this entry comes last in the key file, where blanks and control characters at the end of "
                          "its last field are not kept"));
}

QString Counted(qsizetype count, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1StringView(count == 1 ? one : many));
}

QString RowList(const QList<qsizetype>& rows)
{
    constexpr qsizetype Shown = 10;
    QStringList numbers;
    for (qsizetype i = 0; i < rows.size() && i < Shown; ++i)
        numbers.append(QString::number(rows[i]));
    return QLatin1StringView(rows.size() == 1 ? "row " : "rows ") + numbers.join(QStringLiteral(", ")) +
           (rows.size() > Shown ? QStringLiteral(", ...") : QString());
}

} // namespace

QStringList TImportSummary::Lines() const
{
    if (Own)
        return {};
    QStringList lines{QStringLiteral("imported %1 from %2").arg(Counted(Entries, "entry", "entries"), Source)};
    if (!RowsWithoutPassword.isEmpty())
        lines.append(QStringLiteral("left out %1 without a password: %2")
                         .arg(Counted(RowsWithoutPassword.size(), "row", "rows"), RowList(RowsWithoutPassword)));
    if (!ValuesLeftOut.isEmpty()) {
        QStringList columns;
        for (const auto& [column, count] : ValuesLeftOut)
            columns.append(QStringLiteral("%1 (%2)").arg(column, Counted(count, "value", "values")));
        lines.append(QStringLiteral("left out the values of columns that have no place in an entry: %1")
                         .arg(columns.join(QStringLiteral(", "))));
    }
    return lines;
}

TImportReader::TImportReader(const TImportFormat& format, const QStringList& header)
    : FFormat(format)
    , FHeader(header)
    , FTitle(Column(format.TitleColumn))
    , FUrl(Column(format.UrlColumn))
    , FUsername(Column(format.UsernameColumn))
    , FPassword(Column(format.PasswordColumn))
{
    if (format.Own && header != format.Signature)
        throw TCliError(ExitUsage, QStringLiteral("the CSV file must start with the header Account,Username,Password"));
    // The header is not quoted: in a file without one, the first row is an entry, its password included.
    for (const QString& needed : {format.TitleColumn, format.UrlColumn, format.UsernameColumn, format.PasswordColumn}) {
        if (!needed.isEmpty() && Column(needed) == None)
            throw TCliError(ExitUsage,
                            QStringLiteral("the header has no column %1, which %2 has (the first row of the file is "
                                           "taken for its header)")
                                .arg(needed, format.Description));
    }
}

qsizetype TImportReader::Column(const QString& name) const
{
    return name.isEmpty() ? None : FHeader.indexOf(name);
}

TImportSummary TImportReader::Read(Csv::TReader& records, TListItems& list) const
{
    TImportSummary summary;
    summary.Source = FFormat.Description;
    summary.Own = FFormat.Own;
    QList<qsizetype> leftOut(FHeader.size(), 0);
    std::vector<TOrigin> origins;
    origins.reserve(static_cast<std::size_t>(records.RecordsLeft()));
    std::vector<qsizetype> starts; // of the records in the text
    starts.reserve(origins.capacity() + 1);
    // Room for the rest of the file is mostly enough: a record's three separators stand where the commas and the line
    // break stood, and one more for a last line without a break. Where it is not, the records' buffer grows.
    TRecordText text(records.BytesLeft() + 1);
    list.Clear();
    for (qsizetype index = 1; records.Next(); ++index) {
        const std::vector<QByteArrayView>& fields = records.Fields();
        const qsizetype fieldCount = static_cast<qsizetype>(fields.size());
        const auto field = [&fields](qsizetype column) { return fields[static_cast<std::size_t>(column)]; };
        const qsizetype row = index + 1;
        if (fieldCount == 1 && field(0).isEmpty())
            continue; // a blank line
        // A row that does not fit the header would put its values into the wrong columns.
        if (fieldCount != FHeader.size())
            throw TCliError(
                ExitUsage,
                QStringLiteral("row %1: %2 fields instead of %3").arg(row).arg(fieldCount).arg(FHeader.size()));
        if (!FFormat.Own && field(FPassword).isEmpty()) {
            summary.RowsWithoutPassword.append(row);
            continue;
        }
        const bool fromTitle = FTitle != None && !field(FTitle).isEmpty();
        const qsizetype accountColumn = fromTitle || FUrl == None ? FTitle : FUrl;
        starts.push_back(text.Size());
        if (fromTitle || FUrl == None) {
            text.Append(StartOfEntry, field(FTitle), row, FHeader[accountColumn]);
        } else {
            QString url = Csv::FieldText(field(FUrl));
            QString host = TImportFormat::AccountOfUrl(url);
            BurnString(url);
            QByteArray hostUtf8 = host.toUtf8();
            BurnString(host);
            TBurnOnExit burnHost(hostUtf8);
            text.Append(StartOfEntry, hostUtf8, row, FHeader[accountColumn]);
        }
        text.Append(StartOfUsername, field(FUsername), row, FHeader[FUsername]);
        text.Append(StartOfPassword, field(FPassword), row, FHeader[FPassword]);
        origins.push_back({row, accountColumn});
        ++summary.Entries;
        for (qsizetype column = 0; column < fieldCount; ++column) {
            const bool kept = column == accountColumn || column == FUsername || column == FPassword;
            if (!kept && !field(column).isEmpty())
                ++leftOut[column];
        }
    }
    // The records, sorted, are a vault text of whole entries, which the list reads as it reads an opened vault: each
    // entry keeps its fields where the text has them.
    std::vector<std::size_t> order;
    if (!origins.empty()) {
        starts.push_back(text.Size());
        TRecordText sorted = SortedRecords(text, starts, order);
        text.Clear();
        TextToEntries(list, sorted.Take(), 0);
    }
    Q_ASSERT(list.Count() == static_cast<qsizetype>(origins.size()));
    // Sorted now: the entry that comes last is known.
    CheckLastEntryKeepsItsEnd(list, origins, order, FHeader, FUsername, FPassword);
    for (qsizetype column = 0; column < FHeader.size(); ++column) {
        if (leftOut[column] > 0)
            summary.ValuesLeftOut.append({FHeader[column], leftOut[column]});
    }
    return summary;
}
