#include "ImportReader.h"

#include "BurnString.h"
#include "CliError.h"
#include "Cp1252.h"
#include "ImportFormat.h"
#include "ListItems.h"
#include "OnExit.h"

#include <QHash>

#include <array>

namespace {

constexpr qsizetype None = -1;

// Where an entry's three fields came from: the row and, for each field, the column's name.
struct TSource {
    qsizetype Row = 0;
    std::array<QString, 3> Columns;
};

[[noreturn]] void Refuse(qsizetype row, const QString& column, const QString& what)
{
    throw TCliError(ExitUsage, QStringLiteral("row %1, column %2: %3").arg(row).arg(column, what));
}

QByteArray EncodeField(const QString& field, qsizetype row, const QString& column)
{
    const qsizetype bad = Cp1252::FirstUnencodable(field);
    if (bad >= 0) {
        const char32_t code = QStringView(field).mid(bad).toUcs4().value(0);
        const QString hex = QString::number(static_cast<uint>(code), 16).toUpper().rightJustified(4, u'0');
        Refuse(row, column,
               QStringLiteral("the character U+%1 cannot be stored: key files hold code page 1252 only").arg(hex));
    }
    QByteArray bytes = *Cp1252::Encode(field);
    for (char separator : {'\x01', '\x02', '\x03'}) {
        if (bytes.contains(separator)) {
            BurnString(bytes);
            Refuse(row, column,
                   QStringLiteral("the control character 0x0%1 separates fields in a key file and cannot be stored")
                       .arg(int(separator)));
        }
    }
    return bytes;
}

// The vault text loses its trailing bytes 0x00 to 0x20: they are the end of the last non-empty field of the text,
// which is in the last entry that has one. Entries after it are all empty and are dropped with the separators.
void CheckLastEntryKeepsItsEnd(const TListItems& list, const QHash<const TListItem*, TSource>& sources)
{
    for (qsizetype index = list.Count() - 1; index >= 0; --index) {
        const TListItem& entry = list.Item(index);
        const std::array<QByteArrayView, 3> fields{entry.Caption(), entry.SubItem(0), entry.SubItem(1)};
        for (qsizetype field = 2; field >= 0; --field) {
            const QByteArrayView value = fields[static_cast<std::size_t>(field)];
            if (value.isEmpty())
                continue;
            if (static_cast<unsigned char>(value.back()) <= 0x20) {
                const TSource source = sources.value(&entry);
                Refuse(source.Row, source.Columns[static_cast<std::size_t>(field)],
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

TImportSummary TImportReader::Read(const QList<QStringList>& records, TListItems& list) const
{
    TImportSummary summary;
    summary.Source = FFormat.Description;
    summary.Own = FFormat.Own;
    QList<qsizetype> leftOut(FHeader.size(), 0);
    QHash<const TListItem*, TSource> sources;
    list.Clear();
    // One sort when the rows are in, not one per row; the list ends the update however the reading ends.
    list.BeginUpdate();
    {
        const TOnExit endUpdate([&list] { list.EndUpdate(); });
        for (qsizetype index = 1; index < records.size(); ++index) {
            const QStringList& fields = records[index];
            const qsizetype row = index + 1;
            if (fields.size() == 1 && fields.first().isEmpty())
                continue; // a blank line
            // A row that does not fit the header would put its values into the wrong columns.
            if (fields.size() != FHeader.size())
                throw TCliError(
                    ExitUsage,
                    QStringLiteral("row %1: %2 fields instead of %3").arg(row).arg(fields.size()).arg(FHeader.size()));
            if (!FFormat.Own && fields[FPassword].isEmpty()) {
                summary.RowsWithoutPassword.append(row);
                continue;
            }
            const bool fromTitle = FTitle != None && !fields[FTitle].isEmpty();
            const qsizetype accountColumn = fromTitle || FUrl == None ? FTitle : FUrl;
            QString accountText =
                fromTitle || FUrl == None ? fields[FTitle] : TImportFormat::AccountOfUrl(fields[FUrl]);
            QByteArray account = EncodeField(accountText, row, FHeader[accountColumn]);
            BurnString(accountText);
            TBurnOnExit burnAccount(account);
            QByteArray username = EncodeField(fields[FUsername], row, FHeader[FUsername]);
            TBurnOnExit burnUsername(username);
            QByteArray password = EncodeField(fields[FPassword], row, FHeader[FPassword]);
            TBurnOnExit burnPassword(password);
            TListItem& item = list.Add();
            item.Assign(account, username, password);
            sources.insert(&item, {row, {FHeader[accountColumn], FHeader[FUsername], FHeader[FPassword]}});
            ++summary.Entries;
            for (qsizetype column = 0; column < fields.size(); ++column) {
                const bool kept = column == accountColumn || column == FUsername || column == FPassword;
                if (!kept && !fields[column].isEmpty())
                    ++leftOut[column];
            }
        }
    }
    // Sorted now: the entry that comes last is known.
    CheckLastEntryKeepsItsEnd(list, sources);
    for (qsizetype column = 0; column < FHeader.size(); ++column) {
        if (leftOut[column] > 0)
            summary.ValuesLeftOut.append({FHeader[column], leftOut[column]});
    }
    return summary;
}
