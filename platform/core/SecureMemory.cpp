#include "SecureMemory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TRESORIX_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define TRESORIX_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define TRESORIX_POISON(address, size) ((void)(address), (void)(size))
#define TRESORIX_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace {

// Blocks come in size classes: steps of 16 bytes up to 256 (the entry rows, mostly), then powers of two up to 32 KiB;
// each class carves its own 64 KiB slabs. Anything larger gets pages of its own.
constexpr std::size_t SlabSize = 64 * 1024;
constexpr std::size_t LargestClass = 32 * 1024;
constexpr std::size_t ClassCount = 16 + 7; // 16, 32, ..., 256; 512, 1 KiB, ..., 32 KiB

std::size_t ClassOf(std::size_t size)
{
    if (size <= 256)
        return (std::max<std::size_t>(size, 1) + 15) / 16 - 1;
    std::size_t index = 16;
    for (std::size_t blockSize = 512; blockSize < size; blockSize *= 2)
        ++index;
    return index;
}

std::size_t BlockSizeOf(std::size_t index)
{
    return index < 16 ? (index + 1) * 16 : std::size_t{512} << (index - 16);
}

struct TRegion {
    char* Begin;
    std::size_t Size;
    bool Protected;
};

// Maps fresh pages, excluded from dumps and locked where the system allows.
TRegion MapProtected(std::size_t size)
{
    void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        throw std::bad_alloc();
    const bool excluded = ::madvise(pages, size, MADV_DONTDUMP) == 0;
    // Straight to the kernel: a sanitizer's stand-in for mlock locks nothing and says it did.
    const bool locked = ::syscall(SYS_mlock, pages, size) == 0;
    return {static_cast<char*>(pages), size, excluded && locked};
}

class TArena {
public:
    void* Allocate(std::size_t size)
    {
        if (size > LargestClass) {
            const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
            const std::size_t pages = (size + page - 1) / page * page;
            {
                std::lock_guard lock(FLock);
                FRegions.reserve(FRegions.size() + 1);
                if (const std::optional<TRegion> spare = TakeSpare(pages)) {
                    FRegions.push_back(*spare);
                    FInUse += spare->Size;
                    TRESORIX_UNPOISON(spare->Begin, spare->Size);
                    return spare->Begin;
                }
            }
            const TRegion region = MapProtected(pages);
            std::lock_guard lock(FLock);
            FRegions.push_back(region);
            FInUse += region.Size;
            return region.Begin;
        }
        std::lock_guard lock(FLock);
        const std::size_t index = ClassOf(size);
        std::vector<char*>& free = FFree[index];
        if (free.empty())
            Carve(index);
        char* block = free.back();
        free.pop_back();
        FInUse += BlockSizeOf(index);
        TRESORIX_UNPOISON(block, BlockSizeOf(index));
        return block;
    }

    void Release(void* block, std::size_t size) noexcept
    {
        if (!block)
            return;
        if (size > LargestClass) {
            std::lock_guard lock(FLock);
            const auto region =
                std::find_if(FRegions.begin(), FRegions.end(), [block](const TRegion& r) { return r.Begin == block; });
            if (region == FRegions.end()) {
                explicit_bzero(block, size);
                return;
            }
            const TRegion released = *region;
            explicit_bzero(released.Begin, released.Size);
            FInUse -= released.Size;
            FRegions.erase(region);
            KeepOrUnmap(released);
            return;
        }
        const std::size_t index = ClassOf(size);
        explicit_bzero(block, BlockSizeOf(index));
        TRESORIX_POISON(block, BlockSizeOf(index));
        std::lock_guard lock(FLock);
        FInUse -= BlockSizeOf(index);
        try {
            FFree[index].push_back(static_cast<char*>(block));
        } catch (...) {
            // Without room in the free list the block is simply not used again; it is zeroed already.
        }
    }

    bool Protected(const void* block) noexcept
    {
        std::lock_guard lock(FLock);
        const char* at = static_cast<const char*>(block);
        return std::any_of(FRegions.begin(), FRegions.end(),
                           [at](const TRegion& r) { return r.Protected && at >= r.Begin && at < r.Begin + r.Size; });
    }

    std::size_t InUse() noexcept
    {
        std::lock_guard lock(FLock);
        return FInUse;
    }

private:
    // A zeroed region of at least that size and at most twice it, from those given back before; taken out of the
    // spares.
    std::optional<TRegion> TakeSpare(std::size_t size)
    {
        auto best = FSpare.end();
        for (auto spare = FSpare.begin(); spare != FSpare.end(); ++spare) {
            if (spare->Size >= size && spare->Size <= 2 * size && (best == FSpare.end() || spare->Size < best->Size))
                best = spare;
        }
        if (best == FSpare.end())
            return std::nullopt;
        const TRegion region = *best;
        FSpare.erase(best);
        FSpareSize -= region.Size;
        return region;
    }

    // Large blocks come and go with every image that is opened or built: a few zeroed regions are kept, mapped and
    // locked, for the next ones, which spares the system the work of mapping, locking and unmapping them each time.
    void KeepOrUnmap(const TRegion& region) noexcept
    {
        if (FSpare.size() < MaxSpares && FSpareSize + region.Size <= MaxSpareSize) {
            try {
                FSpare.push_back(region);
                FSpareSize += region.Size;
                TRESORIX_POISON(region.Begin, region.Size);
                return;
            } catch (...) {
                // Without room to note it, the region goes back to the system.
            }
        }
        if (region.Protected)
            ::syscall(SYS_munlock, region.Begin, region.Size);
        ::munmap(region.Begin, region.Size);
    }

    void Carve(std::size_t index)
    {
        const TRegion slab = MapProtected(SlabSize);
        FRegions.push_back(slab);
        const std::size_t blockSize = BlockSizeOf(index);
        std::vector<char*>& free = FFree[index];
        // Handed out from the slab's start on.
        for (std::size_t offset = SlabSize / blockSize * blockSize; offset >= blockSize; offset -= blockSize)
            free.push_back(slab.Begin + offset - blockSize);
        TRESORIX_POISON(slab.Begin, SlabSize);
    }

    std::mutex FLock;
    std::array<std::vector<char*>, ClassCount> FFree;
    std::vector<TRegion> FRegions;
    std::size_t FInUse = 0;
    static constexpr std::size_t MaxSpares = 4;
    static constexpr std::size_t MaxSpareSize = 64 * 1024 * 1024;
    std::vector<TRegion> FSpare;
    std::size_t FSpareSize = 0;
};

// Never destroyed: secrets may still be given back while the program ends.
TArena& Arena()
{
    static TArena* arena = new TArena;
    return *arena;
}

} // namespace

namespace SecureMemory {

void* Allocate(std::size_t size)
{
    return Arena().Allocate(size);
}

void Release(void* block, std::size_t size) noexcept
{
    Arena().Release(block, size);
}

bool Protected(const void* block) noexcept
{
    return Arena().Protected(block);
}

std::size_t InUse() noexcept
{
    return Arena().InUse();
}

} // namespace SecureMemory

TSecretBytes::TSecretBytes(qsizetype size)
{
    if (size <= 0)
        return;
    FCapacity = static_cast<std::size_t>(size);
    FData = static_cast<char*>(SecureMemory::Allocate(FCapacity)); // zeroed
    FSize = size;
}

TSecretBytes::TSecretBytes(QByteArrayView bytes)
    : TSecretBytes(bytes.size())
{
    if (!bytes.isEmpty())
        std::memcpy(FData, bytes.data(), static_cast<std::size_t>(bytes.size()));
}

TSecretBytes::~TSecretBytes()
{
    Clear();
}

TSecretBytes::TSecretBytes(TSecretBytes&& other) noexcept
    : FData(std::exchange(other.FData, nullptr))
    , FSize(std::exchange(other.FSize, 0))
    , FCapacity(std::exchange(other.FCapacity, 0))
{}

TSecretBytes& TSecretBytes::operator=(TSecretBytes&& other) noexcept
{
    if (this != &other) {
        Clear();
        FData = std::exchange(other.FData, nullptr);
        FSize = std::exchange(other.FSize, 0);
        FCapacity = std::exchange(other.FCapacity, 0);
    }
    return *this;
}

void TSecretBytes::Truncate(qsizetype size) noexcept
{
    if (size < 0 || size >= FSize)
        return;
    explicit_bzero(FData + size, static_cast<std::size_t>(FSize - size));
    FSize = size;
}

void TSecretBytes::Clear() noexcept
{
    SecureMemory::Release(FData, FCapacity);
    FData = nullptr;
    FSize = 0;
    FCapacity = 0;
}
