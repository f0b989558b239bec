#pragma once

#include <QByteArray>
#include <QString>

class TListItems;

// The entry list outside the vault: UTF-8 text as CSV with the header Account,Username,Password, or as JSON.
namespace EntryTable {

QByteArray ToCsv(const TListItems& list);
QByteArray ToJson(const TListItems& list);

// Fills the list from CSV text, each row added as the program adds an entry. Throws TCliError (input error) naming
// the row and column of the first field that a key file cannot hold: a character outside code page 1252, a separator
// byte 0x01 to 0x03, or blanks and control characters at the very end of the last entry, which the format drops.
void FromCsv(const QByteArray& utf8, TListItems& list);

} // namespace EntryTable
