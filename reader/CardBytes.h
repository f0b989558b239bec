#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

// Bytes of a card's memory, or of a command or answer that carries some of them: a vault image. Every buffer of them
// is zeroed before its memory goes back to the heap, so that no copy of a card outlives the call that needed it.
template <typename T>
struct TWipingAllocator {
    using value_type = T;

    TWipingAllocator() noexcept = default;
    template <typename U>
    TWipingAllocator(const TWipingAllocator<U>&) noexcept
    {}

    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* memory, std::size_t count) noexcept
    {
        ::explicit_bzero(memory, count * sizeof(T));
        std::allocator<T>().deallocate(memory, count);
    }

    friend bool operator==(const TWipingAllocator&, const TWipingAllocator&) noexcept { return true; }
};

using TCardBytes = std::vector<unsigned char, TWipingAllocator<unsigned char>>;
