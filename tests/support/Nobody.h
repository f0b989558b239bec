#pragma once

#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <unistd.h>

// A program run as a user that is not root: root runs it as nobody, through setpriv; anyone else runs it as themselves.
namespace Nobody {

inline constexpr uid_t Id = 65534;

// Turns the program and its arguments into a run as nobody when this process is root. False when root has no setpriv.
inline bool RunAsNobody(QString& program, QStringList& arguments)
{
    if (::geteuid() != 0)
        return true;
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        return false;
    arguments = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", program} + arguments;
    program = setpriv;
    return true;
}

} // namespace Nobody
