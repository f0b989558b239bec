// The one entry point of the reader library.
#include "ReaderLibrary.h"

#include <cstdint>
#include <string_view>

extern "C" __attribute__((visibility("default"))) int32_t SCardComand(int32_t* client, const char* command,
                                                                      int32_t* commandLength, const void* input,
                                                                      int32_t* inputLength, void* output,
                                                                      int32_t* outputLength)
{
    const int32_t length = commandLength && command ? *commandLength : 0;
    const std::string_view text(length > 0 ? command : "", length > 0 ? static_cast<std::size_t>(length) : 0);
    return TReaderLibrary::Instance().Command(client, text, static_cast<const unsigned char*>(input),
                                              inputLength ? *inputLength : 0, static_cast<unsigned char*>(output),
                                              outputLength);
}
