#pragma once

#include "ImportReader.h"

#include <QByteArray>
#include <QString>

class TImportFormat;
class TListItems;

// The entry list outside the vault: UTF-8 text as CSV with the header Account,Username,Password, or as JSON.
namespace EntryTable {

QByteArray ToCsv(const TListItems& list);
QByteArray ToJson(const TListItems& list);

// Fills the list from CSV text in the given format, or in the one its header row shows: our own, or another password
// manager's or browser's export. The text is read where it is and burnt. Throws TCliError (input error) for text that
// is not UTF-8, CSV that is not well formed, a header of no known format, and what TImportReader refuses.
TImportSummary FromCsv(QByteArray utf8, TListItems& list, const TImportFormat* format = nullptr);

} // namespace EntryTable
