// The value model of PDF objects.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/bytes.hpp"
#include "model/error.hpp"

namespace marlven {

class PDFObject;
struct PdfDictEntry;

struct PDFObjRef {
  std::uint32_t objid = 0;
  std::uint32_t genno = 0;
  friend bool operator==(const PDFObjRef&, const PDFObjRef&) = default;
};

// A PDF name's text (no leading slash, #xx escapes decoded; byte values
// 0x80-0xFF are stored as the characters U+0080-U+00FF in UTF-8).
struct PdfName {
  std::string text;
  friend bool operator==(const PdfName&, const PdfName&) = default;
};

// Map from name text to value. Keys are unique; iteration order is not part
// of the contract (entries happen to be kept sorted by key, which gives
// logarithmic lookups and a compact layout).
class PdfDict {
 public:
  using Entry = PdfDictEntry;
  using const_iterator = std::vector<Entry>::const_iterator;
  using iterator = std::vector<Entry>::iterator;

  PdfDict();
  ~PdfDict();
  PdfDict(const PdfDict&);
  PdfDict(PdfDict&&) noexcept;
  PdfDict& operator=(const PdfDict&);
  PdfDict& operator=(PdfDict&&) noexcept;
  // Builds from entries in file order; a key given twice keeps the later value.
  static PdfDict from_entries(std::vector<Entry> entries);
  // The same from entries moved out of `entries`, which are reordered and
  // left moved-from for the caller to clear and reuse; the dictionary's own
  // storage is allocated once at its size.
  static PdfDict from_moved_entries(std::span<Entry> entries);

  const PDFObject* get(std::string_view key) const;
  PDFObject* get(std::string_view key);
  bool contains(std::string_view key) const { return get(key) != nullptr; }
  // Inserts or replaces.
  void set(std::string key, PDFObject value);
  bool erase(std::string_view key);

  std::size_t size() const noexcept;
  bool empty() const noexcept;
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;
  iterator begin() noexcept;
  iterator end() noexcept;

  friend bool operator==(const PdfDict&, const PdfDict&);

 private:
  std::vector<Entry> entries_;
};

// Owns one heap value with deep-copy semantics, so that a large payload can
// live out of line while its holder stays a plain value.
template <class T>
class Boxed {
 public:
  explicit Boxed(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  Boxed(const Boxed& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    if (this != &other) ptr_ = std::make_unique<T>(*other.ptr_);
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  T& operator*() noexcept { return *ptr_; }
  const T& operator*() const noexcept { return *ptr_; }
  T* operator->() noexcept { return ptr_.get(); }
  const T* operator->() const noexcept { return ptr_.get(); }
  friend bool operator==(const Boxed& a, const Boxed& b) { return *a.ptr_ == *b.ptr_; }

 private:
  std::unique_ptr<T> ptr_;
};

struct PDFStream {
  PdfDict attrs;
  // The bytes as stored in the file (or their decryption, see below).
  SharedBytes rawdata;
  bool rawdata_decrypted = false;
  // The number of the object the stream was read as from the file (0 when
  // it was not), for what the document tells about it: unlike `objid`, it
  // plays no part in decryption, in telling streams apart or in equality.
  std::uint32_t file_objid = 0;
  // Decoded data, when someone stored it; decoding never does.
  std::optional<Bytes> data;
  std::optional<std::uint32_t> objid;
  std::optional<std::uint32_t> genno;

  PDFStream();
  PDFStream(PdfDict attrs_, Bytes raw);
  PDFStream(PdfDict attrs_, SharedBytes raw);

  const PDFObject* get(std::string_view key) const { return attrs.get(key); }
  // The value of the first key of `keys` present in the dictionary.
  const PDFObject* get_any(std::initializer_list<std::string_view> keys) const;
  ByteView get_rawdata() const noexcept { return rawdata.span(); }
  const Bytes* get_data() const noexcept { return data ? &*data : nullptr; }
  bool rawdata_is_decrypted() const noexcept { return rawdata_decrypted; }
  // Replaces the raw bytes by their decryption; decoded data computed from
  // the old bytes is dropped.
  void set_rawdata_decrypted(Bytes decrypted);
  void set_objid(std::uint32_t id, std::uint32_t gen) {
    objid = id;
    genno = gen;
  }

  friend bool operator==(const PDFStream& a, const PDFStream& b);
};

enum class ObjKind : std::uint8_t { Null = 0, Bool, Int, Real, Name, String, Array, Dict, Stream, Ref };

using PdfArray = std::vector<PDFObject>;

class PDFObject {
 public:
  using Variant = std::variant<std::monostate, bool, std::int64_t, double, PdfName, Bytes, PdfArray, PdfDict,
                               Boxed<PDFStream>, PDFObjRef>;

  PDFObject() = default;
  PDFObject(std::nullptr_t) {}
  PDFObject(bool b) : v_(b) {}
  PDFObject(std::int64_t i) : v_(i) {}
  PDFObject(int i) : v_(std::int64_t{i}) {}
  PDFObject(double d) : v_(d) {}
  PDFObject(PdfName n) : v_(std::move(n)) {}
  PDFObject(Bytes s) : v_(std::move(s)) {}
  PDFObject(PdfArray a) : v_(std::move(a)) {}
  PDFObject(PdfDict d) : v_(std::move(d)) {}
  PDFObject(PDFStream s) : v_(Boxed<PDFStream>(std::move(s))) {}
  PDFObject(PDFObjRef r) : v_(r) {}

  static PDFObject name(std::string text) { return PDFObject(PdfName{std::move(text)}); }
  static PDFObject string(std::string_view bytes) { return PDFObject(Bytes(bytes.begin(), bytes.end())); }

  ObjKind kind() const noexcept { return static_cast<ObjKind>(v_.index()); }
  bool is_null() const noexcept { return kind() == ObjKind::Null; }
  bool is(ObjKind k) const noexcept { return kind() == k; }
  // "null", "bool", "int", ...
  std::string_view type_name() const noexcept;

  Result<std::int64_t> as_int() const;
  Result<double> as_num() const;
  Result<bool> as_bool() const;
  Result<std::reference_wrapper<const std::string>> as_name() const;
  Result<std::reference_wrapper<const Bytes>> as_string() const;
  Result<std::reference_wrapper<const PdfArray>> as_array() const;
  Result<std::reference_wrapper<const PdfDict>> as_dict() const;
  Result<std::reference_wrapper<const PDFStream>> as_stream() const;
  Result<PDFObjRef> as_ref() const;

  // Unchecked-kind pointers: null when the value is of another kind.
  const std::int64_t* if_int() const noexcept { return std::get_if<std::int64_t>(&v_); }
  const double* if_real() const noexcept { return std::get_if<double>(&v_); }
  const bool* if_bool() const noexcept { return std::get_if<bool>(&v_); }
  const std::string* if_name() const noexcept {
    auto* n = std::get_if<PdfName>(&v_);
    return n ? &n->text : nullptr;
  }
  const Bytes* if_string() const noexcept { return std::get_if<Bytes>(&v_); }
  const PdfArray* if_array() const noexcept { return std::get_if<PdfArray>(&v_); }
  PdfArray* if_array() noexcept { return std::get_if<PdfArray>(&v_); }
  const PdfDict* if_dict() const noexcept { return std::get_if<PdfDict>(&v_); }
  PdfDict* if_dict() noexcept { return std::get_if<PdfDict>(&v_); }
  const PDFStream* if_stream() const noexcept {
    auto* b = std::get_if<Boxed<PDFStream>>(&v_);
    return b ? &**b : nullptr;
  }
  PDFStream* if_stream() noexcept {
    auto* b = std::get_if<Boxed<PDFStream>>(&v_);
    return b ? &**b : nullptr;
  }
  const PDFObjRef* if_ref() const noexcept { return std::get_if<PDFObjRef>(&v_); }

  const Variant& variant() const noexcept { return v_; }
  Variant& variant() noexcept { return v_; }

  friend bool operator==(const PDFObject&, const PDFObject&);

 private:
  Variant v_;
};

struct PdfDictEntry {
  std::string first;
  PDFObject second;
  PdfDictEntry() = default;
  PdfDictEntry(std::string key, PDFObject value) : first(std::move(key)), second(std::move(value)) {}
  friend bool operator==(const PdfDictEntry&, const PdfDictEntry&) = default;
};

inline PdfDict::PdfDict() = default;
inline PdfDict::~PdfDict() = default;
inline PdfDict::PdfDict(const PdfDict&) = default;
inline PdfDict::PdfDict(PdfDict&&) noexcept = default;
inline PdfDict& PdfDict::operator=(const PdfDict&) = default;
inline PdfDict& PdfDict::operator=(PdfDict&&) noexcept = default;
inline std::size_t PdfDict::size() const noexcept { return entries_.size(); }
inline bool PdfDict::empty() const noexcept { return entries_.empty(); }
inline PdfDict::const_iterator PdfDict::begin() const noexcept { return entries_.begin(); }
inline PdfDict::const_iterator PdfDict::end() const noexcept { return entries_.end(); }
inline PdfDict::iterator PdfDict::begin() noexcept { return entries_.begin(); }
inline PdfDict::iterator PdfDict::end() noexcept { return entries_.end(); }

// The dictionary an object stands for where a dictionary belongs: the
// dictionary itself, or a stream's dictionary, the stream's data meaning
// nothing there (a page, font or resource dictionary some writers emit as
// a stream object); null for every other kind.
inline const PdfDict* object_dict(const PDFObject& obj) noexcept {
  if (const PdfDict* dict = obj.if_dict()) return dict;
  if (const PDFStream* stream = obj.if_stream()) return &stream->attrs;
  return nullptr;
}

inline PDFStream::PDFStream() = default;
inline PDFStream::PDFStream(PdfDict attrs_, Bytes raw)
    : attrs(std::move(attrs_)), rawdata(SharedBytes::from_vector(std::move(raw))) {}
inline PDFStream::PDFStream(PdfDict attrs_, SharedBytes raw) : attrs(std::move(attrs_)), rawdata(std::move(raw)) {}

}  // namespace marlven
