#include "ImportReader.h"

#include "BurnString.h"
#include "CliError.h"
#include "Cp1252.h"
#include "Csv.h"
#include "ImportFormat.h"
#include "ListItems.h"
#include "OnExit.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

constexpr qsizetype None = -1;

// Where an entry came from: its row and the column its Account was taken from. The Username and Password have one
// column each for the whole file.
struct TOrigin {
    const TListItem* Entry = nullptr;
    qsizetype Row = 0;
    qsizetype AccountColumn = 0;
};

[[noreturn]] void Refuse(qsizetype row, const QString& column, const QString& what)
{
    throw TCliError(ExitUsage, QStringLiteral("row %1, column %2: %3").arg(row).arg(column, what));
}

// A field's bytes in code page 1252, in memory that the same column's field of the next row reuses; burnt when it
// must grow and when the reading ends, however it ends.
class TFieldBytes {
public:
    TFieldBytes() = default;
    TFieldBytes(const TFieldBytes&) = delete;
    TFieldBytes& operator=(const TFieldBytes&) = delete;
    ~TFieldBytes() { BurnString(FBytes); }

    QByteArrayView Encode(QByteArrayView utf8, qsizetype row, const QString& column);

private:
    QByteArray FBytes;
};

// The field is UTF-8, which holds no character in fewer bytes than the code page.
QByteArrayView TFieldBytes::Encode(QByteArrayView utf8, qsizetype row, const QString& column)
{
    if (FBytes.size() < utf8.size()) {
        BurnString(FBytes);
        FBytes = QByteArray(std::max<qsizetype>(utf8.size(), 256), Qt::Uninitialized);
    }
    const std::optional<qsizetype> size = Cp1252::EncodeUtf8To(utf8, FBytes.data());
    if (!size) {
        QString text = Csv::FieldText(utf8);
        const TOnExit burnText([&text] { BurnString(text); });
        const char32_t code = QStringView(text).mid(Cp1252::FirstUnencodable(text)).toUcs4().value(0);
        const QString hex = QString::number(static_cast<uint>(code), 16).toUpper().rightJustified(4, u'0');
        Refuse(row, column,
               QStringLiteral("the character U+%1 cannot be stored: key files hold code page 1252 only").arg(hex));
    }
    const QByteArrayView bytes(FBytes.constData(), *size);
    const auto isSeparator = [](char c) { return c == '\x01' || c == '\x02' || c == '\x03'; };
    if (std::any_of(bytes.begin(), bytes.end(), isSeparator)) {
        for (char separator : {'\x01', '\x02', '\x03'}) {
            if (bytes.contains(separator))
                Refuse(row, column,
                       QStringLiteral("the control character 0x0%1 separates fields in a key file and cannot be stored")
                           .arg(int(separator)));
        }
    }
    return bytes;
}

// The vault text loses its trailing bytes 0x00 to 0x20: they are the end of the last non-empty field of the text,
// which is in the last entry that has one. Entries after it are all empty and are dropped with the separators.
// The Username and Password come from the columns given; the origins name each entry's row and Account column.
void CheckLastEntryKeepsItsEnd(const TListItems& list, const std::vector<TOrigin>& origins, const QStringList& header,
                               qsizetype usernameColumn, qsizetype passwordColumn)
{
    for (qsizetype index = list.Count() - 1; index >= 0; --index) {
        const TListItem& entry = list.Item(index);
        const std::array<QByteArrayView, 3> fields{entry.Caption(), entry.SubItem(0), entry.SubItem(1)};
        for (qsizetype field = 2; field >= 0; --field) {
            const QByteArrayView value = fields[static_cast<std::size_t>(field)];
            if (value.isEmpty())
                continue;
            if (static_cast<unsigned char>(value.back()) <= 0x20) {
                const auto origin = std::find_if(origins.begin(), origins.end(),
                                                 [&entry](const TOrigin& o) { return o.Entry == &entry; });
                Q_ASSERT(origin != origins.end());
                const std::array<qsizetype, 3> columns{origin->AccountColumn, usernameColumn, passwordColumn};
                const QString& column = header[columns[static_cast<std::size_t>(field)]];
                Refuse(origin->Row, column,
                       QStringLiteral("this entry comes last in the key file, where blanks and control characters "
                                      "at the end of its last field are not kept"));
            }
            return;
        }
    }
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
    for (const QString& needed : {format.TitleColumn, format.UrlColumn, format.UsernameColumn, format.PasswordColumn}) {
        if (!needed.isEmpty() && Column(needed) == None)
            throw TCliError(ExitUsage, QStringLiteral("the header has no column %1, which %2 has: %3")
                                           .arg(needed, format.Description, header.join(u',')));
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
    TFieldBytes account, username, password;
    list.Clear();
    // One sort when the rows are in, not one per row; the list ends the update however the reading ends.
    list.BeginUpdate();
    {
        const TOnExit endUpdate([&list] { list.EndUpdate(); });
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
            QByteArrayView accountBytes;
            if (fromTitle || FUrl == None) {
                accountBytes = account.Encode(field(FTitle), row, FHeader[accountColumn]);
            } else {
                QString url = Csv::FieldText(field(FUrl));
                QString host = TImportFormat::AccountOfUrl(url);
                BurnString(url);
                QByteArray hostUtf8 = host.toUtf8();
                BurnString(host);
                TBurnOnExit burnHost(hostUtf8);
                accountBytes = account.Encode(hostUtf8, row, FHeader[accountColumn]);
            }
            const QByteArrayView usernameBytes = username.Encode(field(FUsername), row, FHeader[FUsername]);
            const QByteArrayView passwordBytes = password.Encode(field(FPassword), row, FHeader[FPassword]);
            TListItem& item = list.Add();
            item.Assign(accountBytes, usernameBytes, passwordBytes);
            origins.push_back({&item, row, accountColumn});
            ++summary.Entries;
            for (qsizetype column = 0; column < fieldCount; ++column) {
                const bool kept = column == accountColumn || column == FUsername || column == FPassword;
                if (!kept && !field(column).isEmpty())
                    ++leftOut[column];
            }
        }
    }
    // Sorted now: the entry that comes last is known.
    CheckLastEntryKeepsItsEnd(list, origins, FHeader, FUsername, FPassword);
    for (qsizetype column = 0; column < FHeader.size(); ++column) {
        if (leftOut[column] > 0)
            summary.ValuesLeftOut.append({FHeader[column], leftOut[column]});
    }
    return summary;
}
