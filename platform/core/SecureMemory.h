#pragma once

#include <QByteArrayView>

#include <cstddef>

// Memory for secrets: the entry rows, the master password, the vault text. It is kept out of core dumps
// (MADV_DONTDUMP) and locked in RAM (mlock) so that it never goes to swap, where the system's limit allows; beyond
// that limit it is ordinary memory, without a word. Every block is zeroed when it is given back; a few large ones are
// then kept, zeroed, for the next large blocks.
namespace SecureMemory {

// A block of that many zero bytes.
void* Allocate(std::size_t size);
void Release(void* block, std::size_t size) noexcept;

// Whether the memory of a block is locked in RAM and excluded from core dumps (what the system granted).
bool Protected(const void* block) noexcept;

// The bytes of the blocks handed out and not yet given back, each counted with the size it takes in its slab.
std::size_t InUse() noexcept;

} // namespace SecureMemory

// A byte buffer of fixed size in secure memory, zeroed when it goes or is replaced. It moves, never copies.
class TSecretBytes {
public:
    TSecretBytes() noexcept = default;
    // A buffer of that many zero bytes.
    explicit TSecretBytes(qsizetype size);
    explicit TSecretBytes(QByteArrayView bytes);
    ~TSecretBytes();
    TSecretBytes(TSecretBytes&& other) noexcept;
    TSecretBytes& operator=(TSecretBytes&& other) noexcept;
    TSecretBytes(const TSecretBytes&) = delete;
    TSecretBytes& operator=(const TSecretBytes&) = delete;

    char* Data() noexcept { return FData; }
    const char* Data() const noexcept { return FData; }
    qsizetype Size() const noexcept { return FSize; }
    bool IsEmpty() const noexcept { return FSize == 0; }
    QByteArrayView View() const noexcept { return {FData, FSize}; }
    operator QByteArrayView() const noexcept { return View(); }

    // Forgets the bytes after the first size ones (they are zeroed); the buffer keeps its memory.
    void Truncate(qsizetype size) noexcept;
    // Zeroes and gives back the memory: the buffer is empty.
    void Clear() noexcept;

private:
    char* FData = nullptr;
    qsizetype FSize = 0;
    std::size_t FCapacity = 0;
};
