#include "ai/text_writer.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace orvex::ai {
namespace {

constexpr std::array<char, 200> makeDigitPairs() {
  std::array<char, 200> t{};
  for (size_t i = 0; i < 100; ++i) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}
constexpr std::array<char, 200> kPairs = makeDigitPairs();

int digitCount(uint32_t v) {
  int n = 1;
  for (uint32_t bound = 10; n < 10 && v >= bound; bound *= 10) ++n;
  return n;
}

// Writes v in decimal at p; returns the end.
char* putUnsigned(char* p, uint32_t v) {
  const int n = digitCount(v);
  char* q = p + n;
  while (v >= 100) {
    q -= 2;
    std::memcpy(q, &kPairs[size_t{v % 100} * 2], 2);
    v /= 100;
  }
  if (v >= 10) {
    std::memcpy(q - 2, &kPairs[size_t{v} * 2], 2);
  } else {
    q[-1] = static_cast<char>('0' + v);
  }
  return p + n;
}

// Four decimal digits of every value below 10000, zero-padded.
struct FourDigits {
  std::array<char, size_t{4} * 10000> digits{};
  FourDigits() {
    for (size_t v = 0; v < 10000; ++v) {
      digits[4 * v] = static_cast<char>('0' + v / 1000);
      digits[4 * v + 1] = static_cast<char>('0' + v / 100 % 10);
      digits[4 * v + 2] = static_cast<char>('0' + v / 10 % 10);
      digits[4 * v + 3] = static_cast<char>('0' + v % 10);
    }
  }
};
const FourDigits& fourDigits() {
  static const FourDigits table;
  return table;
}

// A 16-bit value in decimal: at most five digits. Writes up to five bytes whatever the length
// (the text buffer keeps room for them) and returns the end of the number.
inline char* putUnsigned16(char* p, uint32_t v, const char* table) {
  if (v >= 10000) {
    *p = static_cast<char>('0' + v / 10000);
    std::memcpy(p + 1, table + size_t{4} * (v % 10000), 4);
    return p + 5;
  }
  const int skip = v >= 1000 ? 0 : v >= 100 ? 1 : v >= 10 ? 2 : 3;
  std::memcpy(p, table + size_t{4} * v + skip, 4);
  return p + 4 - skip;
}

char* putSigned(char* p, int32_t v) {
  if (v >= 0) return putUnsigned(p, static_cast<uint32_t>(v));
  *p++ = '-';
  return putUnsigned(p, 0u - static_cast<uint32_t>(v));
}

uint32_t readLittle(const uint8_t* p, size_t bytes) {
  uint32_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

constexpr size_t kTextBytes = size_t{32} * 1024;
constexpr size_t kStageBytes = size_t{8} * 1024;  // exchanged samples on their way to the text
constexpr size_t kLongestSample = 12;             // sign, ten digits, separator

class Writer {
 public:
  Writer(platform::Handle file, uint16_t channelsPerScan, uint16_t column)
      : file_(file), perScan_(channelsPerScan), column_(column < channelsPerScan ? column : 0) {}
  ~Writer() { flush(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Formats `count` samples laid out by `width` bytes with the separator rule.
  template <class Format>
  void put(const uint8_t* samples, size_t count, size_t width, Format format) {
    for (size_t i = 0; i < count; ++i) {
      if (end_ - text_.data() > static_cast<ptrdiff_t>(kTextBytes - kLongestSample)) flush();
      end_ = format(end_, samples + i * width);
      if (++column_ == perScan_) {
        column_ = 0;
        *end_++ = '\n';
      } else {
        *end_++ = ' ';
      }
    }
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
  switch (block.width) {
    case 2: {
      const char* table = fourDigits().digits.data();
      return writeWith(file, block, channelsPerScan, column, [table](char* p, const uint8_t* s) {
        return putUnsigned16(p, static_cast<uint32_t>(s[0] | (s[1] << 8)), table);
      });
    }
    case 4:
      return writeWith(file, block, channelsPerScan, column, [](char* p, const uint8_t* s) {
        return putSigned(p, static_cast<int32_t>(readLittle(s, 4)));
      });
    case 1:
    case 3:
      return writeWith(file, block, channelsPerScan, column,
                       [width = block.width](char* p, const uint8_t* s) {
                         return putUnsigned(p, readLittle(s, width));
                       });
    default:
      return writeWith(file, block, channelsPerScan, column, [](char* p, const uint8_t* s) {
        return putSigned(p, static_cast<int32_t>(readLittle(s, 4)));
      });
  }
}

}  // namespace orvex::ai
