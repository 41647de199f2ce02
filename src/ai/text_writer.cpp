#include "ai/text_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/wire.h"

namespace orvex::ai {
namespace {

// ---- Number formatting ----
// Each writer puts one number and a space after it at p and returns the end of the space; the
// scan loop turns the space after a scan's last sample into the line feed. They store whole
// words: the text buffer keeps kWriteBytes of room for every sample, and bytes stored past the
// returned end are overwritten by the next number.

constexpr size_t kLongestSample = 12;  // sign, ten digits, separator
constexpr size_t kWriteBytes = 16;     // the most bytes one sample's formatting stores

inline void store64(char* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// The text of every 16-bit value followed by a space, one 8-byte word each from the lowest byte
// on, with the count of those bytes in the top byte; and every group of four digits 0000-9999.
// 592 KiB, made on first use: a 16-bit sample then costs one load and one store, and a wider one
// a load per group, which no digit arithmetic matches.
class NumberText {
 public:
  NumberText() {
    for (uint32_t v = 0; v < 65536; ++v) {
      uint64_t word = 0;
      uint32_t n = 0;
      for (uint32_t rest = v; n == 0 || rest != 0; rest /= 10) ++n;
      uint32_t rest = v;
      for (uint32_t i = n; i-- > 0; rest /= 10) word |= uint64_t{'0' + rest % 10} << (8 * i);
      words_[v] = word | (uint64_t{' '} << (8 * n)) | (uint64_t{n + 1} << 56);
    }
    for (uint32_t r = 0; r < 10000; ++r) {
      groups_[r] = uint64_t{'0' + r / 1000} | uint64_t{'0' + r / 100 % 10} << 8 |
                   uint64_t{'0' + r / 10 % 10} << 16 | uint64_t{'0' + r % 10} << 24 |
                   uint64_t{' '} << 32;
    }
  }
  // v < 65536: its digits and a space, and their count in the top byte.
  uint64_t word(uint32_t v) const { return words_[v]; }
  // r < 10000: its four digits, zero-padded, and a space.
  uint64_t group(uint32_t r) const { return groups_[r]; }

 private:
  std::array<uint64_t, 65536> words_;
  std::array<uint64_t, 10000> groups_;
};

const NumberText& numberText() {
  static const auto* table = new NumberText;  // never freed: formatting may run at unload
  return *table;
}

inline char* put16(char* p, uint32_t v, const NumberText& text) {
  const uint64_t word = text.word(v);
  store64(p, word);
  return p + (word >> 56);
}

// Any 32-bit value without sign: up to ten digits and the space.
inline char* putUnsigned(char* p, uint32_t v, const NumberText& text) {
  if (v < 65536) return put16(p, v, text);
  if (v < 655360000) {
    // v / 10000 from the word table (up to five digits), then four zero-padded ones.
    const uint32_t high = v / 10000;
    const uint64_t word = text.word(high);
    const size_t digits = (word >> 56) - 1;
    store64(p, word);
    store64(p + digits, text.group(v - high * 10000));
    return p + digits + 5;
  }
  // Nine or ten digits: the top one or two, then two groups of four.
  const uint32_t top = v / 100000000;
  const uint32_t rest = v - top * 100000000;
  const uint32_t high = rest / 10000;
  const uint64_t word = text.word(top);
  const size_t digits = (word >> 56) - 1;
  store64(p, word);
  store64(p + digits, text.group(high));
  store64(p + digits + 4, text.group(rest - high * 10000));
  return p + digits + 9;
}

inline char* putSigned(char* p, int32_t v, const NumberText& text) {
  *p = '-';
  p += v < 0 ? 1 : 0;
  const uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  return putUnsigned(p, magnitude, text);
}

// 1 to 4 bytes, little-endian.
inline uint32_t readLittle(const uint8_t* p, size_t bytes) {
  if (bytes == 4) return wire::get32(p);
  uint32_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

// Text goes to the file in pieces of the operation's buffer: on a fast disk the cost of each
// write call is a fair share of the whole, so the pieces are large. Blocks whose text surely fits
// a small one use a buffer on the stack instead, as does any block when the large one cannot be
// had.
constexpr size_t kTextBytes = size_t{256} * 1024;
constexpr size_t kSmallTextBytes = size_t{8} * 1024;
constexpr size_t kStageBytes = size_t{8} * 1024;  // exchanged samples on their way to the text

// One whole scan of kPerScan samples, unrolled.
template <size_t kPerScan, class Format>
inline char* putScan(char* p, const uint8_t* samples, size_t width, Format format) {
#pragma GCC unroll 8
  for (size_t k = 0; k < kPerScan; ++k) p = format(p, samples + k * width);
  return p;
}

class Writer {
 public:
  Writer(platform::Handle file, char* text, size_t bytes, uint16_t channelsPerScan, uint16_t column)
      : file_(file),
        text_(text),
        bytes_(bytes),
        end_(text),
        perScan_(channelsPerScan != 0 ? channelsPerScan : 1),
        column_(column < perScan_ ? column : 0) {}
  ~Writer() { flush(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Formats `count` samples laid out by kWidth bytes (0: by `blockWidth`) with the separator
  // rule, in scans of kPerScan samples (0: of perScan() samples). The position and the end of the
  // text live in locals: the text is stored through char pointers, which may alias the members, so
  // members would be reloaded after every store.
  template <size_t kPerScan, size_t kWidth, class Format>
  void put(const uint8_t* samples, size_t count, size_t blockWidth, Format format) {
    char* p = end_;
    size_t column = column_;
    const size_t perScan = kPerScan != 0 ? kPerScan : perScan_;
    const size_t width = kWidth != 0 ? kWidth : blockWidth;
    for (size_t i = 0; i < count;) {
      const auto used = static_cast<size_t>(p - text_);
      if (used + kWriteBytes > bytes_) {
        end_ = p;
        flush();
        p = end_;
        continue;
      }
      // As many samples as surely fit, without a check each: the rest of the current scan,
      // whole scans, then the start of the next.
      const size_t stop = std::min(count, i + (bytes_ - used - kWriteBytes) / kLongestSample + 1);
      if (column != 0) {
        const size_t end = std::min(stop, i + (perScan - column));
        column += end - i;
        for (; i < end; ++i) p = format(p, samples + i * width);
        if (column < perScan) continue;
        p[-1] = '\n';
        column = 0;
      }
      for (; stop - i >= perScan; i += perScan) {
        if constexpr (kPerScan != 0) {
          p = putScan<kPerScan>(p, samples + i * width, width, format);
        } else {
          for (size_t k = 0; k < perScan; ++k) p = format(p, samples + (i + k) * width);
        }
        p[-1] = '\n';
      }
      column = stop - i;
      for (; i < stop; ++i) p = format(p, samples + i * width);
    }
    end_ = p;
    column_ = static_cast<uint16_t>(column);
  }

  void flush() {
    if (end_ != text_) {
      written_ = platform::writeFile(file_, text_, static_cast<size_t>(end_ - text_)) && written_;
      end_ = text_;
    }
  }

  uint16_t perScan() const { return perScan_; }
  // The position within the scan of the next sample.
  uint16_t column() const { return column_; }
  // False once a piece of text could not be handed to the file.
  bool written() const { return written_; }

 private:
  platform::Handle file_;
  char* text_;
  size_t bytes_;
  char* end_;
  uint16_t perScan_;
  uint16_t column_;
  bool written_ = true;
};

// Exchanged pairs pass through a small stage in delivery order.
template <size_t kPerScan, class Format>
void putExchanged(Writer& writer, const SampleBlock& block, Format format) {
  std::array<uint8_t, kStageBytes> stage{};
  const size_t perStage = kStageBytes / 2;
  for (size_t from = 0; from < block.count(); from += perStage) {
    const size_t to = std::min(block.count(), from + perStage);
    copyOut(block, from, to, stage.data());
    writer.put<kPerScan, 2>(stage.data(), to - from, 2, format);
  }
}

// Calls body with the scan length as a constant for the usual channel counts, so that their
// scans are formatted without a loop of their own; 0 for the others.
template <class Body>
void withScanLength(size_t perScan, Body body) {
  switch (perScan) {
    case 1:
      return body(std::integral_constant<size_t, 1>{});
    case 2:
      return body(std::integral_constant<size_t, 2>{});
    case 4:
      return body(std::integral_constant<size_t, 4>{});
    case 8:
      return body(std::integral_constant<size_t, 8>{});
    default:
      return body(std::integral_constant<size_t, 0>{});
  }
}

// kWidth: the samples' width as a constant, 0 for the rare widths, which take any scan length
// as it comes.
template <size_t kWidth, class Format>
bool writeWith(ContOpState& op, const SampleBlock& block, Format format) {
  std::array<char, kSmallTextBytes> small;
  char* text = small.data();
  size_t bytes = small.size();
  if (block.count() > (kSmallTextBytes - kWriteBytes) / kLongestSample) {
    if (op.text == nullptr) op.text.reset(new (std::nothrow) char[kTextBytes]);
    if (op.text != nullptr) {
      text = op.text.get();
      bytes = kTextBytes;
    }
  }
  Writer writer(op.file, text, bytes, op.channelsPerScan, op.column);
  const size_t width = block.width;
  auto put = [&](auto scan) {
    constexpr size_t kPerScan = decltype(scan)::value;
    if (!block.exchange || width != 2) {
      writer.put<kPerScan, kWidth>(block.first, block.firstCount, width, format);
      writer.put<kPerScan, kWidth>(block.second, block.secondCount, width, format);
    } else {
      putExchanged<kPerScan>(writer, block, format);
    }
  };
  if constexpr (kWidth != 0) {
    withScanLength(writer.perScan(), put);
  } else {
    put(std::integral_constant<size_t, 0>{});
  }
  writer.flush();
  op.column = writer.column();
  return writer.written();
}

}  // namespace

void startAtBufferPosition(ContOpState& op, uint32_t position, uint32_t bufferSamples) {
  const uint32_t perScan = op.channelsPerScan != 0 ? op.channelsPerScan : 1;
  if (bufferSamples % perScan == 0) op.column = static_cast<uint16_t>(position % perScan);
}

bool writeText(ContOpState& op, const SampleBlock& block) {
  if (op.file == nullptr || block.width == 0) return true;
  const NumberText& text = numberText();
  auto putSigned32 = [&text](char* p, const uint8_t* s) {
    return putSigned(p, static_cast<int32_t>(wire::get32(s)), text);
  };
  switch (block.width) {
    case 2:
      return writeWith<2>(
          op, block, [&text](char* p, const uint8_t* s) { return put16(p, wire::get16(s), text); });
    case 4:
      return writeWith<4>(op, block, putSigned32);
    case 1:
    case 3:
      return writeWith<0>(op, block, [&text, width = block.width](char* p, const uint8_t* s) {
        return putUnsigned(p, readLittle(s, width), text);
      });
    default:  // the first four bytes of wider samples
      return writeWith<0>(op, block, putSigned32);
  }
}

}  // namespace orvex::ai
