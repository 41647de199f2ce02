// The tool's HDF5 writer (tools/hdf5file.cpp) against write(2) of the same raw bytes: CARD_K850_1
// codes of four channels, delivered by the simulated card on the virtual clock, written half by
// half (2 Mi samples, as a 40 MS/s stream hands them over) into a file of the folder given, the
// two contenders alternately in each repetition. Two sets of codes: the simulated card's, and
// the same with pseudo-random noise in their low 6 bits (a real input is never that smooth, and
// deflate's speed depends on it). Reports, per set, the min and median over the repetitions of
// the writer's throughput / write(2)'s (1 = as fast), and both in MB/s.
//
//   hdf5_bench [--repetitions N] [--halves H] [--dir DIR]   (default 11, 8, /tmp)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hdf5file.h"
#include "orvex-io.h"
#include "samplefile.h"
#include "sim/sim.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kHalf = 2u << 20;  // samples per half
constexpr size_t kHalfBytes = size_t{kHalf} * 2;
constexpr uint16_t kChannels = 4;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double writeHdf5(const std::string& path, const std::vector<uint16_t>& codes,
                 const orvex::tool::SampleFile& meta) {
  const auto start = Clock::now();
  orvex::tool::Hdf5Writer writer;
  std::string error;
  bool ok = writer.open(path, meta, error);
  for (size_t at = 0; ok && at < codes.size(); at += kHalf) {
    ok = writer.append(codes.data() + at, kHalf, error);
  }
  ok = ok && writer.finish(meta, error);
  const double seconds = since(start);
  if (!ok) {
    std::fprintf(stderr, "hdf5_bench: %s\n", error.c_str());
    std::exit(1);
  }
  return seconds;
}

double writeRaw(const std::string& path, const std::vector<uint16_t>& codes) {
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  bool ok = fd >= 0;
  for (size_t at = 0; ok && at < codes.size(); at += kHalf) {
    ok = ::write(fd, codes.data() + at, kHalfBytes) == static_cast<ssize_t>(kHalfBytes);
  }
  ok = fd >= 0 && ::close(fd) == 0 && ok;
  const double seconds = since(start);
  if (!ok) {
    std::perror("hdf5_bench: write");
    std::exit(1);
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 11;
  size_t halves = 8;
  std::string dir = "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--repetitions") == 0) {
      repetitions = std::max(1, std::atoi(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--halves") == 0) {
      halves = std::max(1, std::atoi(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--dir") == 0) {
      dir = argv[i + 1];
    }
  }
  orvex::sim::install(CARD_K850_1, 0);
  const StatusCode registered = Register_Card(CARD_K850_1, 0);
  if (registered < 0) return 1;
  const auto h = static_cast<CardHandle>(registered);
  std::vector<uint16_t> card(halves * kHalf);
  const uint16_t channels[kChannels] = {3, 2, 1, 0}, ranges[kChannels] = {2, 2, 2, 2};
  // A half at a time: a synchronous acquisition holds no more than the driver's buffer.
  for (size_t at = 0; at < card.size(); at += kHalf) {
    const StatusCode s =
        AI_ContReadMultiChannels(h, kChannels, channels, ranges, &card[at], kHalf, 40e6, MODE_SYNC);
    if (s != NO_ERROR) {
      std::fprintf(stderr, "hdf5_bench: the acquisition failed (%d)\n", s);
      return 1;
    }
  }
  orvex::tool::SampleFile meta;
  meta.card = "CARD_K850_1";
  meta.requestedRate = meta.cardRate = 40e6;
  meta.sampleBytes = 2;
  meta.started = orvex::tool::utcNow();
  for (uint16_t c : channels) meta.entries.push_back({c, 2, orvex::tool::probeConversion(h, 2)});
  std::vector<uint16_t> noisy = card;
  std::mt19937 random(1);
  for (uint16_t& code : noisy) code = static_cast<uint16_t>(code ^ (random() & 0x3F));
  Release_Card(h);

  const std::string h5 = dir + "/orvex_hdf5_bench_" + std::to_string(::getpid()) + ".h5";
  const std::string raw = dir + "/orvex_hdf5_bench_" + std::to_string(::getpid()) + ".raw";
  const double megabytes = static_cast<double>(card.size()) * 2 / 1e6;
  std::printf("%zu halves of %u samples (%.0f MB) into %s, %d repetitions\n", halves, kHalf,
              megabytes, dir.c_str(), repetitions);
  std::printf("%-14s %10s %10s %12s %12s\n", "codes", "min", "median", "hdf5 MB/s", "write MB/s");
  for (const auto& [name, codes] :
       {std::pair<const char*, const std::vector<uint16_t>&>{"simulated", card},
        {"noisy", noisy}}) {
    std::vector<double> ratios, h5Speeds, rawSpeeds;
    for (int r = 0; r < repetitions; ++r) {
      // Alternately first, so that neither always meets the page cache the other left.
      double tHdf5 = 0, tRaw = 0;
      if (r % 2 == 0) {
        tHdf5 = writeHdf5(h5, codes, meta);
        tRaw = writeRaw(raw, codes);
      } else {
        tRaw = writeRaw(raw, codes);
        tHdf5 = writeHdf5(h5, codes, meta);
      }
      ratios.push_back(tRaw / tHdf5);
      h5Speeds.push_back(megabytes / tHdf5);
      rawSpeeds.push_back(megabytes / tRaw);
    }
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    std::printf("%-14s %10.3f %10.3f %12.0f %12.0f\n", name,
                *std::min_element(ratios.begin(), ratios.end()), median(ratios), median(h5Speeds),
                median(rawSpeeds));
  }
  std::remove(h5.c_str());
  std::remove(raw.c_str());
  return 0;
}
