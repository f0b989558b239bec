#pragma once

#include "Exception.h"

#include <QString>

// The message of the error of that class that the call raises, or "<no error>" when it raises none: a test compares
// it with the message it expects, and a call that fails to fail shows as such.
template <typename Error = Exception, typename Call>
QString RaisedMessage(Call&& call)
{
    try {
        call();
    } catch (const Error& error) {
        return error.Message();
    }
    return QStringLiteral("<no error>");
}
