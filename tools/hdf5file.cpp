#include "hdf5file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "common.h"
#include "orvex-io-catalog.h"

#ifdef ORVEX_HDF5
#include <hdf5.h>
#include <zlib.h>

#include <thread>
#endif

namespace orvex::tool {

bool hdf5Name(const std::string& path) {
  for (const char* ending : {".h5", ".hdf5"}) {
    const size_t n = std::strlen(ending);
    if (path.size() > n && path.compare(path.size() - n, n, ending) == 0) return true;
  }
  return false;
}

bool hdf5Signature(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  unsigned char head[8] = {};
  const bool read = std::fread(head, 1, sizeof head, file) == sizeof head;
  std::fclose(file);
  static constexpr unsigned char kSignature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1A, '\n'};
  return read && std::memcmp(head, kSignature, sizeof head) == 0;
}

#ifdef ORVEX_HDF5

namespace {

// The layout's names (docs/hdf5.md); the Python package writes the same ones.
namespace name {
constexpr const char* kCodes = "codes";
constexpr const char* kSidecar = "sidecar";
}  // namespace name

// A chunk of about 256 Ki samples: a few per half of a fast stream, large enough that shuffle
// and deflate run at speed, small enough for HDF5's chunk cache.
constexpr size_t kChunkSamples = size_t{1} << 18;
// Deflate's fastest level: a 40 MS/s stream leaves no time for more.
constexpr unsigned kDeflateLevel = 1;
// Threads that compress the chunks of one append side by side, at most: deflate of a noisy input
// runs at well under the 80 MB/s of the fastest card on one core. One core is left to the
// transfers.
constexpr unsigned kCompressors = 8;
unsigned compressors() {
  static const unsigned n =
      std::clamp(std::thread::hardware_concurrency(), 2u, kCompressors + 1) - 1;
  return n;
}

// One HDF5 identifier, closed by the call of its kind.
class Id {
 public:
  using Close = herr_t (*)(hid_t);
  Id() = default;
  Id(hid_t id, Close close) : id_(id), close_(close) {}
  Id(const Id&) = delete;
  Id& operator=(const Id&) = delete;
  Id(Id&& other) noexcept : id_(other.id_), close_(other.close_) { other.id_ = -1; }
  Id& operator=(Id&& other) noexcept {
    std::swap(id_, other.id_);
    std::swap(close_, other.close_);
    return *this;
  }
  ~Id() { reset(); }
  bool reset() {
    const bool closed = id_ < 0 || close_(id_) >= 0;
    id_ = -1;
    return closed;
  }
  hid_t get() const { return id_; }
  explicit operator bool() const { return id_ >= 0; }

 private:
  hid_t id_ = -1;
  Close close_ = nullptr;
};

// HDF5's own printing of errors is off: the tool says what failed in one sentence.
void quiet() {
  static const bool once = [] {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    return true;
  }();
  (void)once;
}

// The innermost message of HDF5's error stack ("unable to open file"), or "".
std::string hdf5Reason() {
  std::string reason;
  H5Ewalk2(
      H5E_DEFAULT, H5E_WALK_UPWARD,
      [](unsigned n, const H5E_error2_t* e, void* out) -> herr_t {
        if (n == 0 && e->desc != nullptr) *static_cast<std::string*>(out) = e->desc;
        return 0;
      },
      &reason);
  return reason;
}

std::string failure(const std::string& what, const std::string& path) {
  std::string reason = hdf5Reason();
  if (errno != 0 && (reason.empty() || reason.find("open") != std::string::npos)) {
    reason = std::strerror(errno);
  }
  return what + " " + path + (reason.empty() ? "" : ": " + reason);
}

// The type of the codes in the file: 16-bit codes signed where every entry reads them signed,
// 32-bit words signed as the library's text file writes them.
hid_t codeType(const SampleFile& meta) {
  if (meta.sampleBytes == 4) return H5T_STD_I32LE;
  const bool allSigned =
      !meta.entries.empty() && std::all_of(meta.entries.begin(), meta.entries.end(), [](auto& e) {
        return e.conversion && e.conversion->isSigned;
      });
  return allSigned ? H5T_STD_I16LE : H5T_STD_U16LE;
}

Id stringType() {
  Id type(H5Tcopy(H5T_C_S1), H5Tclose);
  H5Tset_size(type.get(), H5T_VARIABLE);
  H5Tset_cset(type.get(), H5T_CSET_UTF8);
  return type;
}

// Booleans as h5py writes them: an 8-bit enumeration FALSE = 0, TRUE = 1.
Id boolType() {
  Id type(H5Tenum_create(H5T_NATIVE_INT8), H5Tclose);
  const int8_t no = 0, yes = 1;
  H5Tenum_insert(type.get(), "FALSE", &no);
  H5Tenum_insert(type.get(), "TRUE", &yes);
  return type;
}

class Attributes {
 public:
  explicit Attributes(hid_t object) : object_(object) {}
  void text(const char* key, const std::string& value) {
    const char* p = value.c_str();
    put(key, stringType().get(), 0, &p);
  }
  void texts(const char* key, const std::vector<std::string>& values) {
    std::vector<const char*> p;
    p.reserve(values.size());
    for (const auto& v : values) p.push_back(v.c_str());
    put(key, stringType().get(), p.size(), p.data());
  }
  template <class T>
  void number(const char* key, hid_t type, T value) {
    put(key, type, 0, &value);
  }
  template <class T>
  void numbers(const char* key, hid_t type, const std::vector<T>& values) {
    put(key, type, values.size(), values.data());
  }
  void flag(const char* key, bool value) {
    const int8_t v = value ? 1 : 0;
    put(key, boolType().get(), 0, &v);
  }
  void flags(const char* key, const std::vector<int8_t>& values) {
    put(key, boolType().get(), values.size(), values.data());
  }
  bool ok() const { return ok_; }

 private:
  // `count` 0: a scalar.
  void put(const char* key, hid_t type, size_t count, const void* data) {
    const hsize_t dims[1] = {count};
    Id space(count == 0 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, dims, nullptr), H5Sclose);
    Id attribute(H5Acreate2(object_, key, type, space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    ok_ = ok_ && attribute && H5Awrite(attribute.get(), type, data) >= 0 && attribute.reset();
  }
  hid_t object_;
  bool ok_ = true;
};

// The facts as typed attributes: the file's on the root group, the time axis on the codes.
bool writeFacts(hid_t file, hid_t codes, const SampleFile& f) {
  Attributes root(file);
  root.text(name::kSidecar, sidecarText(f));
  root.text("card", f.card);
  root.number("board", H5T_NATIVE_INT64, int64_t{f.board});
  root.text("tool", f.tool);
  root.text("libraryVersion", ORVEX_VERSION_TEXT);
  root.number("rateRequested", H5T_NATIVE_DOUBLE, f.requestedRate);
  root.number("rateCard", H5T_NATIVE_DOUBLE, f.cardRate);
  root.number("ratePerChannel", H5T_NATIVE_DOUBLE, f.perChannelRate());
  root.text("started", f.started);
  root.number("sampleBytes", H5T_NATIVE_INT64, int64_t{f.sampleBytes});
  root.number("samples", H5T_NATIVE_INT64, static_cast<int64_t>(f.samples));
  root.flag("interrupted", f.interrupted);
  root.text("dataLost", f.dataLost);
  root.text("unit", "V");
  root.text("toVolts", kVoltFormula);

  const bool storedSigned = H5Tequal(codeType(f), H5T_STD_I16LE) > 0;
  std::vector<uint16_t> channel, rangeCode;
  std::vector<std::string> rangeName;
  std::vector<double> perCode, offset, factor;
  std::vector<int8_t> linear, isSigned;
  std::vector<uint32_t> mask;
  std::vector<int32_t> shift, codeOffset;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Entry& e : f.entries) {
    channel.push_back(e.channel);
    rangeCode.push_back(e.range);
    const RangeInfo* r = rangeInfo(e.range);
    rangeName.emplace_back(r != nullptr ? r->name : std::to_string(e.range));
    const VoltConversion c = e.conversion.value_or(VoltConversion{0, false, 0, 0, nan});
    // Linear in the stored value: the whole 16-bit code, read with the stored sign, unshifted.
    const bool straight = e.conversion && f.sampleBytes == 2 && c.mask == 0xFFFF && c.shift == 0 &&
                          c.isSigned == storedSigned;
    linear.push_back(straight ? 1 : 0);
    perCode.push_back(straight ? c.factor : nan);
    offset.push_back(straight ? c.factor * c.offset : nan);
    mask.push_back(c.mask);
    isSigned.push_back(c.isSigned ? 1 : 0);
    shift.push_back(static_cast<int32_t>(c.shift));
    codeOffset.push_back(c.offset);
    factor.push_back(c.factor);
  }
  root.numbers("channel", H5T_NATIVE_UINT16, channel);
  root.numbers("rangeCode", H5T_NATIVE_UINT16, rangeCode);
  root.texts("rangeName", rangeName);
  root.flags("linear", linear);
  root.numbers("voltsPerCode", H5T_NATIVE_DOUBLE, perCode);
  root.numbers("voltsOffset", H5T_NATIVE_DOUBLE, offset);
  root.numbers("codeMask", H5T_NATIVE_UINT32, mask);
  root.flags("codeSigned", isSigned);
  root.numbers("codeShift", H5T_NATIVE_INT32, shift);
  root.numbers("codeOffset", H5T_NATIVE_INT32, codeOffset);
  root.numbers("codeFactor", H5T_NATIVE_DOUBLE, factor);

  Attributes axis(codes);
  axis.number("timeStart", H5T_NATIVE_DOUBLE, f.firstScanTime);
  axis.number("timeStep", H5T_NATIVE_DOUBLE, 1.0 / f.perChannelRate());
  axis.text("timeUnit", "s");
  return root.ok() && axis.ok();
}

}  // namespace

// The chunks are filtered here, as HDF5's shuffle and deflate filters would, and written as they
// are stored (H5Dwrite_chunk): so several chunks compress at once, and any reader decompresses
// them with its own filters.
struct Hdf5Writer::State {
  Id file, codes;
  hid_t type = H5T_STD_U16LE;
  std::string path;
  size_t perScan = 1;
  uint32_t sampleBytes = 2;
  uint64_t bytes = 0;       // appended, a scan not yet whole too
  uint64_t scans = 0;       // whole scans appended: the rows
  uint64_t chunkScans = 1;  // scans per chunk
  size_t chunkBytes = 0;
  // The bytes of the chunk not yet full, which may end inside a scan.
  std::vector<unsigned char> pending;
  struct Packed {
    std::vector<unsigned char> shuffled, bytes;
    uLongf size = 0;
    bool ok = false;
  };
  std::vector<Packed> packed;  // one per chunk of an append, kept for reuse

  // Shuffles (the bytes of each sample apart: all first bytes, then all second bytes...) and
  // deflates one chunk.
  void pack(const unsigned char* chunk, Packed& out) const {
    const size_t samples = chunkBytes / sampleBytes;
    out.shuffled.resize(chunkBytes);
    for (uint32_t b = 0; b < sampleBytes; ++b) {
      unsigned char* to = out.shuffled.data() + b * samples;
      for (size_t i = 0; i < samples; ++i) to[i] = chunk[i * sampleBytes + b];
    }
    out.size = compressBound(static_cast<uLong>(chunkBytes));
    out.bytes.resize(out.size);
    out.ok = compress2(out.bytes.data(), &out.size, out.shuffled.data(),
                       static_cast<uLong>(chunkBytes), static_cast<int>(kDeflateLevel)) == Z_OK;
  }
  // Packs the chunks side by side and writes them in order, the first at scan `firstScan`.
  bool writeChunks(const std::vector<const unsigned char*>& chunks, uint64_t firstScan) {
    if (packed.size() < chunks.size()) packed.resize(chunks.size());
    const unsigned threads =
        std::min<unsigned>(compressors(), static_cast<unsigned>(chunks.size()));
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (size_t i = t; i < chunks.size(); i += threads) pack(chunks[i], packed[i]);
      });
    }
    for (size_t i = 0; i < chunks.size(); i += std::max(1u, threads)) pack(chunks[i], packed[i]);
    for (auto& w : workers) w.join();
    for (size_t i = 0; i < chunks.size(); ++i) {
      const hsize_t offset[2] = {firstScan + i * chunkScans, 0};
      if (!packed[i].ok || H5Dwrite_chunk(codes.get(), H5P_DEFAULT, 0, offset, packed[i].size,
                                          packed[i].bytes.data()) < 0) {
        return false;
      }
    }
    return true;
  }
};

Hdf5Writer::Hdf5Writer() = default;
Hdf5Writer::~Hdf5Writer() = default;

uint64_t Hdf5Writer::samples() const {
  return state_ ? state_->scans * state_->perScan : 0;
}

bool Hdf5Writer::open(const std::string& path, const SampleFile& meta, std::string& error) {
  quiet();
  auto s = std::make_unique<State>();
  s->path = path;
  s->perScan = std::max<size_t>(1, meta.entries.size());
  s->sampleBytes = meta.sampleBytes;
  s->type = codeType(meta);
  errno = 0;
  s->file = Id(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
  if (!s->file) {
    error = failure("cannot create", path);
    return false;
  }
  const hsize_t perScan = s->perScan;
  const hsize_t dims[2] = {0, perScan}, most[2] = {H5S_UNLIMITED, perScan};
  const hsize_t chunk[2] = {std::max<hsize_t>(1, kChunkSamples / perScan), perScan};
  s->chunkScans = chunk[0];
  s->chunkBytes = static_cast<size_t>(chunk[0] * perScan) * s->sampleBytes;
  Id space(H5Screate_simple(2, dims, most), H5Sclose);
  Id create(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
  Id access(H5Pcreate(H5P_DATASET_ACCESS), H5Pclose);
  const bool made =
      create && access && H5Pset_chunk(create.get(), 2, chunk) >= 0 &&
      H5Pset_shuffle(create.get()) >= 0 && H5Pset_deflate(create.get(), kDeflateLevel) >= 0 &&
      // Room for a few chunks, so that a write of a half completes each chunk it touches once.
      H5Pset_chunk_cache(access.get(), 521, 8 * kChunkSamples * s->sampleBytes, 1.0) >= 0;
  if (made) {
    s->codes = Id(H5Dcreate2(s->file.get(), name::kCodes, s->type, space.get(), H5P_DEFAULT,
                             create.get(), access.get()),
                  H5Dclose);
  }
  if (!s->codes) {
    error = failure("cannot write", path);
    return false;
  }
  state_ = std::move(s);
  return true;
}

bool Hdf5Writer::append(const void* data, size_t samples, std::string& error) {
  State& s = *state_;
  if (samples == 0) return true;
  const size_t scanBytes = s.perScan * s.sampleBytes;
  const auto* in = static_cast<const unsigned char*>(data);
  const unsigned char* const end = in + samples * s.sampleBytes;
  // The rows a chunk written now starts at: the first chunk not yet written. A chunk ends on a
  // whole scan, so `pending` starts on one.
  const uint64_t firstScan = (s.bytes - s.pending.size()) / s.chunkBytes * s.chunkScans;
  std::vector<const unsigned char*> chunks;
  if (!s.pending.empty() || static_cast<size_t>(end - in) < s.chunkBytes) {
    const size_t take = std::min<size_t>(s.chunkBytes - s.pending.size(), end - in);
    s.pending.insert(s.pending.end(), in, in + take);
    in += take;
    if (s.pending.size() == s.chunkBytes) chunks.push_back(s.pending.data());
  }
  for (; static_cast<size_t>(end - in) >= s.chunkBytes; in += s.chunkBytes) chunks.push_back(in);
  const uint64_t bytes = s.bytes + samples * s.sampleBytes;
  const hsize_t size[2] = {bytes / scanBytes, s.perScan};
  bool written = H5Dset_extent(s.codes.get(), size) >= 0 && s.writeChunks(chunks, firstScan);
  if (written) {
    if (!chunks.empty() && chunks.front() == s.pending.data()) s.pending.clear();
    s.pending.insert(s.pending.end(), in, end);  // the start of the next chunk
  }
  if (!written) {
    error = failure("cannot write", s.path);
    return false;
  }
  s.bytes = bytes;
  s.scans = bytes / scanBytes;
  return true;
}

bool Hdf5Writer::finish(const SampleFile& meta, std::string& error) {
  if (!state_) return false;
  State& s = *state_;
  SampleFile f = meta;
  f.format = "hdf5";
  f.samples = s.scans * s.perScan;
  // The last chunk, not full: stored full size like every chunk, past the end of the rows.
  bool last = true;
  // A scan cut short is left out, as the rows count whole scans only.
  s.pending.resize(s.pending.size() - s.bytes % (s.perScan * s.sampleBytes));
  if (!s.pending.empty()) {
    s.pending.resize(s.chunkBytes, 0);
    last = s.writeChunks({s.pending.data()}, (s.scans / s.chunkScans) * s.chunkScans);
    s.pending.clear();
  }
  const bool facts = last && writeFacts(s.file.get(), s.codes.get(), f);
  const bool closed = s.codes.reset() && s.file.reset();
  if (!facts || !closed) {
    error = failure("cannot write", s.path);
    state_.reset();
    return false;
  }
  state_.reset();
  return true;
}

namespace {

// An open file of samples: the file and its codes.
struct Opened {
  Id file, codes;
  hsize_t rows = 0, columns = 0;
};

bool openCodes(const std::string& path, Opened& o, std::string& error) {
  quiet();
  errno = 0;
  o.file = Id(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  if (!o.file) {
    error = failure("cannot open", path);
    return false;
  }
  if (H5Lexists(o.file.get(), name::kCodes, H5P_DEFAULT) <= 0) {
    error = path + ": an HDF5 file without the dataset '" + name::kCodes + "' of orvex";
    return false;
  }
  o.codes = Id(H5Dopen2(o.file.get(), name::kCodes, H5P_DEFAULT), H5Dclose);
  Id space(o.codes ? H5Dget_space(o.codes.get()) : -1, H5Sclose);
  hsize_t dims[2] = {0, 0};
  if (!space || H5Sget_simple_extent_ndims(space.get()) != 2 ||
      H5Sget_simple_extent_dims(space.get(), dims, nullptr) != 2) {
    error = path + ": its dataset '" + name::kCodes + "' is not a table of scans";
    return false;
  }
  o.rows = dims[0];
  o.columns = dims[1];
  return true;
}

}  // namespace

bool readHdf5Facts(const std::string& path, SampleFile& meta, std::string& error) {
  Opened o;
  if (!openCodes(path, o, error)) return false;
  // A sidecar is a few kilobytes; the bound keeps a hostile file from asking for more.
  constexpr size_t kMaxText = 1 << 20;
  std::string text;
  if (H5Aexists(o.file.get(), name::kSidecar) > 0) {
    Id attribute(H5Aopen(o.file.get(), name::kSidecar, H5P_DEFAULT), H5Aclose);
    Id type(attribute ? H5Aget_type(attribute.get()) : -1, H5Tclose);
    Id space(attribute ? H5Aget_space(attribute.get()) : -1, H5Sclose);
    if (type && space && H5Tget_class(type.get()) == H5T_STRING &&
        H5Sget_simple_extent_npoints(space.get()) == 1) {
      if (H5Tis_variable_str(type.get()) > 0) {
        Id memory = stringType();
        char* value = nullptr;
        if (H5Aread(attribute.get(), memory.get(), &value) >= 0 && value != nullptr) {
          text.assign(value, strnlen(value, kMaxText));
          H5free_memory(value);
        }
      } else if (const size_t size = H5Tget_size(type.get()); size > 0 && size <= kMaxText) {
        std::vector<char> value(size + 1, '\0');
        if (H5Aread(attribute.get(), type.get(), value.data()) >= 0) text = value.data();
      }
    }
  }
  if (text.empty()) {
    error = path + ": an HDF5 file without orvex's attribute '" + name::kSidecar +
            "' that says what it holds";
    return false;
  }
  if (!parseSidecar(text, path + " (attribute " + name::kSidecar + ")", meta, error)) {
    return false;
  }
  if (meta.format != "hdf5" || meta.input != "analog") {
    error = path + ": its attribute '" + name::kSidecar + "' describes a " + meta.format +
            " file, not analog samples in HDF5";
    return false;
  }
  if (o.columns != meta.entries.size() || o.rows * o.columns != meta.samples) {
    error = path + ": its codes are " + std::to_string(o.rows) + " x " + std::to_string(o.columns) +
            ", its attributes say " + std::to_string(meta.samples) + " samples of " +
            std::to_string(meta.entries.size()) + " channels";
    return false;
  }
  Id type(H5Dget_type(o.codes.get()), H5Tclose);
  if (!type || H5Tget_class(type.get()) != H5T_INTEGER ||
      H5Tget_size(type.get()) != meta.sampleBytes) {
    error = path + ": its codes are not integers of " + std::to_string(meta.sampleBytes) + " bytes";
    return false;
  }
  return true;
}

bool readHdf5Scans(const std::string& path, uint64_t first, uint64_t end, size_t pieceScans,
                   const RawPieceVisitor& visit, std::string& error) {
  Opened o;
  if (!openCodes(path, o, error)) return false;
  if (end > o.rows || first > end) {
    error = path + ": changed while it was read";
    return false;
  }
  Id fileType(H5Dget_type(o.codes.get()), H5Tclose);
  const size_t bytes = fileType ? H5Tget_size(fileType.get()) : 0;
  const bool isSigned = fileType && H5Tget_sign(fileType.get()) == H5T_SGN_2;
  // The stored bits as they are: a memory type of the stored size and sign converts nothing.
  const hid_t memoryType = bytes == 4 ? (isSigned ? H5T_NATIVE_INT32 : H5T_NATIVE_UINT32)
                                      : (isSigned ? H5T_NATIVE_INT16 : H5T_NATIVE_UINT16);
  if (bytes != 2 && bytes != 4) {
    error = path + ": its codes are not of 2 or 4 bytes";
    return false;
  }
  const size_t columns = o.columns;
  std::vector<unsigned char> stored(pieceScans * columns * bytes);
  std::vector<uint32_t> raw(pieceScans * columns);
  Id fileSpace(H5Dget_space(o.codes.get()), H5Sclose);
  for (uint64_t scan = first; scan < end;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(pieceScans, end - scan));
    const hsize_t start[2] = {scan, 0}, count[2] = {n, columns};
    Id memory(H5Screate_simple(2, count, nullptr), H5Sclose);
    if (H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
        H5Dread(o.codes.get(), memoryType, memory.get(), fileSpace.get(), H5P_DEFAULT,
                stored.data()) < 0) {
      error = failure("cannot read", path);
      return false;
    }
    for (size_t i = 0; i < n * columns; ++i) {
      if (bytes == 2) {
        uint16_t v = 0;
        std::memcpy(&v, stored.data() + 2 * i, 2);
        raw[i] = v;
      } else {
        std::memcpy(&raw[i], stored.data() + 4 * i, 4);
      }
    }
    if (!visit(scan, raw.data(), n)) return false;
    scan += n;
  }
  return true;
}

#else  // without libhdf5

struct Hdf5Writer::State {};
Hdf5Writer::Hdf5Writer() = default;
Hdf5Writer::~Hdf5Writer() = default;
uint64_t Hdf5Writer::samples() const {
  return 0;
}
bool Hdf5Writer::open(const std::string&, const SampleFile&, std::string& error) {
  error = kNoHdf5;
  return false;
}
bool Hdf5Writer::append(const void*, size_t, std::string& error) {
  error = kNoHdf5;
  return false;
}
bool Hdf5Writer::finish(const SampleFile&, std::string& error) {
  error = kNoHdf5;
  return false;
}
bool readHdf5Facts(const std::string& path, SampleFile&, std::string& error) {
  error = path + ": an HDF5 file, and " + kNoHdf5;
  return false;
}
bool readHdf5Scans(const std::string& path, uint64_t, uint64_t, size_t, const RawPieceVisitor&,
                   std::string& error) {
  error = path + ": an HDF5 file, and " + kNoHdf5;
  return false;
}

#endif

}  // namespace orvex::tool
