#pragma once

#include <cstdint>

// Libraries loaded at run time. A bare file name is looked for in the safe order that Windows uses: the program's
// folder, the system folder, the Windows folder and only then the current folder; a name with a folder is taken as
// it is.
// The "system" and "Windows" folders of this installation are its library folders (see below).

using HMODULE = std::uintptr_t; // 0: not loaded

HMODULE LoadLibraryA(const char* fileName);
void* GetProcAddress(HMODULE module, const char* name);
bool FreeLibrary(HMODULE module);

// The folders, without a trailing slash, copied into the buffer with a closing zero byte. The result is the length
// copied, or, when the buffer is too small, the size it would need (zero byte included), and nothing is copied.
// System folder: <program folder>/../lib/tresorix; Windows folder: <program folder>/../lib.
unsigned GetSystemDirectoryA(char* buffer, unsigned size);
unsigned GetWindowsDirectoryA(char* buffer, unsigned size);
