// Reads of file mappings that survive the file shrinking underneath them.
//
// A mapped file that another process truncates (or rewrites shorter) raises
// SIGBUS on any read of a page past its new end, which would take the whole
// process down. While a mapping is registered here, a SIGBUS at an address
// inside it is answered by mapping a zero-filled page over the faulting page;
// the read then completes and sees zeros, damaged bytes that the parsers
// handle like any damaged file. No jump out of the faulting code is made, so
// no C++ frame is skipped. A SIGBUS anywhere else goes to the handler that
// was installed before this one (or takes its default action).
//
// The handler is installed process-wide on the first registration. Another
// handler installed later (a crash reporter, Python's faulthandler) takes its
// place; every registration, every entry point that may read a document's
// bytes and every page a call starts (reassert()) puts ours back in front,
// keeping the other one to pass foreign faults to. A handler installed by
// another thread while a call reads a page still takes a fault of that
// page: only files larger than kMaxReadIntoMemoryFileBytes are mapped at
// all (smaller ones are read into memory), so only they are exposed to
// that window. A handler that hands a signal back to us (calling its
// own predecessor, or raising it again as reporters do) gets the default
// action, so the process ends as it would have without us.
// Registration and the handler share a fixed table of kMaxGuardedMappings
// slots read without locks, so the handler is async-signal-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marlven::mapping_guard {

// Registers the mapped range [data, data + size) and returns its slot, or -1
// when every slot is taken (the caller must then not rely on the guard) or
// the handler could not be installed.
int register_range(const void* data, std::size_t size) noexcept;

// Forgets a slot returned by register_range; call before unmapping the range.
void unregister_range(int slot) noexcept;

// Where a call, or a page of a call, that reads documents begins: when a
// guarded mapping was ever
// registered and another SIGBUS handler has since been installed, puts ours
// back in front of it. Costs one sigaction query when nothing changed, and
// nothing at all in a process that never mapped a file.
void reassert() noexcept;

// Pages replaced by zero pages since the process started.
std::uint64_t zero_filled_pages() noexcept;

}  // namespace marlven::mapping_guard
