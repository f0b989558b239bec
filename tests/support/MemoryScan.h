#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// Looks for a secret in every writable mapping of this process, as another process reading /proc/PID/mem would: the
// heap, freed memory included, stacks, and the data of every library. The secret is handed over masked (each byte
// XOR 0x5A), so that the scan does not find its own copy of it; it is looked for as bytes and as UTF-16. Returns
// where it was found: one line a hit, naming the mapping.
namespace MemoryScan {

// Masks or unmasks bytes where they lie: the secret, or a text that holds it, with no other copy of it in the clear.
inline void UnmaskInPlace(char* bytes, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
}

inline QByteArray Masked(const char* text)
{
    QByteArray masked(text);
    UnmaskInPlace(masked.data(), masked.size());
    return masked;
}

// The secret itself, for the code under test; burn it after use.
inline QByteArray Unmasked(const QByteArray& masked)
{
    QByteArray plain = masked;
    UnmaskInPlace(plain.data(), plain.size());
    return plain;
}

// The start of a file's content (up to 64 KiB), masked where it is read: the caller keeps no copy in the clear.
inline QByteArray MaskedFile(const QString& fileName)
{
    QByteArray content(64 * 1024, '\0');
    const int in = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = in < 0 ? -1 : ::read(in, content.data(), static_cast<std::size_t>(content.size()));
    if (in >= 0)
        ::close(in);
    for (char& c : content)
        c = static_cast<char>(c ^ 0x5A);
    content.truncate(got > 0 ? got : 0);
    return content;
}

// Optimised also in a debug build: the scan reads every writable byte of the process, hundreds of megabytes under the
// sanitizers.
[[gnu::optimize("O2")]] inline QList<QString> Find(const QByteArray& maskedSecret)
{
    // The forms the secret can take, still masked: its bytes, and UTF-16 as QString keeps text.
    QByteArray wide;
    for (char c : maskedSecret) {
        wide.append(c);
        wide.append(static_cast<char>(0x5A));
    }
    const QList<QByteArray> forms{maskedSecret, wide};

    QList<QString> hits;
    FILE* maps = std::fopen("/proc/self/maps", "r");
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (!maps || mem < 0)
        return {QStringLiteral("cannot read /proc/self")};
    char line[512];
    constexpr std::size_t ChunkSize = 1 << 20;
    constexpr std::size_t Overlap = 256;
    // The buffer is a mapping of its own that the scan leaves out: the masking turns the caller's masked copy of the
    // secret into the secret itself there, and a buffer from the heap would be found when the scan reads the heap.
    void* mapped = ::mmap(nullptr, ChunkSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return {QStringLiteral("cannot map a buffer")};
    auto* chunk = static_cast<unsigned char*>(mapped);
    const auto own = reinterpret_cast<unsigned long>(chunk);
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long begin = 0, end = 0;
        char perms[8] = {};
        if (std::sscanf(line, "%lx-%lx %7s", &begin, &end, perms) != 3 || perms[0] != 'r' || perms[1] != 'w')
            continue;
        // The sanitizers reserve terabytes for their shadow memory; nothing of the program's lies there.
        if (end - begin > (1ul << 30))
            continue;
        const QString where = QString::fromLatin1(line).trimmed();
        for (unsigned long at = begin; at < end;) {
            if (at >= own && at < own + ChunkSize) {
                at = own + ChunkSize;
                continue;
            }
            const unsigned long stop = at < own && own < end ? own : end;
            const std::size_t want = std::min<std::size_t>(ChunkSize, stop - at);
            const ssize_t got = ::pread(mem, chunk, want, static_cast<off_t>(at));
            if (got <= 0)
                break;
            const auto read = static_cast<std::size_t>(got);
            // Masked at once, as the secret is: the buffer never holds it in the clear for long.
            for (std::size_t i = 0; i < read; ++i)
                chunk[i] ^= 0x5A;
            for (const QByteArray& form : forms) {
                const unsigned char* from = chunk;
                const unsigned char* const last = chunk + read;
                while (const void* found = ::memmem(from, static_cast<std::size_t>(last - from), form.constData(),
                                                    static_cast<std::size_t>(form.size()))) {
                    const auto* hit = static_cast<const unsigned char*>(found);
                    hits.append(QStringLiteral("%1 at %2").arg(where).arg(at + (hit - chunk), 0, 16));
                    from = hit + 1;
                }
            }
            // The secret may lie across the end of a chunk: the next one starts a little before it.
            at += read > Overlap && want == ChunkSize ? read - Overlap : read;
        }
    }
    explicit_bzero(chunk, ChunkSize);
    ::munmap(chunk, ChunkSize);
    ::close(mem);
    std::fclose(maps);
    return hits;
}

} // namespace MemoryScan
