#include "ImportFormat.h"

#include "Cp1252.h"

#include <QList>
#include <QUrl>

namespace {

QStringList Columns(const char* names)
{
    return QString::fromLatin1(names).split(u',');
}

// The headers as the programs document them; Bitwarden's organisation exports start with "collections" instead of
// "folder,favorite", and older ones lack "reprompt", so neither is part of its signature.
const QList<TImportFormat>& Formats()
{
    static const QList<TImportFormat> formats = {
        {QStringLiteral("tresorix"), QStringLiteral("a Tresorix export"), Columns("Account,Username,Password"),
         QStringLiteral("Account"), QString(), QStringLiteral("Username"), QStringLiteral("Password"), true},
        {QStringLiteral("keepassxc"), QStringLiteral("a KeePassXC export"),
         Columns("Group,Title,Username,Password,URL,Notes"), QStringLiteral("Title"), QStringLiteral("URL"),
         QStringLiteral("Username"), QStringLiteral("Password"), false},
        {QStringLiteral("bitwarden"), QStringLiteral("a Bitwarden export"),
         Columns("type,name,notes,fields,login_uri,login_username,login_password,login_totp"), QStringLiteral("name"),
         QStringLiteral("login_uri"), QStringLiteral("login_username"), QStringLiteral("login_password"), false},
        {QStringLiteral("chromium"), QStringLiteral("an export of a Chromium-based browser"),
         Columns("name,url,username,password"), QStringLiteral("name"), QStringLiteral("url"),
         QStringLiteral("username"), QStringLiteral("password"), false},
        {QStringLiteral("firefox"), QStringLiteral("a Firefox export"), Columns("url,username,password,httpRealm"),
         QString(), QStringLiteral("url"), QStringLiteral("username"), QStringLiteral("password"), false},
    };
    return formats;
}

bool ContainsAll(const QStringList& header, const QStringList& columns)
{
    for (const QString& column : columns) {
        if (!header.contains(column))
            return false;
    }
    return true;
}

} // namespace

const TImportFormat* TImportFormat::Named(const QString& name)
{
    for (const TImportFormat& format : Formats()) {
        if (format.Name == name)
            return &format;
    }
    return nullptr;
}

const TImportFormat* TImportFormat::Recognise(const QStringList& header)
{
    for (const TImportFormat& format : Formats()) {
        if (format.Own ? header == format.Signature : ContainsAll(header, format.Signature))
            return &format;
    }
    return nullptr;
}

QStringList TImportFormat::Names()
{
    QStringList names;
    for (const TImportFormat& format : Formats())
        names.append(format.Name);
    return names;
}

QString TImportFormat::AccountOfUrl(const QString& url)
{
    const QString first = url.section(u',', 0, 0).trimmed();
    QUrl parsed(first, QUrl::TolerantMode);
    if (parsed.host().isEmpty()) // "example.com/login": a host without a scheme
        parsed = QUrl(QStringLiteral("https://") + first, QUrl::TolerantMode);
    const QString host = parsed.host();
    if (host.isEmpty())
        return first;
    return Cp1252::FirstUnencodable(host) < 0 ? host : parsed.host(QUrl::EncodeUnicode);
}
