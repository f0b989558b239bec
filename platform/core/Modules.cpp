#include "Modules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstring>
#include <dlfcn.h>

namespace {

QString ProgramFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
}

QString SystemFolder()
{
    return QDir::cleanPath(ProgramFolder() + QStringLiteral("/../lib/tresorix"));
}

QString WindowsFolder()
{
    return QDir::cleanPath(ProgramFolder() + QStringLiteral("/../lib"));
}

unsigned CopyFolder(const QString& folder, char* buffer, unsigned size)
{
    const QByteArray path = QFile::encodeName(folder);
    const auto length = static_cast<unsigned>(path.size());
    if (buffer == nullptr || size <= length)
        return length + 1;
    std::memcpy(buffer, path.constData(), length + 1);
    return length;
}

} // namespace

HMODULE LoadLibraryA(const char* fileName)
{
    if (fileName == nullptr || *fileName == '\0')
        return 0;
    const QString name = QFile::decodeName(fileName);
    QString path = name;
    if (!name.contains(u'/')) {
        path.clear();
        // The safe search order: the current folder (a download folder, perhaps) comes last.
        for (const QString& folder : {ProgramFolder(), SystemFolder(), WindowsFolder(), QDir::currentPath()}) {
            const QString candidate = QDir(folder).filePath(name);
            if (QFileInfo(candidate).isFile()) {
                path = candidate;
                break;
            }
        }
        if (path.isEmpty())
            return 0;
    }
    return reinterpret_cast<HMODULE>(::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL));
}

void* GetProcAddress(HMODULE module, const char* name)
{
    if (module == 0 || name == nullptr)
        return nullptr;
    return ::dlsym(reinterpret_cast<void*>(module), name);
}

bool FreeLibrary(HMODULE module)
{
    return module != 0 && ::dlclose(reinterpret_cast<void*>(module)) == 0;
}

unsigned GetSystemDirectoryA(char* buffer, unsigned size)
{
    return CopyFolder(SystemFolder(), buffer, size);
}

unsigned GetWindowsDirectoryA(char* buffer, unsigned size)
{
    return CopyFolder(WindowsFolder(), buffer, size);
}
