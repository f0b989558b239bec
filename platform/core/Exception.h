#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The error that ends a handler and reaches the application's error box; its message is shown to the user as it is.
class Exception : public std::exception {
public:
    explicit Exception(QString message);

    const QString& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FUtf8.constData(); }

private:
    QString FMessage;
    QByteArray FUtf8;
};
