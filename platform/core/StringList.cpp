#include "StringList.h"

#include "Exception.h"

const QByteArray& TStringList::Strings(qsizetype index) const
{
    if (index < 0 || index >= FLines.size())
        throw Exception(QStringLiteral("Listenindex überschreitet das Maximum (%1)").arg(index));
    return FLines[index];
}

void TStringList::SetText(const QByteArray& text)
{
    FLines.clear();
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        FLines.append(text.mid(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        FLines.append(text.mid(start));
}

QByteArray TStringList::Text() const
{
    QByteArray text;
    for (const QByteArray& line : FLines)
        text.append(line).append("\r\n");
    return text;
}

qsizetype TStringList::IndexOfName(const QByteArray& name) const
{
    for (qsizetype i = 0; i < FLines.size(); ++i) {
        const qsizetype equals = FLines[i].indexOf('=');
        if (equals >= 0 && QByteArrayView(FLines[i]).first(equals).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QByteArray TStringList::Values(const QByteArray& name) const
{
    const qsizetype index = IndexOfName(name);
    return index < 0 ? QByteArray() : FLines[index].mid(FLines[index].indexOf('=') + 1);
}
