#pragma once

// Counts the C allocations (malloc, calloc, realloc) that the calling thread makes while
// countingAllocations is set, by replacing the C allocator's entry points for the whole program:
// the framework's containers allocate through them, and a counting operator new can forward to
// them. Include this header in exactly one source file of a test program.

#include <cstddef>

namespace
{
thread_local bool countingAllocations = false;
thread_local int allocationCount = 0;
} // namespace

extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);

    void* malloc (std::size_t size)
    {
        if (countingAllocations)
            ++allocationCount;
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        if (countingAllocations)
            ++allocationCount;
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        if (countingAllocations)
            ++allocationCount;
        return __libc_realloc (p, size);
    }
}
