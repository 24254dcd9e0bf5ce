#pragma once

#include <cstddef>
#include <cstdint>

#include <link.h>

// The kernel maps a page into a process only when it is first used: memory fresh from the
// allocator (or zeroed by calloc) gets a page of its own when first written, and code and
// read-only tables get their page from the file cache when first run or read. Each is a page fault
// that costs some microseconds and may wait on the kernel's locks; what the audio thread will use
// is touched here first, off the audio thread, so that it never pays that.

/** Smaller than or equal to every page size of the machines we run on: a larger page is simply
    touched several times. */
constexpr std::size_t smallestPageBytes = 4096;

/** Writes one byte of every page of [begin, begin + bytes) back with its own value. Only for
    memory no other thread writes meanwhile. */
inline void touchMemory (void* begin, std::size_t bytes) noexcept
{
    auto* const memory = static_cast<volatile unsigned char*> (begin);
    for (std::size_t at = 0; at < bytes; at += smallestPageBytes)
        memory[at] = memory[at];
    if (bytes > 0)
        memory[bytes - 1] = memory[bytes - 1];
}

/** Reads one byte of every page of the read-only segments (code, constants, tables) of the
    loaded module (the program or a shared library, as the plug-in is) that holds `address`. */
inline void touchModuleCode (const void* address) noexcept
{
    auto visitModule = [] (dl_phdr_info* module, std::size_t, void* wanted) -> int {
        const auto target = reinterpret_cast<std::uintptr_t> (wanted);
        bool holdsTarget = false;
        for (int i = 0; i < module->dlpi_phnum; ++i)
        {
            const auto& segment = module->dlpi_phdr[i];
            const auto start = module->dlpi_addr + segment.p_vaddr;
            holdsTarget = holdsTarget || (segment.p_type == PT_LOAD && target >= start && target < start + segment.p_memsz);
        }
        if (! holdsTarget)
            return 0;

        // Writable segments are left alone: other threads may write them meanwhile.
        for (int i = 0; i < module->dlpi_phnum; ++i)
        {
            const auto& segment = module->dlpi_phdr[i];
            if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0 || (segment.p_flags & PF_R) == 0)
                continue;
            // A segment is mapped in whole pages, from the page its first byte is on.
            const auto start = module->dlpi_addr + segment.p_vaddr;
            const auto end = start + segment.p_filesz;
            for (auto at = start & ~(std::uintptr_t) (smallestPageBytes - 1); at < end; at += smallestPageBytes)
                (void) *reinterpret_cast<const volatile unsigned char*> (at);
        }
        return 1;
    };
    dl_iterate_phdr (visitModule, const_cast<void*> (address));
}
