/*
 * Keeps each dictionary as a vector sorted by key with one entry per key, and reads typed values
 * out of PDFObject's variant. Building sorts once and drops repeated keys; get, set and erase then
 * rely on that order for their binary searches, and equality relies on it too. The as_ methods
 * wrap the if_ pointers and turn a null one into a type error naming the expected and the actual
 * kind.
 */
#include "model/objects.hpp"

#include <cstring>

namespace marlven {

namespace {
// Must order keys exactly as the sort in from_moved_entries does, or the binary searches miss
// entries that are there.
bool key_less(const PdfDict::Entry& e, std::string_view key) { return std::string_view(e.first) < key; }
}  // namespace

PdfDict PdfDict::from_entries(std::vector<Entry> entries) { return from_moved_entries(entries); }

// The sort has to be stable: B=1, A=2, B=3 becomes A=2, B=1, B=3, and the last of the B run, 3, is
// the later one in the file.
PdfDict PdfDict::from_moved_entries(std::span<Entry> entries) {
  PdfDict out;
  auto less = [](const Entry& a, const Entry& b) { return a.first < b.first; };
  if (entries.size() <= 16) {
    // Most dictionaries are small: a stable insertion sort needs no buffer.
    for (std::size_t i = 1; i < entries.size(); ++i) {
      // Strict less stops at an equal key, which keeps equal keys in file order. Sixteen entries
      // cost at most 120 swaps.
      for (std::size_t j = i; j > 0 && less(entries[j], entries[j - 1]); --j) std::swap(entries[j], entries[j - 1]);
    }
  } else {
    std::stable_sort(entries.begin(), entries.end(), less);
  }
  // Equal keys are adjacent in file order: keep the last of each run.
  std::size_t kept = entries.size();
  // Each adjacent equal pair takes one off the count. Writing i + 1 < size rather than i < size -
  // 1 keeps an empty span from wrapping around.
  for (std::size_t i = 0; i + 1 < entries.size(); ++i) kept -= entries[i + 1].first == entries[i].first ? 1 : 0;
  out.entries_.reserve(kept);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Looks ahead, not back: entry i + 1 has not been moved from yet, while the key of entry i - 1
    // may already be gone.
    if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
    out.entries_.push_back(std::move(entries[i]));
  }
  return out;
}

// A key stored with a null object gives a non-null pointer; nullptr means the key is absent. The
// pointer is into the vector, so a later insertion or erase can invalidate it.
const PDFObject* PdfDict::get(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, key_less);
  if (it != entries_.end() && it->first == key) return &it->second;
  return nullptr;
}

PDFObject* PdfDict::get(std::string_view key) {
  return const_cast<PDFObject*>(static_cast<const PdfDict*>(this)->get(key));
}

void PdfDict::set(std::string key, PDFObject value) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), std::string_view(key), key_less);
  if (it != entries_.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    // Inserting at the lower bound keeps the order but shifts later entries, so filling a large
    // dictionary this way costs more than from_entries.
    entries_.emplace(it, std::move(key), std::move(value));
  }
}

bool PdfDict::erase(std::string_view key) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, key_less);
  if (it == entries_.end() || it->first != key) return false;
  entries_.erase(it);
  return true;
}

// Comparing position by position is enough because both sides are sorted with unique keys;
// insertion order plays no part.
bool operator==(const PdfDict& a, const PdfDict& b) { return a.entries_ == b.entries_; }

std::string_view PDFObject::type_name() const noexcept {
  // Indexed by the variant's alternative, so this list, Variant and ObjKind must keep the same
  // order.
  static constexpr std::string_view names[] = {"null",   "bool",  "int",  "real",   "name",
                                               "string", "array", "dict", "stream", "ref"};
  return names[v_.index()];
}

namespace {
template <class T>
Result<T> wrong(const PDFObject& o, std::string_view expected) {
  return fail(PdfError::type(expected, o.type_name()));
}
}  // namespace

// Does not convert: a real such as 3.0 is an error here, while as_num takes both kinds.
Result<std::int64_t> PDFObject::as_int() const {
  if (auto* p = if_int()) return *p;
  return wrong<std::int64_t>(*this, "int");
}
Result<double> PDFObject::as_num() const {
  if (auto* p = if_int()) return static_cast<double>(*p);
  if (auto* p = if_real()) return *p;
  return wrong<double>(*this, "number");
}
Result<bool> PDFObject::as_bool() const {
  if (auto* p = if_bool()) return *p;
  return wrong<bool>(*this, "bool");
}
// Returns a reference into this object, as the string, array, dict and stream versions do, so the
// object must outlive its use.
Result<std::reference_wrapper<const std::string>> PDFObject::as_name() const {
  if (auto* p = if_name()) return std::cref(*p);
  return wrong<std::reference_wrapper<const std::string>>(*this, "name");
}
Result<std::reference_wrapper<const Bytes>> PDFObject::as_string() const {
  if (auto* p = if_string()) return std::cref(*p);
  return wrong<std::reference_wrapper<const Bytes>>(*this, "string");
}
Result<std::reference_wrapper<const PdfArray>> PDFObject::as_array() const {
  if (auto* p = if_array()) return std::cref(*p);
  return wrong<std::reference_wrapper<const PdfArray>>(*this, "array");
}
// A stream is an error here; object_dict is the one that also accepts a stream's dictionary.
Result<std::reference_wrapper<const PdfDict>> PDFObject::as_dict() const {
  if (auto* p = if_dict()) return std::cref(*p);
  return wrong<std::reference_wrapper<const PdfDict>>(*this, "dict");
}
Result<std::reference_wrapper<const PDFStream>> PDFObject::as_stream() const {
  if (auto* p = if_stream()) return std::cref(*p);
  return wrong<std::reference_wrapper<const PDFStream>>(*this, "stream");
}
Result<PDFObjRef> PDFObject::as_ref() const {
  if (auto* p = if_ref()) return *p;
  return wrong<PDFObjRef>(*this, "ref");
}

bool operator==(const PDFObject& a, const PDFObject& b) {
  // Int 1 and real 1.0 are therefore unequal.
  if (a.v_.index() != b.v_.index()) return false;
  // Reals compare by value (NaN is unequal to itself, as in any float compare).
  return a.v_ == b.v_;
}

// The order of keys is the preference. A key present with a null value still ends the search.
const PDFObject* PDFStream::get_any(std::initializer_list<std::string_view> keys) const {
  for (auto key : keys) {
    if (auto* v = attrs.get(key)) return v;
  }
  return nullptr;
}

// Does not look at rawdata_decrypted first, so the caller must make sure the bytes are not
// decrypted twice.
void PDFStream::set_rawdata_decrypted(Bytes decrypted) {
  rawdata = SharedBytes::from_vector(std::move(decrypted));
  rawdata_decrypted = true;
  data.reset();
}

bool operator==(const PDFStream& a, const PDFStream& b) {
  auto ra = a.rawdata.span();
  auto rb = b.rawdata.span();
  // Sizes are compared before memcmp reads ra.size() bytes from both, and the empty test keeps
  // possibly null pointers away from it.
  return a.attrs == b.attrs && ra.size() == rb.size() &&
         (ra.empty() || std::memcmp(ra.data(), rb.data(), ra.size()) == 0) &&
         a.rawdata_decrypted == b.rawdata_decrypted && a.data == b.data && a.objid == b.objid && a.genno == b.genno;
}

}  // namespace marlven
