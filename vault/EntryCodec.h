#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <span>

class TListItems;
class TSecretBytes;

// The vault text and its scrambling. An entry is written as 0x01 Account 0x02 Username 0x03 Password; the entries
// follow one another with nothing in between, in list order. There is no header, count or terminator.

// The bytes that start an entry, its Username and its Password.
inline constexpr char StartOfEntry = '\x01';
inline constexpr char StartOfUsername = '\x02';
inline constexpr char StartOfPassword = '\x03';

QByteArray EntriesToText(const TListItems& list);
// The same text, appended to what the buffer holds already.
void AppendEntriesToText(const TListItems& list, QByteArray& out);
// The same text's length, and the text written to a buffer of that length.
qsizetype EntriesTextSize(const TListItems& list);
void WriteEntriesText(const TListItems& list, char* out);
// The length of that text without its trailing bytes 0x00 to 0x20, as it is stored; found from the last rows.
qsizetype StoredEntriesTextSize(const TListItems& list);
// The field that the stored text cuts short: the last field of the text that has bytes, when it ends in bytes 0x00 to
// 0x20, which go with the trimming. Entries after its own are all empty. Its row, and which field it is.
struct TFieldPlace {
    enum TField { Account, Username, Password };
    qsizetype Row = 0;
    TField Field = Account;
};
std::optional<TFieldPlace> FieldCutShortWhenStored(const TListItems& list);

// Where writing the text piece by piece has got to: a row, and a byte of that row's part of the text.
struct TEntriesTextPosition {
    qsizetype Row = 0;
    qsizetype Offset = 0;
};
// Writes the text on from a position, at most room bytes, and moves the position on; returns the bytes written, fewer
// than room only at the end of the text.
qsizetype WriteEntriesTextPart(const TListItems& list, TEntriesTextPosition& at, char* out, qsizetype room);

// Replaces the whole list with the entries read from the text; every byte string is accepted. The searches for 0x02
// and 0x03 run across entry boundaries; the Password ends at the next 0x01. A stored text has lost its trailing
// bytes 0x00 to 0x20, and with them the separators of empty trailing fields: a separator that no longer follows
// stands for an empty field, so that every list comes back, up to blanks and control bytes at the very end. A last
// row with an empty Account goes only when it was not read from a whole entry (no 0x02 found for it), as a text that
// ends in 0x01 would leave it.
void TextToEntries(TListItems& list, QByteArrayView text);
// The same with the text that stands in a buffer from that offset on: the buffer is taken over (the rows keep their
// fields in it) unless the text is empty.
void TextToEntries(TListItems& list, TSecretBytes&& bytes, qsizetype from);

// Combines byte j of the text with key byte (j + 1) mod k, in place. An empty key leaves the text as it is;
// scrambling twice with the same key gives the text back.
void ScrambleText(QByteArrayView key, QByteArray& text);
void ScrambleBytes(QByteArrayView key, std::span<char> text);
// Scrambles count bytes that stand at that position of a text, from one buffer to another (or the same).
void ScrambleCopy(QByteArrayView key, qsizetype position, const char* from, char* to, qsizetype count);
void UnscrambleText(QByteArrayView key, QByteArray& text);

// Removes all trailing bytes 0x00 to 0x20: the form in which a vault text is digested and stored, and the way a card
// image loses its zero fill.
void TrimTrailingBlanks(QByteArray& text);
qsizetype TrimmedSize(QByteArrayView text);
