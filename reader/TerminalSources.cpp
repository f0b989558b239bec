// The terminal sources of the library as it ships: the PC/SC readers.
#include "PcscSource.h"

std::vector<std::unique_ptr<TTerminalSource>> MakeTerminalSources()
{
    std::vector<std::unique_ptr<TTerminalSource>> sources;
    sources.push_back(std::make_unique<TPcscSource>());
    return sources;
}
