// The terminal sources of the library as it ships.
#include "TerminalSource.h"

std::vector<std::unique_ptr<TTerminalSource>> MakeTerminalSources()
{
    return {};
}
