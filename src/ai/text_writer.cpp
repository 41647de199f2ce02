#include "ai/text_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "core/wire.h"

namespace orvex::ai {
namespace {

// ---- Number formatting ----
// Each writer puts one number and its separator at p and returns the end of the separator.
// They store whole words: the text buffer keeps kWriteBytes of room for every sample, and bytes
// stored past the returned end are overwritten by the next number.

constexpr size_t kLongestSample = 12;  // sign, ten digits, separator
constexpr size_t kWriteBytes = 16;     // the most bytes one sample's formatting stores

inline void store64(char* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// The text of every 16-bit value, one 8-byte word each: its digits from the lowest byte on,
// and in the top byte their count. 512 KiB, made on first use; a sample then costs one load
// and two stores, which no digit arithmetic matches.
class Text16 {
 public:
  Text16() {
    for (uint32_t v = 0; v < 65536; ++v) {
      uint64_t word = 0;
      uint32_t n = 0;
      for (uint32_t rest = v; n == 0 || rest != 0; rest /= 10) ++n;
      uint32_t rest = v;
      for (uint32_t i = n; i-- > 0; rest /= 10) word |= uint64_t{'0' + rest % 10} << (8 * i);
      words_[v] = word | (uint64_t{n} << 56);
    }
  }
  uint64_t operator[](uint32_t v) const { return words_[v]; }

 private:
  std::array<uint64_t, 65536> words_;
};

const Text16& text16() {
  static const auto* table = new Text16;  // never freed: formatting may run at unload
  return *table;
}

// A value below 65536: its word, then the separator over the word's count byte or beyond.
inline char* put16(char* p, uint32_t v, char separator, const Text16& table) {
  const uint64_t word = table[v];
  const auto digits = static_cast<size_t>(word >> 56);
  store64(p, word);
  p[digits] = separator;
  return p + digits + 1;
}

// The four decimal digits of r < 10000, zero-padded, as ASCII from the lowest byte on. Lanes of
// one integer stand for digits: r / 100 and r % 100 in two 16-bit lanes, then the tens and
// units of each in bytes; no product leaves its lane.
inline uint32_t fourDigits(uint32_t r) {
  const uint32_t hundreds = (r * 5243) >> 19;  // r / 100 for r < 43699
  const uint32_t pairs = hundreds | ((r - hundreds * 100) << 16);
  const uint32_t tens = ((pairs * 103) >> 10) & 0x000F000F;  // x / 10 per lane, x < 179
  return (tens | ((pairs - tens * 10) << 8)) + 0x30303030;
}

inline void store32(char* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

// Any 32-bit value without sign: up to ten digits and the separator.
inline char* putUnsigned(char* p, uint32_t v, char separator, const Text16& table) {
  if (v < 65536) return put16(p, v, separator, table);
  if (v < 100000000) {
    // Up to four digits from the table, then four zero-padded ones.
    const uint32_t high = v / 10000;
    const uint64_t word = table[high];
    const auto digits = static_cast<size_t>(word >> 56);
    store64(p, word);
    store32(p + digits, fourDigits(v - high * 10000));
    p[digits + 4] = separator;
    return p + digits + 5;
  }
  // Nine or ten digits: the top one or two, then two groups of four.
  const uint32_t top = v / 100000000;
  const uint32_t rest = v - top * 100000000;
  const uint32_t high = rest / 10000;
  const uint64_t word = table[top];
  const auto digits = static_cast<size_t>(word >> 56);
  store64(p, word);
  store32(p + digits, fourDigits(high));
  store32(p + digits + 4, fourDigits(rest - high * 10000));
  p[digits + 8] = separator;
  return p + digits + 9;
}

inline char* putSigned(char* p, int32_t v, char separator, const Text16& table) {
  *p = '-';
  p += v < 0 ? 1 : 0;
  const uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  return putUnsigned(p, magnitude, separator, table);
}

// 1 to 4 bytes, little-endian.
inline uint32_t readLittle(const uint8_t* p, size_t bytes) {
  if (bytes == 4) return wire::get32(p);
  uint32_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

constexpr size_t kTextBytes = size_t{32} * 1024;
constexpr size_t kStageBytes = size_t{8} * 1024;  // exchanged samples on their way to the text

class Writer {
 public:
  Writer(platform::Handle file, uint16_t channelsPerScan, uint16_t column)
      : file_(file), perScan_(channelsPerScan), column_(column < channelsPerScan ? column : 0) {}
  ~Writer() { flush(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Formats `count` samples laid out by `width` bytes with the separator rule. The position
  // and the end of the text live in locals: the text is stored through char pointers, which
  // may alias the members, so members would be reloaded after every store.
  template <class Format>
  void put(const uint8_t* samples, size_t count, size_t width, Format format) {
    char* p = end_;
    uint16_t column = column_;
    const uint16_t perScan = perScan_;
    for (size_t i = 0; i < count;) {
      const auto used = static_cast<size_t>(p - text_.data());
      if (used + kWriteBytes > kTextBytes) {
        end_ = p;
        flush();
        p = end_;
        continue;
      }
      // As many samples as surely fit, without a check each.
      const size_t stop =
          std::min(count, i + (kTextBytes - used - kWriteBytes) / kLongestSample + 1);
      for (; i < stop; ++i) {
        const bool lineEnd = ++column == perScan;
        if (lineEnd) column = 0;
        p = format(p, samples + i * width, lineEnd ? '\n' : ' ');
      }
    }
    end_ = p;
    column_ = column;
  }

  void flush() {
    if (end_ != text_.data()) {
      written_ =
          platform::writeFile(file_, text_.data(), static_cast<size_t>(end_ - text_.data())) &&
          written_;
      end_ = text_.data();
    }
  }

  // The position within the scan of the next sample.
  uint16_t column() const { return column_; }
  // False once a piece of text could not be handed to the file.
  bool written() const { return written_; }

 private:
  platform::Handle file_;
  uint16_t perScan_;
  uint16_t column_;
  bool written_ = true;
  std::array<char, kTextBytes> text_{};
  char* end_ = text_.data();
};

// Exchanged pairs pass through a small stage in delivery order.
template <class Format>
void putExchanged(Writer& writer, const SampleBlock& block, Format format) {
  std::array<uint8_t, kStageBytes> stage{};
  const size_t perStage = kStageBytes / 2;
  for (size_t from = 0; from < block.count(); from += perStage) {
    const size_t to = std::min(block.count(), from + perStage);
    copyOut(block, from, to, stage.data());
    writer.put(stage.data(), to - from, 2, format);
  }
}

template <class Format>
bool writeWith(platform::Handle file, const SampleBlock& block, uint16_t channelsPerScan,
               uint16_t& column, Format format) {
  Writer writer(file, channelsPerScan, column);
  const size_t width = block.width;
  if (!block.exchange || width != 2) {
    writer.put(block.first, block.firstCount, width, format);
    writer.put(block.second, block.secondCount, width, format);
  } else {
    putExchanged(writer, block, format);
  }
  writer.flush();
  column = writer.column();
  return writer.written();
}

}  // namespace

bool writeText(platform::Handle file, const SampleBlock& block, uint16_t channelsPerScan,
               uint16_t& column) {
  if (file == nullptr || block.width == 0) return true;
  const Text16& table = text16();
  switch (block.width) {
    case 2:
      return writeWith(file, block, channelsPerScan, column,
                       [&table](char* p, const uint8_t* s, char separator) {
                         return put16(p, wire::get16(s), separator, table);
                       });
    case 1:
    case 3:
      return writeWith(file, block, channelsPerScan, column,
                       [&table, width = block.width](char* p, const uint8_t* s, char separator) {
                         return putUnsigned(p, readLittle(s, width), separator, table);
                       });
    default:  // 4 bytes, and the first four of wider samples
      return writeWith(file, block, channelsPerScan, column,
                       [&table](char* p, const uint8_t* s, char separator) {
                         return putSigned(p, static_cast<int32_t>(wire::get32(s)), separator,
                                          table);
                       });
  }
}

}  // namespace orvex::ai
