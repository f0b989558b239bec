#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class TImportFormat;
class TListItems;
namespace Csv {
class TReader;
}

// What an import left out: rows without a password, and the values of columns that have no place in an entry.
struct TImportSummary {
    QString Source; // the format's description
    bool Own = true;
    qsizetype Entries = 0;
    QList<qsizetype> RowsWithoutPassword;
    // Per column, in the header's order: how many of the imported rows had a value there.
    QList<QPair<QString, qsizetype>> ValuesLeftOut;

    // The summary as lines for standard error; none for our own format, which leaves nothing out.
    QStringList Lines() const;
};

// Reads the rows of a CSV file in one format into the entry list, each added as the program adds an entry. Rows of
// another format without a password are left out. Throws TCliError (input error) when the header lacks a column that
// the format reads, and names the row and column of the first field that a key file cannot hold: a character outside
// code page 1252, a separator byte 0x01 to 0x03, or blanks and control characters at the very end of the entry that
// comes last in the key file, which the format drops.
class TImportReader {
public:
    // The header must outlive the reader.
    TImportReader(const TImportFormat& format, const QStringList& header);

    // The records of the file after its header.
    TImportSummary Read(Csv::TReader& records, TListItems& list) const;

private:
    qsizetype Column(const QString& name) const;

    const TImportFormat& FFormat;
    const QStringList& FHeader; // no copy: the caller burns the header, which may be a row of entries
    qsizetype FTitle;
    qsizetype FUrl;
    qsizetype FUsername;
    qsizetype FPassword;
};
