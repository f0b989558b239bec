// A tiny library for the module loading tests: it answers which copy of it was loaded.
extern "C" __attribute__((visibility("default"))) const char* WhichCopy()
{
    return PROBE_COPY;
}
