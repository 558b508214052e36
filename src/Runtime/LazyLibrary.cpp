#include "Runtime/LazyLibrary.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <vector>

namespace obrisk {

namespace {

// The load addresses of the objects that lazily mapped libraries brought into the process. Made once
// and never torn down, like the libraries.
struct Brought {
    std::mutex mutex;
    std::vector<std::uintptr_t> bases;
};

Brought& brought() {
    static auto* shared = new Brought();
    return *shared;
}

std::vector<std::uintptr_t> loadedBases() {
    std::vector<std::uintptr_t> bases;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* into) {
            static_cast<std::vector<std::uintptr_t>*>(into)->push_back(info->dlpi_addr);
            return 0;
        },
        &bases);
    std::sort(bases.begin(), bases.end());
    return bases;
}

// Whether the loader wrote into the object's code when it relocated it: those pages differ from the
// file's, and only the process holds them.
bool hasTextRelocations(const dl_phdr_info& info) {
    for (int k = 0; k < info.dlpi_phnum; ++k) {
        if (info.dlpi_phdr[k].p_type != PT_DYNAMIC) {
            continue;
        }
        const auto* entry = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + info.dlpi_phdr[k].p_vaddr);
        for (; entry->d_tag != DT_NULL; ++entry) {
            if (entry->d_tag == DT_TEXTREL ||
                (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL))) {
                return true;
            }
        }
    }
    return false;
}

// Drops the resident pages of an object's segments that were never writable. Such a page is
// the file's own, never written in this process, so the next touch reads the same bytes from the
// file's cache: this is safe while other threads run in that code. Writable segments (data, the
// relocated tables made read-only after loading) hold the process's own copies and are left alone.
void giveBackReadOnlySegments(const dl_phdr_info& info) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    std::uintptr_t relroStart = 0;
    std::uintptr_t relroEnd = 0;
    for (int k = 0; k < info.dlpi_phnum; ++k) {
        if (info.dlpi_phdr[k].p_type == PT_GNU_RELRO) {
            relroStart = info.dlpi_addr + info.dlpi_phdr[k].p_vaddr;
            relroEnd = relroStart + info.dlpi_phdr[k].p_memsz;
        }
    }
    // The program headers lie in the object's first pages: every range is found before any goes,
    // or reading the next header would bring them (and their neighbours) back.
    struct Range {
        std::uintptr_t start;
        std::uintptr_t end;
    };
    std::vector<Range> ranges;
    for (int k = 0; k < info.dlpi_phnum; ++k) {
        const ElfW(Phdr)& segment = info.dlpi_phdr[k];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0) {
            continue;
        }
        // The loader maps each segment onto pages of its own, so the pages at either end are this
        // segment's alone; only when the segment runs on past its file's bytes did the loader write
        // zeros into its last file page, which must then stay.
        std::uintptr_t start = (info.dlpi_addr + segment.p_vaddr) / page * page;
        std::uintptr_t end = info.dlpi_addr + segment.p_vaddr + segment.p_filesz;
        end = segment.p_memsz > segment.p_filesz ? end / page * page : (end + page - 1) / page * page;
        if (start < relroEnd && relroStart < end) {
            continue;
        }
        if (start < end) {
            ranges.push_back({start, end});
        }
    }
    for (const Range& range : ranges) {
        ::madvise(reinterpret_cast<void*>(range.start), range.end - range.start, MADV_DONTNEED);
    }
}

} // namespace

std::string LazyLibrary::fileFor(const char* soname, const char* overrides) {
    const std::string_view name(soname);
    for (std::string_view rest = overrides ? overrides : ""; !rest.empty();) {
        const std::size_t end = std::min(rest.find(':'), rest.size());
        const std::string_view entry = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (entry.size() > name.size() + 1 && entry.starts_with(name) && entry[name.size()] == '=') {
            return std::string(entry.substr(name.size() + 1));
        }
    }
    return soname;
}

void LazyLibrary::giveBackPages() noexcept {
    Brought& objects = brought();
    std::lock_guard lock(objects.mutex);
    // The loader's own lock is held while it lists the objects, so none goes away meanwhile.
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* bases) {
            const auto& ours = *static_cast<const std::vector<std::uintptr_t>*>(bases);
            if (std::binary_search(ours.begin(), ours.end(), info->dlpi_addr) && !hasTextRelocations(*info)) {
                giveBackReadOnlySegments(*info);
            }
            return 0;
        },
        &objects.bases);
}

bool LazyLibrary::load() noexcept {
    std::call_once(once_, [this] {
        // What the library brings in besides itself is what it needs; what was there before is the
        // process's own.
        std::vector<std::uintptr_t> before = loadedBases();
        // Local, so that nothing else resolves against it by accident; lazy, so that only the
        // functions called are bound.
        // The environment is only read here, never changed once threads run.
        const std::string file = fileFor(soname_, std::getenv("OBRISK_DEVICES_LIBRARIES"));
        void* handle = ::dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (handle != nullptr) {
            std::vector<std::uintptr_t> after = loadedBases();
            Brought& objects = brought();
            std::lock_guard lock(objects.mutex);
            std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                                std::back_inserter(objects.bases));
            std::sort(objects.bases.begin(), objects.bases.end());
            objects.bases.erase(std::unique(objects.bases.begin(), objects.bases.end()), objects.bases.end());
        }
        if (handle == nullptr) {
            const char* error = ::dlerror();
            std::snprintf(failure_, sizeof failure_, "%s", error ? error : "the library cannot be loaded");
        }
        handle_.store(handle, std::memory_order_release);
    });
    return isLoaded();
}

std::string LazyLibrary::label() const {
    return product_ ? std::string(product_) + " (" + soname_ + ")" : std::string(soname_);
}

std::string LazyLibrary::unavailable() {
    if (load()) {
        return {};
    }
    return label() + " cannot be loaded: " + failure_;
}

void* LazyLibrary::symbol(const char* name) {
    if (std::string why = unavailable(); !why.empty()) {
        throw LibraryUnavailable(why);
    }
    ::dlerror();
    void* address = ::dlsym(handle_.load(std::memory_order_acquire), name);
    if (address == nullptr) {
        const char* error = ::dlerror();
        throw LibraryUnavailable(label() + " lacks " + name + ": " + (error ? error : "no such function"));
    }
    return address;
}

} // namespace obrisk
