#pragma once

#include "VirtualCardStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <dlfcn.h>
#include <memory>

// A folder of its own for a card test: it is the current folder, holds the reader library under the name the
// program looks for, and is where the virtual terminal keeps its cards.
class TReaderFixture {
public:
    explicit TReaderFixture(const QString& library)
        : FSaved(QDir::currentPath())
    {
        QVERIFY(FDir.isValid());
        QVERIFY(QDir::setCurrent(FDir.path()));
        ::setenv("XDG_DATA_HOME", QFile::encodeName(FDir.filePath("data")).constData(), 1);
        if (!library.isEmpty())
            QVERIFY(QFile::copy(library, FDir.filePath("SCARD32.DLL")));
    }
    ~TReaderFixture()
    {
        if (FKept)
            ::dlclose(FKept);
        QDir::setCurrent(FSaved);
    }

    // Keeps the library loaded for as long as the fixture lives, so that what a test tells it stays told, also while
    // no component has it loaded.
    void KeepLoaded()
    {
        if (!FKept)
            FKept = ::dlopen(QFile::encodeName(Path("SCARD32.DLL")).constData(), RTLD_NOW);
        QVERIFY(FKept);
    }

    QString Path(const QString& name) const { return FDir.filePath(name); }

    // A function of the library as it is loaded now, or null.
    template <typename Function>
    Function Find(const char* name) const
    {
        void* module = ::dlopen(QFile::encodeName(Path("SCARD32.DLL")).constData(), RTLD_NOW | RTLD_NOLOAD);
        if (!module)
            return nullptr;
        void* symbol = ::dlsym(module, name);
        ::dlclose(module);
        return reinterpret_cast<Function>(symbol);
    }

    static void InsertNewCard(const std::string& name, std::uintmax_t size = VirtualCardStore::FreshCardSize)
    {
        VirtualCardStore::Create(name, size);
        VirtualCardStore::Insert(name);
    }

private:
    QTemporaryDir FDir;
    QString FSaved;
    void* FKept = nullptr;
};
