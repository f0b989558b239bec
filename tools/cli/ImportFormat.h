#pragma once

#include <QString>
#include <QStringList>

// A CSV file that tresorix-cli imports: its own export, or the export of a password manager or browser that people
// move from. A format names the columns of its header that give an entry's Account, Username and Password; the
// Account is the title, or the host of the URL where the title is empty. No other column has a place in an entry.
class TImportFormat {
public:
    // The format --from names (tresorix, keepassxc, bitwarden, chromium, firefox), or none.
    static const TImportFormat* Named(const QString& name);
    // The format whose header row this is, or none.
    static const TImportFormat* Recognise(const QStringList& header);
    static QStringList Names();

    // The host of a URL (the first, where the field holds several) as a browser's address bar shows it: in Unicode
    // where code page 1252 holds it and the top-level domain is one that allows no look-alike names, in its ASCII form
    // (xn--) otherwise. A text that names no host stands for itself.
    static QString AccountOfUrl(const QString& url);

    QString Name;          // as --from names it
    QString Description;   // as messages name it: "a Bitwarden export"
    QStringList Signature; // columns that its header has and no other format's has all of
    QString TitleColumn;   // empty: none
    QString UrlColumn;     // empty: none
    QString UsernameColumn;
    QString PasswordColumn;
    bool Own = false; // ours: the header is exactly the signature, and every row is an entry
};
