// Every limit that bounds the work or the memory one input can cost, in one
// place. Each says what it bounds and why it has its value. A limit hit is
// reported as such (or, where the text says so, treated like damaged data),
// never as success with data silently missing.
//
// New limits go here, not into the header of the code that enforces them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marlven {

// ---------------------------------------------------------------- syntax

// Deepest nesting of arrays, dictionaries and procedures either parser
// accepts. Deeper input is refused with a TokenError so that no tree deeper
// than this is ever built (and later walked or destroyed recursively). Real
// files nest a handful of levels; 512 leaves room for generated data.
inline constexpr std::size_t kMaxNestingDepth = 512;

// ---------------------------------------------------------------- decoding

// The most bytes one stream may decode to; decoding further is treated like
// damaged data (the output is cut there). Large enough for any page content
// or image a reader meets, small enough that a few-kilobyte bomb cannot
// exhaust memory.
inline constexpr std::size_t kMaxDecodedStreamBytes = std::size_t{256} << 20;

// Widest CCITT fax line accepted: the decoder allocates its two line
// buffers up front. 2^22 pixels is over 30 metres at 300 dpi.
inline constexpr std::size_t kMaxCcittWidth = std::size_t{1} << 22;

// Longest /U prefix that enters the revision 5/6 password hash: its hash
// and two salts, the 48 bytes the owner checks hash. Some writers pad /U to
// 127 bytes; the padding is no part of the hash, and bounding the vector
// keeps the hash (64 to 288 rounds, each over 64 copies of it) from being
// driven into gigabytes of work by a huge /U.
inline constexpr std::size_t kMaxHashVector = 48;
// Longest password that takes part in a key derivation, in bytes: the
// standard's own bound for revisions 5 and 6.
inline constexpr std::size_t kMaxPassword = 127;
// Longest chain of references the security handler follows for one entry
// of the encryption dictionary; real files use one hop at most.
inline constexpr int kMaxSecurityRefChain = 16;

// ---------------------------------------------------------------- documents

// The deepest nesting of object lookups on one thread (a stream's Length
// stored in another stream object, object streams inside object streams).
// Real files nest two or three; 64 ends cycles the guard cannot see early.
inline constexpr std::size_t kMaxResolveDepth = 64;

// Cross-reference entries one document keeps over all its sections: one per
// byte of the file plus a fixed allowance. Every object a section lists takes
// bytes of the file (its header, or its number and offset in an object
// stream, however well compressed), so real files stay far below it, while
// a few kilobytes of Flate data can inflate to millions of one-byte entries.
// Entries past it are treated like data that ends there: the section keeps
// the entries before, and its trailer.
inline constexpr std::uint64_t kXRefEntriesPerFileByte = 1;
inline constexpr std::uint64_t kXRefEntriesAllowance = std::uint64_t{1} << 20;

// Longest chain of objects that hold nothing but a reference to the next,
// followed by one resolution; a longer chain fails like a broken one. Real
// files use one hop, rarely two; unbounded, a chain of a few hundred
// thousand links is walked again at every resolution.
inline constexpr std::size_t kMaxReferenceHops = 32;

// Objects kept by a document's object cache when caching is on: enough for
// the fonts, resources and page objects several workers touch at once.
inline constexpr std::size_t kDefaultObjectCacheCapacity = 1024;
// Pages kept by a document's page cache: a worker pool's pages in flight
// many times over.
inline constexpr std::size_t kPageCacheCapacity = 64;
// Decoded object streams kept, by count and by bytes: reading every object
// of a stream one after another must not decode it again each time, and the
// bytes bound keeps a few huge streams from holding gigabytes.
inline constexpr std::size_t kObjStmCacheCapacity = 32;
inline constexpr std::size_t kObjStmCacheBytes = std::size_t{64} << 20;
// Decoding an object stream again, after the cache above dropped it, is
// charged to a per-document budget for the bytes it inflates past
// kObjStmFreeRedecodeBytes; first decodes and re-decodes of streams up to
// that size are free. Ordinary object streams decode to well under a
// megabyte, so ordinary files never spend from the budget, however long
// the document is used; a file whose pages alternate between streams that
// each inflate to the stream limit would otherwise inflate it again for
// every page. The budget is a multiple of the file size plus an allowance;
// past it, a stream that would have to be decoded again is refused and its
// objects are not found.
inline constexpr std::size_t kObjStmFreeRedecodeBytes = std::size_t{4} << 20;
inline constexpr std::uint64_t kObjStmRedecodeFileMultiple = 16;
inline constexpr std::uint64_t kObjStmRedecodeAllowance = std::uint64_t{256} << 20;

// Bytes the parser may read past an object's own span (up to the next
// listed object) while looking for its end, per document: a multiple of the
// file size plus a fixed allowance. Files whose objects never end would
// otherwise make every lookup scan to the end of the file (quadratic).
inline constexpr std::uint64_t kUnwindowedParseFileMultiple = 4;
inline constexpr std::uint64_t kUnwindowedParseAllowance = std::uint64_t{1} << 20;

// File mappings guarded at once against the file shrinking underneath
// them (a fixed table the SIGBUS handler scans without locks). A document
// opened from a path while every slot is taken reads its file into memory
// instead, which is as safe and costs one copy. Far more documents than
// any process keeps open.
inline constexpr std::size_t kMaxGuardedMappings = 1024;

// Deepest chain of Pages nodes the page-tree walk follows; kids below it are
// skipped. Balanced trees of millions of pages are a few levels deep; only
// degenerate chains reach this.
inline constexpr std::size_t kMaxPageTreeDepth = 1024;

// Deepest number tree (page labels) the reader descends into; deeper Kids
// are an error. Balanced trees over any real label set are a few levels.
inline constexpr std::size_t kMaxNumberTreeDepth = 64;

// Nodes and Nums entries one read of a number tree (page labels) visits:
// nodes may share their Nums and Kids arrays, so each meeting counts, and a
// tree past it fails like a damaged one (its pages carry no labels). The
// same bound as kMaxPyNumberTreeWork: real label trees have one entry per
// range, a few hundred at most.
inline constexpr std::size_t kMaxNumberTreeWork = std::size_t{1} << 20;

// Bytes of label text the list of every page's label may hold. Each page's
// label is built on its own when asked for, but the whole list holds them
// all: a long prefix shown on every page would otherwise turn a one-megabyte
// file into gigabytes. Real documents need kilobytes.
inline constexpr std::size_t kMaxPageLabelListBytes = std::size_t{64} << 20;

// Roman numerals above this value are written in decimal digits, so that no
// label grows to millions of letters.
inline constexpr std::uint32_t kMaxRomanValue = 100000;

// ---------------------------------------------------------------- page recording

// The most a page device records on one page, counted in units: one per
// character, image, figure and path, plus one per element of a path (each
// keeps a point and an original-path entry of up to three points). Every
// unit becomes an arena item and then a layout object, so a few hundred
// kilobytes of Flate content could otherwise ask for tens of gigabytes.
// Dense real pages stay below 200,000 units. At the limit a page of
// characters, the costliest kind, holds about 0.3 GB of recording (152 bytes
// an item, up to twice that while its list grows) and 1 GB of layout objects
// (an LTChar item of 368 bytes plus its colour lists and font name): some
// 1.5 GB per worker at the peak. Past the limit nothing more is recorded on
// the page (text placement still moves the pen), the page completes, and the
// device reports the limit as reached (PDFLayoutAnalyzer::limit_reached).
inline constexpr std::size_t kMaxPageItems = std::size_t{1} << 21;

// Bytes of bump-region chunk a page arena keeps across reset for the next
// page; a larger newest chunk is freed, so one huge page does not pin its
// memory for the worker's life. Ordinary pages fit in a few hundred kB; a
// dense page of 10,000 glyphs and 2,000 paths takes about 5 MB.
inline constexpr std::size_t kArenaKeptChunkBytes = std::size_t{8} << 20;

// Slots of the string and colour indexes a page arena keeps across reset
// (8 bytes each, 512 KiB per index); larger indexes are freed. Ordinary
// pages intern a few thousand strings and a few dozen colours.
inline constexpr std::size_t kArenaKeptIndexSlots = std::size_t{1} << 16;

// ---------------------------------------------------------------- Python values

// Deepest nesting of containers converted between PDF objects and Python
// values, in either direction: the parsers' own nesting bound.
inline constexpr int kMaxConversionDepth = 512;
// The most values one conversion from Python builds: containers built in
// Python can share themselves (a list holding the same list twice at every
// level), which would otherwise make the converted tree exponential.
inline constexpr std::size_t kMaxConversionValues = std::size_t{1} << 20;

// The most Python values one resolved view builds: a page's attrs or annots,
// or a document's info. Their entries resolve references with a fresh
// visited set each, so entries that reach the same objects (a page's
// /Parent reaching the whole page tree, each link's /P reaching its page
// with every other link, info entries sharing one array) build them once
// per entry. Past the limit, references are kept as the companion
// package's PDFObjRef objects instead of resolved. 2^17 is above the
// largest view of the ordinary documents we measured (70,000 values for
// the attrs of a 117-page book), and a view that reaches it costs some
// tens of megabytes at most. A page's attrs entries that are references
// (its /Parent) are converted once per document, each under a budget of
// this size, while a second pool of this size has room, and shared by the
// pages that name them: one view builds at most three times this many
// values, and the pages of one document build each parent once instead of
// once per page.
inline constexpr std::size_t kMaxViewValues = std::size_t{1} << 17;

// Deepest chain of Kids a number-tree walk over Python objects follows; a
// tree of Python objects that contains itself without references would
// otherwise recurse forever.
inline constexpr int kMaxPyNumberTreeDepth = 256;
// The most nodes and pairs one number-tree walk over Python objects visits:
// a tree built in Python can share subtrees (the same dict listed many times
// at each level), which would otherwise make the walk exponential.
inline constexpr std::size_t kMaxPyNumberTreeWork = std::size_t{1} << 20;
// Most "resolve" calls followed for one number-tree node; resolution chains
// that keep producing new reference-like objects end there, as None.
inline constexpr int kMaxPyResolveSteps = 64;

// Deepest JSON nesting accepted in a CMap data file (code trees are a few
// levels deep).
inline constexpr int kMaxCMapJsonDepth = 256;
// Largest decompressed CMap data file accepted; the largest real one is a
// few megabytes.
inline constexpr std::size_t kMaxCMapJsonBytes = std::size_t{256} << 20;
// Most CIDs get_widths lists in one Python dict: a /W range over the whole
// CID space would otherwise ask for billions of entries.
inline constexpr std::uint64_t kMaxListedWidths = std::uint64_t{1} << 24;

}  // namespace marlven
