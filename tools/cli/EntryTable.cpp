#include "EntryTable.h"

#include "BurnString.h"
#include "CliError.h"
#include "Cp1252.h"
#include "Csv.h"
#include "ListItems.h"
#include "OnExit.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <array>

namespace EntryTable {
namespace {

const QStringList Header = {QStringLiteral("Account"), QStringLiteral("Username"), QStringLiteral("Password")};

QStringList FieldsOf(const TListItem& row)
{
    QStringList fields{Cp1252::Decode(row.Caption())};
    for (qsizetype i = 0; i < 2; ++i)
        fields.append(i < row.SubItemCount() ? Cp1252::Decode(row.SubItem(i)) : QString());
    return fields;
}

[[noreturn]] void Refuse(qsizetype row, qsizetype column, const QString& what)
{
    throw TCliError(ExitUsage, QStringLiteral("row %1, column %2: %3").arg(row).arg(Header[column], what));
}

QByteArray EncodeField(const QString& field, qsizetype row, qsizetype column)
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
void CheckLastEntryKeepsItsEnd(const TListItems& list, const QHash<const TListItem*, qsizetype>& rowOfItem)
{
    for (qsizetype index = list.Count() - 1; index >= 0; --index) {
        const TListItem& entry = list.Item(index);
        const std::array<QByteArrayView, 3> fields{entry.Caption(), entry.SubItem(0), entry.SubItem(1)};
        for (qsizetype column = 2; column >= 0; --column) {
            const QByteArrayView field = fields[static_cast<std::size_t>(column)];
            if (field.isEmpty())
                continue;
            if (static_cast<unsigned char>(field.back()) <= 0x20)
                Refuse(rowOfItem.value(&entry), column,
                       QStringLiteral("this entry comes last in the key file, where blanks and control characters "
                                      "at the end of its last field are not kept"));
            return;
        }
    }
}

} // namespace

QByteArray ToCsv(const TListItems& list)
{
    QString text = Csv::FormatRecord(Header);
    for (qsizetype i = 0; i < list.Count(); ++i) {
        QStringList fields = FieldsOf(list.Item(i));
        text += Csv::FormatRecord(fields);
        for (QString& field : fields)
            BurnString(field);
    }
    QByteArray utf8 = text.toUtf8();
    BurnString(text);
    return utf8;
}

QByteArray ToJson(const TListItems& list)
{
    QJsonArray entries;
    for (qsizetype i = 0; i < list.Count(); ++i) {
        const QStringList fields = FieldsOf(list.Item(i));
        QJsonObject entry;
        for (qsizetype column = 0; column < Header.size(); ++column)
            entry.insert(Header[column], fields[column]);
        entries.append(entry);
    }
    return QJsonDocument(entries).toJson(QJsonDocument::Indented);
}

void FromCsv(const QByteArray& utf8, TListItems& list)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(utf8);
    if (decoder.hasError()) {
        BurnString(text);
        throw TCliError(ExitUsage, QStringLiteral("the CSV file is not UTF-8 text"));
    }
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    QList<QStringList> records;
    // The fields are burnt however the reading ends.
    const TOnExit burnRecords([&records] {
        for (QStringList& fields : records) {
            for (QString& field : fields)
                BurnString(field);
        }
    });

    Csv::TParseError error;
    const bool parsed = Csv::Parse(text, records, error);
    BurnString(text);
    if (!parsed)
        throw TCliError(ExitUsage, QStringLiteral("line %1 of the CSV file: %2").arg(error.Line).arg(error.Message));
    if (records.isEmpty() || records.first() != Header)
        throw TCliError(ExitUsage, QStringLiteral("the CSV file must start with the header Account,Username,Password"));

    QHash<const TListItem*, qsizetype> rowOfItem;
    list.Clear();
    for (qsizetype row = 1; row < records.size(); ++row) {
        QStringList& fields = records[row];
        if (fields.size() == 1 && fields.first().isEmpty())
            continue; // a blank line
        if (fields.size() != Header.size())
            throw TCliError(ExitUsage,
                            QStringLiteral("row %1: %2 fields instead of 3").arg(row + 1).arg(fields.size()));
        QByteArray account = EncodeField(fields[0], row + 1, 0);
        TBurnOnExit burnAccount(account);
        QByteArray username = EncodeField(fields[1], row + 1, 1);
        TBurnOnExit burnUsername(username);
        QByteArray password = EncodeField(fields[2], row + 1, 2);
        TBurnOnExit burnPassword(password);
        TListItem& item = list.Add();
        item.Assign(account, username, password);
        rowOfItem.insert(&item, row + 1);
    }
    CheckLastEntryKeepsItsEnd(list, rowOfItem);
}

} // namespace EntryTable
