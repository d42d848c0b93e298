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

// Operands the content parser holds back for the next operator: the newest
// this many are kept, older ones are dropped as they are pushed out. No
// operator takes more than six, and SC / SCN take one number per colour
// component (DeviceN allows 32); a stream of operands with no operator
// would otherwise be held to its end.
inline constexpr std::size_t kMaxContentOperands = 64;

// Values (every number, name, string and container, nested ones counted)
// the content parser holds at once in open arrays, dictionaries and
// procedures, in an inline image's dictionary and on its operand stack.
// Past it, further items are dropped and a container opened is dropped
// whole, like an over-deep one. Real content holds a few hundred at most (a
// long TJ array); 2^20 values are some tens of megabytes.
inline constexpr std::size_t kMaxContentHeldValues = std::size_t{1} << 20;

// Storage the object parser keeps on each thread between objects, so that
// an object's arrays and dictionaries grow in reused vectors and are copied
// out once at their exact size: the outermost kParseScratchFrames levels of
// nesting keep vectors of up to kParseScratchValues values (or dictionary
// entries) each. Deeper levels and larger vectors are freed after use, so a
// thread holds at most a few hundred kilobytes for this whatever it parsed;
// real dictionaries and arrays have tens of entries and nest a few levels.
inline constexpr std::size_t kParseScratchFrames = 8;
inline constexpr std::size_t kParseScratchValues = 512;

// Buffers the content parser keeps between operations for the bytes of
// string operands and the items of arrays, so that showing text (a string,
// a TJ array) needs no heap allocation once the first operations have run:
// at most kContentSpareStrings strings of up to kContentSpareStringBytes
// bytes of room and kContentSpareArrays arrays of up to
// kContentSpareArrayItems items. Larger ones are freed after use, so a
// thread keeps under a megabyte for this whatever it read (the spares are
// the thread's, shared by its parsers from page to page); a TJ array holds
// tens of strings of tens of bytes.
inline constexpr std::size_t kContentSpareStrings = 128;
inline constexpr std::size_t kContentSpareStringBytes = 4096;
inline constexpr std::size_t kContentSpareArrays = 16;
inline constexpr std::size_t kContentSpareArrayItems = 512;
// The room a new string buffer starts with: most strings shown fit, so a
// buffer seldom grows while it is reused.
inline constexpr std::size_t kContentFreshStringBytes = 64;

// Values one parsed object may hold: the elements of all its arrays and
// dictionaries, nested ones included (a dictionary entry counts one). A
// value costs 40 bytes once parsed (a dictionary entry 72), and up to
// twice that while its array grows, so a few kilobytes of Flate data in an
// object stream, two bytes a value once inflated, could otherwise build
// gigabytes. 2^22 values parse to about 170 MiB at most; the largest real
// objects (the Kids of a flat tree of 100,000 pages, a width array of two
// million entries) stay below it. Past it the parse fails with "more than
// 4,194,304 values (parsed-object bound)", the document's lookup fails as
// for any bad object, naming it, and multi-page calls warn once.
inline constexpr std::size_t kMaxParsedObjectValues = std::size_t{1} << 22;

// ---------------------------------------------------------------- decoding

// The most bytes one stream may decode to; decoding further is treated like
// damaged data (the output is cut there, whatever the filter, and the
// reader is told of the cut). Large enough for any page content
// or image a reader meets, small enough that a few-kilobyte bomb cannot
// exhaust memory. Image export holds every image (and its JBIG2Globals) to
// it as well, or to the image's expected size when that is known, and
// fails the image past it instead of cutting; an image whose expected size
// alone passes it is written undecoded.
inline constexpr std::size_t kMaxDecodedStreamBytes = std::size_t{256} << 20;
// Room left over in a decoded buffer (grown by doubling, so up to its data
// again) past which a content kept for a page is copied into a buffer of
// its size: a page keeping a few large streams would otherwise hold twice
// their bytes, while small streams are not worth the copy.
inline constexpr std::size_t kTrimDecodedSlackBytes = std::size_t{1} << 20;
// Scratch each thread keeps for inflating a Flate stream in one step (the
// whole-buffer decoder needs room for all of its output): the page content
// and font programs of ordinary files inflate to tens or hundreds of
// kilobytes, so 1 MiB takes nearly all of them and stays small beside a
// worker's page arena. Larger output goes through the streaming decoder.
inline constexpr std::size_t kInflateScratchBytes = std::size_t{1} << 20;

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
// A cache opened with the default capacity grows to one entry per this
// many objects the cross-reference sections list, so that a 60,000-object
// manual keeps its page tree and resources between two walks over it...
inline constexpr std::size_t kObjectCacheObjectsPerEntry = 2;
// ...up to kObjectCacheBytes / kObjectCacheEntryBytes entries: the budget
// in bytes a cache may hold, over the size of an ordinary cached object
// (a page or font dictionary with its entries, a few hundred bytes; a
// stream's data is shared with the file, not copied). 64 MiB keeps 131,072
// objects, far more than the pages and resources of the largest manuals.
// The cache also weighs what its objects hold (their arrays, dictionaries
// and strings, a decrypted stream's bytes) and keeps the sum within
// kObjectCacheBytes, dropping least recently used objects past it: a few
// kilobytes of file can parse to objects of a hundred megabytes each. An
// object heavier than the whole budget is returned but not kept (the
// extraction call that parsed it holds it: kHeldObjectBytes).
inline constexpr std::size_t kObjectCacheBytes = std::size_t{64} << 20;
inline constexpr std::size_t kObjectCacheEntryBytes = 512;
// How far from the end its /Length gives a stream's "endstream" may lie
// and still be taken for that stream's end: when only white space lies
// between the declared end and the next "endstream" (however much), the
// /Length stands; otherwise the "endstream" beginning a token nearest to
// the declared end within this many bytes either way ends the data, before
// the first one from the data's start is taken (which may lie inside a
// string of the data). Producers that miscount their ends of line are off
// by a byte or two per line break they count, a few dozen bytes at most.
// The same bound holds the white space looked at after an "endstream" for
// the "endobj" that tells the end of an object from a word in its data.
inline constexpr std::size_t kEndstreamNearBytes = 32;

// An object of at least this weight (object_weight), once parsed a second
// time inside an extraction call, is held by that call, charged to the
// call's memory budget, whatever the object cache keeps: a few kilobytes of
// file can hold objects of tens of megabytes (an array of millions of
// values, a string inflated from an object stream) that every page or
// form of the call uses, and a cache of kObjectCacheBytes keeps none past
// its bound and thrashes on two of 40 MiB used in turn, so that each use
// would parse them again (seconds each). An eighth of the cache: lighter
// objects stay with the cache alone, which keeps at least eight of them.
// A call whose budget has no room for the object leaves it unheld.
inline constexpr std::size_t kHeldObjectBytes = kObjectCacheBytes / 8;
// The share of its memory budget a call's held objects may take at once:
// the budget over this. Past it the least recently used are let go, and a
// later use parses them again. A half keeps one object of the largest kind
// the parsed-object bound lets through (kMaxParsedObjectValues, about 170
// MiB) and leaves the other half to the pages, so that calls whose every
// page brings heavy objects of its own stay near what their pages hold.
inline constexpr std::size_t kHeldObjectsShareDivisor = 2;
// Heavy objects a call remembers having parsed once (12 bytes each), so
// that the second parse holds them; past it they are forgotten together
// and each is held from its next two parses. Far above the heavy objects
// any file holds (each parses to kHeldObjectBytes or more).
inline constexpr std::size_t kMaxCallObjectsSeenOnce = 65536;
// Failed object lookups a call remembers (an error of a few dozen bytes
// each), so that an object whose parse fails after millions of values is
// parsed once per call, not at every use. Past it, later failures are
// parsed again at each use, as every failure was before.
inline constexpr std::size_t kMaxCallRememberedFailures = 16384;
// Pages kept by a document's page cache: a worker pool's pages in flight
// many times over.
inline constexpr std::size_t kPageCacheCapacity = 64;
// Decoded object streams kept, by the bytes they hold: resolving every
// object of a document must inflate each object stream once, and the bound
// keeps a few huge streams from holding gigabytes. Ordinary streams decode
// to some kilobytes, so 64 MiB keeps thousands of them. Each entry counts
// its decoded bytes, its offset table and kObjStmCacheEntryBytes of
// bookkeeping, so that a file of countless empty streams is bounded too.
inline constexpr std::size_t kObjStmCacheBytes = std::size_t{64} << 20;
inline constexpr std::size_t kObjStmCacheEntryBytes = 256;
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

// Object streams past the one a thread would wait for that it looks through
// for one to decode ahead meanwhile (see the document's decoding ahead).
// Eight covers the streams that eight threads reading side by side reach
// next; each stream is decoded ahead at most once, so this bounds how far
// ahead of the readers the decoding runs, not the total work.
inline constexpr std::size_t kObjStmDecodeAhead = 8;

// Bytes the parser may read past an object's own span (up to the next
// listed object) while looking for its end, per document: a multiple of the
// file size plus a fixed allowance. Files whose objects never end would
// otherwise make every lookup scan to the end of the file (quadratic).
inline constexpr std::uint64_t kUnwindowedParseFileMultiple = 4;
inline constexpr std::uint64_t kUnwindowedParseAllowance = std::uint64_t{1} << 20;

// How far past a /Length the scan of a damaged file looks for the "stream"
// keyword of the dictionary that holds it, to pass over that stream's data
// (an attached file's object headers are no part of the document). Entries
// after /Length take a few kilobytes at most (an inline palette); past the
// window the data is scanned like any bytes. Over the whole scan these
// looks read at most the file's size: a file of /Length names without
// streams costs one pass more, not one per name.
inline constexpr std::size_t kScanStreamKeywordWindow = std::size_t{16} << 10;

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

// Files opened by path up to this size are read into memory instead of
// mapped. A mapped file that shrinks faults (SIGBUS) on reads past its new
// end, which the mapping guard answers only while its handler is the one
// installed; a handler installed later (a crash reporter, Python's
// faulthandler) goes behind the guard's again wherever a call or a page
// starts, but another thread can install one while a call is reading, and
// until the next call or page that fault would be the other handler's.
// Nothing but not mapping closes that window: a file read into memory no
// longer depends on the file. Reading 64 MiB from the system's cache takes
// some tens of milliseconds, and reading every page of a mapping holds as
// much; larger files stay mapped (guarded as before), so that a call that
// reads a few pages of a huge file reads only those.
inline constexpr std::uint64_t kMaxReadIntoMemoryFileBytes = std::uint64_t{64} << 20;

// ---------------------------------------------------------------- interpreter resources

// Deepest chain of references and arrays resolved inside an image's
// DecodeParms (where JBIG2Globals is found), and the most objects one such
// resolution visits. Real DecodeParms are an array of dictionaries, two
// levels; arrays whose elements share the next array would otherwise
// expand to 2^depth objects, and a cycle would never end. References past
// either bound, or leading back into the chain, stay unresolved (the image
// then has no globals).
inline constexpr std::size_t kMaxDecodeParmsDepth = 16;
inline constexpr std::size_t kMaxDecodeParmsNodes = 1024;

// Built fonts a document's font cache keeps (the font cache of one page
// run, when caching is off), and the bytes of font program and ToUnicode
// data those fonts were built from, to which their tables are
// proportional. Books use a few dozen fonts, rarely hundreds; 64 MiB holds
// every font of ordinary documents while a file of thousands of large
// embedded fonts cannot keep them all alive.
inline constexpr std::size_t kFontCacheCapacity = 512;
inline constexpr std::size_t kFontCacheWeight = std::size_t{64} << 20;

// Entries one ToUnicode CMap may hold (each bfchar code, bfrange array
// element, bfrange, cidchar and cidrange counts one), after the codes its
// font can never ask for are dropped. A font with two-byte codes has at
// most 65,536 codes and real maps list fewer; sixteen times that keeps a
// map's tables within about 100 MiB whatever the stream holds. Past the
// bound the rest of the map is dropped and every page that uses the font
// carries a ToUnicodeCut notice.
inline constexpr std::size_t kMaxToUnicodeEntries = std::size_t{1} << 20;

// Memory the fonts of one page may hold at once: each font's own tables,
// and each table fonts share (widths from one array, a map from one
// ToUnicode stream) once. Fonts share what they build from one object, so
// a page of thousands of fonts naming one large array holds it once; this
// bounds a page whose fonts each name a large table of their own (a few
// kilobytes of compressed stream can decode to a map of 100 MiB). The
// heaviest page of the test corpus holds under 0.5 MiB, and a page of
// many CJK fonts with full maps some tens of megabytes; eight workers at
// the bound hold 2 GiB at most. A font that would take the page past it
// is built without widths and without its ToUnicode map, and the page
// carries a PageFontBytes notice.
inline constexpr std::size_t kMaxPageFontBytes = std::size_t{256} << 20;

// Fonts whose glyph texts text placement remembers at once on a page (each
// a table of 256 keys, about 1 KiB). A page uses a handful of fonts, a
// page of Type3 glyph fonts a few hundred; past the bound the memory starts
// again, so a page of thousands of fonts holds at most 64 tables.
inline constexpr std::size_t kGlyphTextFonts = 64;

// Decoded form XObject contents one page run keeps, so that a form drawn
// many times on a page (a logo per table cell, a glyph-like symbol) is
// decoded once: by count and by bytes. Past either bound the least
// recently used content is dropped and decoded again at its next use.
inline constexpr std::size_t kFormContentCacheEntries = 256;
inline constexpr std::size_t kFormContentCacheBytes = std::size_t{32} << 20;

// ---------------------------------------------------------------- page interpretation

// Saved graphics states one content keeps (q nesting). Real content nests
// q a few dozen deep; each saved state copies a text and a graphics state,
// so two bytes of "q" must not buy an unbounded copy. A q past the limit
// saves nothing and its matching Q restores nothing.
inline constexpr std::size_t kMaxGraphicsStateDepth = 1024;
// Numbers of a dash array kept in the graphics state (d); the rest are
// dropped. Real dash arrays hold two to six numbers; the array is copied
// with every q and every painted path.
inline constexpr std::size_t kMaxDashArrayLength = 64;
// Bytes of a font name or rendering intent kept in the text and graphics
// state: names are copied with every q and Q, and a resource name of
// megabytes would make each copy that long. Only the stored text is cut
// (the font is still looked up by its whole name); real names are short.
inline constexpr std::size_t kMaxStateNameBytes = 256;
// Form XObjects nested inside one another. Real documents nest a handful
// deep; distinct names could otherwise chain as deep as the document has
// objects, one native stack frame set each. Deeper forms are skipped, and
// the page carries a FormDepth notice.
inline constexpr std::size_t kMaxFormDepth = 64;
// Work one page may spend on content: bytes of content interpreted (page
// streams and every form run, each form run counted at least
// kFormRunMinCharge bytes) and resource entries looked up (fonts, XObjects,
// property lists, counted anew in every form run). A form drawing itself
// under k names, or ten forms per level over thirty levels, would
// otherwise run k! or 10^30 times, and a Contents array naming one large
// stream a thousand times would be decoded a thousand times. Dense real
// pages interpret a few MB and look up a few thousand entries. The content
// bytes are counted as the page's streams are decoded, one at a time: the
// stream that reaches the bound is decoded and run up to it and no later
// one is decoded; a stream whose decoding fails is charged what it
// decrypted and is not decoded again for the page; a form is decoded and
// run no further than the bound left. Once either budget is spent, every further form is skipped and the
// rest of the page still runs; the page carries a ContentBudget or
// ResourceBudget notice.
inline constexpr std::uint64_t kMaxPageContentBytes = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kFormRunMinCharge = 1024;
inline constexpr std::uint64_t kMaxPageResourceEntries = std::uint64_t{1} << 18;
// Property lists converted for BDC: the deepest nesting of arrays and
// dictionaries followed (references included), and the most values one
// property list yields. Real property lists are an MCID or an optional
// content group of a few dozen values; arrays each holding the next object
// twice would otherwise expand to 2^depth values. Values past either bound
// are left out; a reference back into its own chain is left out too.
inline constexpr std::size_t kMaxPropertyDepth = 32;
inline constexpr std::size_t kMaxPropertyValues = std::size_t{1} << 14;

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
// 1.5 GB per worker at the peak, which is why kMaxPageBytes below bounds the
// measured bytes as well and cuts such a page first. Past the limit nothing more is recorded on
// the page (text placement still moves the pen), the page completes, and the
// device reports the limit as reached (PDFLayoutAnalyzer::limit_reached); the
// page carries a notice of it (model/notice.hpp).
inline constexpr std::size_t kMaxPageItems = std::size_t{1} << 21;

// Bytes one page may hold while it is recorded and laid out, as measured at
// run time: the page arena's chunks and indexes, and the layout objects
// made from the recording, counted twice (analysis regroups every item into
// lines and boxes beside the page's flat list); the recording alone may take
// half (kPageRecordingShare), leaving room for what it becomes. Past it the
// page is cut as at kMaxPageItems: nothing more is recorded or laid out, and
// the device reports the limit as reached. The recording stops before a
// growth of its item list, or the least layout of its items (one LTItem
// each, counted twice), would pass the bound, so that what it holds can
// still be laid out: a page of text keeps its first 524,288 characters
// however long it is. The densest corpus page measures about 14 MB (a
// 117-page report); a drawing of 500,000 ruling segments records about
// 240 MB and still fits, while a page bomb stops near half a GiB instead of
// several GB.
inline constexpr std::size_t kMaxPageBytes = std::size_t{512} << 20;
// The share of kMaxPageBytes the recording may take (1/N) before layout.
inline constexpr std::size_t kPageRecordingShare = 2;
// The path being built counts against the same share: a page device counts
// the room of the interpreter's paths (the current one and those of the
// contents a form interrupted, with the copies painting makes) before it is
// taken, the old storage until it is freed. A path refused room stops
// growing: its later segments are dropped, the page goes on whole and
// carries a PathCut notice. The interpreter holds its paths to kMaxPathBytes
// whatever its device (those that measure nothing, such as the edge probe,
// included). Real paths have up to some thousands of segments of tens of
// bytes; a few hundred kilobytes of Flate content can ask for 40 million.
inline constexpr std::size_t kMaxPathBytes = kMaxPageBytes / kPageRecordingShare;
// Segments of room the current path keeps once it is painted or ended, so
// that the next path seldom grows; larger room is given back, so that one
// outsized path does not weigh on the rest of its page.
inline constexpr std::size_t kPathKeptSegments = std::size_t{1} << 12;

// Bytes the pages of one call may hold at once, shared by its workers: each
// page charges its measured bytes as it grows (kMaxPageBytes) and holds them
// until it ends. A page whose charge takes the call over this waits inside
// that charge until the call is back under it, unless it is the call's
// oldest running page (lowest position), which never waits: so a call
// always progresses, one page at a time at worst, and its pages hold at
// most this plus what the oldest page grows to (kMaxPageBytes) plus one
// charge step per waiting worker, whatever the number of workers: about
// 1 GiB on hostile pages rather than the number of workers times the
// per-page bound. Ordinary pages (a few MB, 14 MB for the densest of the
// corpus) never wait on machines of up to some thirty cores. What a batch
// call returns is not charged.
inline constexpr std::size_t kCallMemoryBudgetBytes = std::size_t{512} << 20;

// Layout bytes a page gathers before it charges them to its call's shared
// budget (and at once when the page passes its bound): the budget then
// lags each running page by at most this much, and its lock stays off the
// per-item path of laying a page out.
inline constexpr std::size_t kBudgetChargeStep = std::size_t{1} << 20;

// Bytes of a page or table stream's channel beside its count
// (kStreamChannelCapacity): a slow consumer pins at most this much of
// finished pages, measured as the pages were laid out, plus one page per
// worker. A page larger than the bound still passes once the channel is
// empty.
inline constexpr std::size_t kStreamChannelBytes = std::size_t{256} << 20;

// Bytes of bump-region chunk a page arena keeps across reset for the next
// page, its two regions together (the item lists' newest chunk first, then
// that of the texts and path data they point to); a larger newest chunk is
// freed, so one huge page does not pin its memory for the worker's life. Ordinary pages fit in a few hundred kB; a
// dense page of 10,000 glyphs and 2,000 paths takes about 5 MB.
inline constexpr std::size_t kArenaKeptChunkBytes = std::size_t{8} << 20;

// Slots of the string and colour indexes a page arena keeps across reset
// (8 bytes each, 512 KiB per index); larger indexes are freed. Ordinary
// pages intern a few thousand strings and a few dozen colours.
inline constexpr std::size_t kArenaKeptIndexSlots = std::size_t{1} << 16;

// ---------------------------------------------------------------- extraction

// Offsets at which the page stream looks for "%PDF-" in data that does not
// open, to tell data that is no PDF from a damaged one: data sent by mail
// or through a gateway may carry a few lines before it, and readers look
// for it in the first kilobyte. The search reads at most this many bytes
// plus the marker's own; data holding the marker only further in is said
// to be no PDF ("Invalid PDF header"). Opening a document looks for the
// header as far, to try the offsets it states counted from it.
inline constexpr std::size_t kPdfHeaderSearchBytes = 1024;
// Entries of a cross-reference section looked at, as stated and counted
// from the header, to tell which of the two its offsets count from when
// bytes come before the header: each look reads one object header. Four
// agree for any sound section (its first entries are as sound as the
// rest) and outvote one that lands by chance either way.
inline constexpr std::size_t kOffsetBaseProbes = 4;

// Characters of an image name kept at the start of an exported file's
// name (the running number and extension follow): names of any length
// reach the file system, which refuses those past NAME_MAX (255 bytes).
inline constexpr std::size_t kMaxImageFileStem = 128;

// Bytes of image files one call exporting the images of a document's pages
// may write, headers included. Each draw of an image is a file of its own,
// so a few kilobytes of content drawing one large image again and again
// would otherwise fill any disk. Past it no further image of the call is
// written (the pages still come back, with a notice naming the budget).
// 4 GiB holds about 170 pages of an RGB scan at 300 dpi exported as BMP;
// a caller may give its own budget.
inline constexpr std::uint64_t kMaxImageExportBytes = std::uint64_t{4} << 30;

// Existing files in an output directory an image export steps over to
// reach a free name (the running number advancing past each): a re-run into
// a folder of earlier exports meets one per file there. Past it the image
// fails with the clash as its error rather than probing on, and the call
// warns with an ImageNameClash notice naming the image.
inline constexpr std::uint32_t kMaxImageNameClashes = std::uint32_t{1} << 20;

// Stack of each worker thread of an extraction call's pool, set explicitly
// so that it does not follow the process's ulimit. The deepest native
// recursion a page run makes is bounded elsewhere (kMaxNestingDepth
// containers in content, kMaxFormDepth nested forms, each a few kilobytes
// of frames); 8 MiB, the usual main-thread stack, holds those with a wide
// margin, and is only reserved address space until touched.
inline constexpr std::size_t kWorkerStackBytes = std::size_t{8} << 20;
// How often, in milliseconds, the calling thread of a call that waits for
// its workers asks whether the call is to be cancelled (the Python binding
// answers from the interpreter's pending signals, so that Ctrl-C ends a
// long call): a tenth of a second answers within what a person notices and
// costs nothing next to a page.
inline constexpr std::size_t kCallInterruptPollMs = 100;
// Elements a long sort that a cancelled call may stop (sort_in_steps) puts
// in order between two asks whether to stop: 2^14 of the table search's
// entries sort in about a millisecond (some tens under the sanitizers), so
// a cancelled search over a million cells ends soon after its next ask
// instead of after the whole sort; sorting in steps takes about 8% longer
// than one sort of shuffled entries.
inline constexpr std::size_t kSortStepElements = std::size_t{1} << 14;

// The C library allocator's settings while extraction calls run (glibc
// only, set once by the first call and left alone when the environment
// sets the allocator's own): blocks from kAllocatorMmapThresholdBytes up
// are mapped one by one, and a thread's heap is given back to the system
// once kAllocatorTrimThresholdBytes lie free at its top. The defaults (a
// threshold that follows the largest block freed, often a few hundred kB,
// and twice that for trimming) map a page's larger layout stores (up to a
// few MB) one by one and give them back to the system when the page ends,
// to fault them in again on the next: on a 238-page manual about 4 faults
// per page on one worker and 19 on eight, whose threads also contend for
// the address space's locks. 4 MB holds an ordinary page's largest store
// (1 MB does not: the faults come back); 8 MB of free top is what a
// worker's heap reuses from page to page and keeps between calls.
inline constexpr std::size_t kAllocatorMmapThresholdBytes = std::size_t{4} << 20;
inline constexpr std::size_t kAllocatorTrimThresholdBytes = std::size_t{8} << 20;

// Results a page or table stream's channel holds before its workers wait
// for the consumer: the back-pressure that bounds a slow consumer's
// memory to this many finished pages (plus one per worker and whatever the
// reorder buffer holds), and to kStreamChannelBytes of them. 50 keeps every worker busy while the consumer
// takes pages at about their own pace, yet caps the finished pages of a
// large document that nobody reads.
inline constexpr std::size_t kStreamChannelCapacity = 50;

// ---------------------------------------------------------------- output converters

// Largest piece of output a converter formats before handing it to its
// writer, where the output's size does not follow from the page: the HTML
// footer links every page counted, and a page counter that starts near
// 2^31 makes tens of gigabytes of links. The links go out in pieces of
// about this size, so memory stays bounded while the bytes written are the
// same. 1 MiB is tens of thousands of links, one piece for any real file.
inline constexpr std::size_t kMarkupChunkBytes = std::size_t{1} << 20;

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
// Largest binary form of a packaged CMap data file read (font/cmap_binary.hpp):
// the largest real one is well under a megabyte. A larger one is passed over
// and the JSON beside it read, under the bounds above.
inline constexpr std::size_t kMaxCMapBinaryBytes = std::size_t{64} << 20;
// Most structural marks ('{', '[', ':' and ',' outside strings) a CMap data
// file may hold, which bounds the values its parse builds (each costs tens
// of bytes once parsed, so the text bound alone lets a few hundred
// megabytes of "{}," become gigabytes). The largest real file holds about
// 130,000; past the bound the file fails to parse ("JSON holds too many
// values") and the next folder is tried.
inline constexpr std::size_t kMaxCMapJsonMarks = std::size_t{1} << 22;
// Predefined CMaps and collection Unicode maps that font construction
// keeps loaded for the whole process, keyed by data file. A document uses
// one or two collections; a process reading every CJK encoding needs a few
// dozen. Each is at most a few megabytes once loaded, so 48 bound the
// cache to well under a few hundred megabytes while no ordinary run loads
// a file twice.
inline constexpr std::size_t kCMapDataCacheEntries = 48;
// Most CIDs get_widths lists in one Python dict: a /W range over the whole
// CID space would otherwise ask for billions of entries.
inline constexpr std::uint64_t kMaxListedWidths = std::uint64_t{1} << 24;
// The highest CID a font's /W and /W2 arrays are read for. No CID font
// has more than 65,536 glyphs (a CID is a 16-bit glyph index in every
// font program that carries CIDs), so widths past it are never looked up;
// an array or range over millions of CIDs would otherwise fill the font's
// width table, keep the font out of the font cache and be read again on
// every page. Past it entries are dropped as they are read.
inline constexpr std::uint32_t kMaxFontCid = 65535;
// The most entries of a font's /Widths array that are read. A simple font
// shows 256 codes, and a CID font read through /Widths in place of /W (a
// damaged one) at most kMaxFontCid + 1 CIDs: entries past these are never
// looked up, and an array of millions would otherwise fill the font's width
// table and keep the font out of the font cache.
inline constexpr std::uint32_t kMaxWidthsArrayEntries = kMaxFontCid + 1;

// ---------------------------------------------------------------- tables

// Most (vertical, horizontal) edge pairs the intersection search of one page
// records. Reaching it ends the page's table search with no tables: each
// pair costs memory in the intersection lists and work in the cell search,
// and a few hundred kilobytes of content can draw 10^4 long lines each way
// (10^8 pairs). A 0.5 mm graph-paper sheet has 2.5*10^5 crossings. The
// page's result carries a notice of the limit (model/notice.hpp).
inline constexpr std::size_t kMaxTableIntersectionPairs = std::size_t{1} << 20;

// Most x buckets of the intersection sweep: 4 per vertical edge plus 16, and
// never more than this. The bucket width widens to the span over the count,
// so a tiny tolerance or a line at 1e12 cannot ask for billions of buckets;
// every bucket a query could hit is still visited, so the pairs found are
// the same.
inline constexpr std::size_t kMaxIntersectionBuckets = std::size_t{1} << 20;
inline constexpr std::size_t kIntersectionBucketsPerEdge = 4;
inline constexpr std::size_t kIntersectionBucketsAllowance = 16;

// Units of work one page's table search may do after the intersection pairs
// are bounded: lane tests of the sweep, steps of the cell search, slots of
// the tables' rows and character-to-cell assignments. Past it the page
// yields no tables. A 300 x 300 ruled grid with a character per cell costs
// a few million; hostile pages (a line crossed by 10^5 stubs each way, a
// staircase of cells asking for n^2 row slots) are stopped here.
inline constexpr std::uint64_t kMaxTableSearchWork = std::uint64_t{1} << 28;

// Columns and rows of the layout-mode grid of one cell (7.25 and 13 units
// each): a 14,400-unit page needs 1,986 and 1,108. A cell a billion units
// wide would otherwise ask for 10^8 spaces per line.
inline constexpr std::int64_t kMaxLayoutGridColumns = 2048;
inline constexpr std::int64_t kMaxLayoutGridRows = 2048;

// Bytes of padding (spaces and blank lines around the characters) the cell
// texts of one page may hold, layout mode and transposed column text alike.
// Past it, cells are written without padding; no character is dropped.
inline constexpr std::size_t kMaxTablePaddingBytes = std::size_t{64} << 20;

// ---------------------------------------------------------------- layout analysis

// Candidate lines the box search of one page may enumerate (through its
// spatial index) and test as neighbours: a fixed floor plus an allowance per
// line. A line of ordinary text meets a handful of candidates (itself and the
// lines just above and below), so real pages stay far below it; lines stacked
// on one another are all candidates of each other, and 100,000 of them would
// cost 10^10 tests. The lines whose search would pass the budget are not
// searched: each joins no box it was not already swept into, or forms a box
// of its own, so no text is lost.
inline constexpr std::size_t kBoxSearchCandidatesFloor = std::size_t{1} << 22;
inline constexpr std::size_t kBoxSearchCandidatesPerLine = 64;

// Queue pushes the hierarchical grouping of one page's text boxes may make.
// Grids and words in lines need some hundreds of pushes per box (the
// heaviest page of the corpus about 114,000, for 254 boxes), but boxes
// scattered over a page grow as the square of their number (2,000 words 1.2
// million pushes, 5,000 about 6.7 million) and some shapes stay quadratic
// (boxes in a row whose gaps grow one by one, dense overlapping boxes). A
// push costs 80-200 ns of one core, more on large queues: 2^21 pushes keep
// any page to about half a second (0.28-0.40 s measured for 3,000-20,000
// scattered words; twice as many would pass 0.6 s) and its queue to some
// tens of megabytes. There is no allowance per box, which would let a large
// page run for seconds. Past the budget the page's boxes form one flat group
// (vertical when any box is), read in the simple order as without
// boxes_flow (top to bottom, then left to right) and numbered in that order:
// no text is lost. Either budget spent adds a notice to the page
// (model/notice.hpp).
inline constexpr std::size_t kGroupingPushes = std::size_t{1} << 21;

// Entries of queue storage (24 bytes each) a thread keeps from one page's
// grouping for the next, per queue (three): an ordinary page queues some
// hundreds to a few thousand entries at once, so 2^15 (768 KiB) serves
// nearly every page without growing its queues again, and a thread never
// holds more than about 2.3 MiB of it after a large page.
inline constexpr std::size_t kGroupingKeptQueueEntries = std::size_t{1} << 15;

// Notices of a document's streams (document/stream_notes.hpp): the stream
// numbers one line names (the smallest, then ", ..."), enough to find the
// streams of a cause that few streams meet and short enough that a cause
// met by every stream of a large file stays one line; and the unsupported
// filter names that get a line of their own. Files name a handful of
// filters at most; one that names more shares one further line among the
// rest, so the lines stay few whatever the file holds.
inline constexpr std::size_t kNoticeStreamsListed = 5;
inline constexpr std::size_t kMaxNoticeFilterNames = 16;

// ---------------------------------------------------------------- embedded CMaps

// Entries one embedded encoding CMap may hold over its whole chain of used
// CMaps (each codespacerange, cidchar, cidrange, notdefchar and notdefrange
// entry counts one). Real embedded CMaps list a range or a code per glyph
// used, some thousands; a full predefined CJK CMap written out holds some
// 20,000. Each entry costs about 100 bytes once read, so 2^16 keep one
// CMap under 10 MiB. Past the bound the rest is dropped and every page
// that shows text in the font carries an EmbeddedCMapCut notice.
inline constexpr std::size_t kMaxEmbeddedCMapEntries = std::size_t{1} << 16;
// Most CMaps in one chain of UseCMap: the font's own and three it uses in
// turn. Real chains have two (an embedded CMap over a predefined one); the
// bound ends a chain of streams that use one another before it costs more
// than a few times one CMap's reading.
inline constexpr std::size_t kMaxUseCMapDepth = 4;
// Codes of an embedded CMap's entries that its font's ToUnicode map gives
// text to, counted once per entry covering them, for the ToUnicode map to
// be rewritten by CID (code_text_by_cid): every code of one and two bytes,
// twice over (a CMap over a predefined one covers each of its codes
// twice). Each code costs a lookup, and each CID with text an entry of the
// font's own map, so the bound keeps a font's build to some tens of
// milliseconds and its map to some megabytes. Past it the map is looked up
// by CID as it stands, and every page that shows text in the font carries
// a ToUnicodeByCid notice.
inline constexpr std::uint64_t kMaxEmbeddedCMapTextCodes = std::uint64_t{1} << 17;

}  // namespace marlven
