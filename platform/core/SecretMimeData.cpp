#include "SecretMimeData.h"

#include "BurnString.h"

#include <QVariant>

#include <utility>

namespace {

const QString PlainText = QStringLiteral("text/plain");
const QString PasswordManagerHint = QStringLiteral("x-kde-passwordManagerHint");

} // namespace

TSecretMimeData::TSecretMimeData(QString text)
    : FText(std::move(text))
{}

TSecretMimeData::~TSecretMimeData()
{
    BurnString(FText);
}

bool TSecretMimeData::hasFormat(const QString& mimeType) const
{
    return mimeType == PlainText || mimeType == PasswordManagerHint;
}

QStringList TSecretMimeData::formats() const
{
    return {PlainText, PasswordManagerHint};
}

// The text is handed out as a value that shares this one's storage: when the last reader lets go, the burning here
// reaches the only copy.
QVariant TSecretMimeData::retrieveData(const QString& mimeType, QMetaType) const
{
    if (mimeType == PlainText)
        return FText;
    if (mimeType == PasswordManagerHint)
        return QByteArrayLiteral("secret");
    return {};
}
