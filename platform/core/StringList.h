#pragma once

#include <QByteArray>
#include <QByteArrayList>

// A list of text lines (code page 1252 bytes), read by name=value lookup: the name is what stands before the first
// "=", compared without regard to case; the value is what follows it.
class TStringList {
public:
    qsizetype Count() const { return FLines.size(); }
    const QByteArray& Strings(qsizetype index) const;
    void Add(const QByteArray& line) { FLines.append(line); }
    void Clear() { FLines.clear(); }

    // Replaces the lines with those of a text whose lines end in CR LF, LF or CR; a last line without an end counts.
    void SetText(const QByteArray& text);
    QByteArray Text() const;

    qsizetype IndexOfName(const QByteArray& name) const;
    // The value of the first line with that name, or the empty string when there is none.
    QByteArray Values(const QByteArray& name) const;

private:
    QByteArrayList FLines;
};
