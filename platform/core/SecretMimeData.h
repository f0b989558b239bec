#pragma once

#include <QMimeData>
#include <QString>

// What the clipboard holds of a copied field: plain text, marked for clipboard managers to keep no history of it
// (x-kde-passwordManagerHint = secret). It keeps the text itself and burns it when the clipboard lets it go.
class TSecretMimeData : public QMimeData {
    Q_OBJECT

public:
    explicit TSecretMimeData(QString text);
    ~TSecretMimeData() override;

    bool hasFormat(const QString& mimeType) const override;
    QStringList formats() const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    QString FText;
};
