// Samples in an HDF5 file (docs/hdf5.md): the raw codes in the dataset "codes", shaped (scans,
// channels), chunked and compressed with shuffle and deflate; the facts of the sidecar as
// attributes, typed for h5py, MATLAB and the like, and whole as the sidecar's JSON in the
// attribute "sidecar", which is what the tool reads back. Built with Debian's libhdf5; a build
// without it (ORVEX_HDF5 undefined, as orvex.exe) refuses .h5 files with one sentence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "samplefile.h"

namespace orvex::tool {

#ifdef ORVEX_HDF5
inline constexpr bool kHdf5Built = true;
#else
inline constexpr bool kHdf5Built = false;
#endif
// Why a build without libhdf5 cannot do what was asked.
inline constexpr const char* kNoHdf5 =
    "this orvex is built without HDF5 (the Linux build has it): write --format raw or text here "
    "and convert the file to HDF5 there";

// Whether a file name asks for HDF5: it ends in .h5 or .hdf5.
bool hdf5Name(const std::string& path);

// Writes one file: open, append samples as often as needed, finish with the facts.
class Hdf5Writer {
 public:
  Hdf5Writer();
  ~Hdf5Writer();  // closes without the facts when finish() was not reached
  Hdf5Writer(const Hdf5Writer&) = delete;
  Hdf5Writer& operator=(const Hdf5Writer&) = delete;

  // Creates `path` (replacing it) for scans of `meta.entries` samples of `meta.sampleBytes`.
  bool open(const std::string& path, const SampleFile& meta, std::string& error);
  // Appends `samples` raw samples of the width given to open; they need not end on a whole scan
  // (the rest of it comes with the next append).
  bool append(const void* data, size_t samples, std::string& error);
  // Writes the facts (the samples written are counted here, `meta.samples` is ignored) and
  // closes the file.
  bool finish(const SampleFile& meta, std::string& error);
  uint64_t samples() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether the file begins with HDF5's signature (whatever its name).
bool hdf5Signature(const std::string& path);
// The facts of an HDF5 file of samples (from its "sidecar" attribute), checked against the shape
// of its codes; false with `error` set when it is not one.
bool readHdf5Facts(const std::string& path, SampleFile& meta, std::string& error);
// Reads scans [first, end) of the file's codes in pieces of at most `pieceScans`, each sample as
// the 32 bits of its code (a 16-bit code in the low half): `visit(scan, raw, scans)`.
using RawPieceVisitor = std::function<bool(uint64_t scan, const uint32_t* raw, size_t scans)>;
bool readHdf5Scans(const std::string& path, uint64_t first, uint64_t end, size_t pieceScans,
                   const RawPieceVisitor& visit, std::string& error);

}  // namespace orvex::tool
