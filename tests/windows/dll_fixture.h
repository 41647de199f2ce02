// The fixture of the DLL tests of the function families: simulated cards registered through
// ORVEX-IO.dll, the virtual clock at 0 for each test, and scratch files.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "orvex-io-sys.h"
#include "orvex-io.h"
#include "sim/sim.h"

namespace orvex::dlltest {

class SharedPages;

class DllFamilyTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::clock().reset(); }

  void TearDown() override {
    for (CardHandle h = 0; h < 32; ++h) Release_Card(h);
    sim::removeAll();
    sim::setRequestObserver(nullptr);
    for (const std::string& path : files_) std::remove(path.c_str());
  }

  // Installs a simulated card (default description), registers it through the DLL and clears
  // its request log.
  CardHandle registerCard(CardType type) {
    card_ = sim::install(type, 0);
    const StatusCode handle = Register_Card(type, 0);
    EXPECT_GE(handle, 0) << "registration of card type " << type;
    card_->clearLog();
    return static_cast<CardHandle>(handle);
  }
  sim::SimCard& card() { return *card_; }

  // A fresh file name in the temporary directory, removed after the test.
  std::string scratch(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string path = ::testing::TempDir() + "orvex_dll_" + info->name() + "_" + name;
    std::remove(path.c_str());
    files_.push_back(path);
    return path;
  }

  // Installs a simulated card whose description reports the family at `capsOffset` (an offset of
  // info_layout) with a 64 KiB buffer at the read-only view of `pages`, registers it and clears
  // its log.
  CardHandle registerWithReadOnlyView(CardType type, size_t capsOffset, const SharedPages& pages);

  static std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::shared_ptr<sim::SimCard> card_;
  std::vector<std::string> files_;
};

// The same pages seen through two views: the driver writes through the writable one and reports
// the read-only one to the library, as a driver that maps its buffer read-only into the
// process would.
class SharedPages {
 public:
  explicit SharedPages(DWORD bytes)
      : mapping_(
            CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, nullptr)),
        writable_(static_cast<uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, bytes))),
        readOnly_(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, bytes)) {}
  ~SharedPages() {
    UnmapViewOfFile(readOnly_);
    UnmapViewOfFile(writable_);
    CloseHandle(mapping_);
  }
  SharedPages(const SharedPages&) = delete;
  SharedPages& operator=(const SharedPages&) = delete;

  bool ok() const { return writable_ != nullptr && readOnly_ != nullptr; }
  uint8_t* writable() const { return writable_; }
  uint32_t readOnlyAddress() const {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(readOnly_));
  }

 private:
  HANDLE mapping_;
  uint8_t* writable_;
  void* readOnly_;
};

inline CardHandle DllFamilyTest::registerWithReadOnlyView(CardType type, size_t capsOffset,
                                                          const SharedPages& pages) {
  card_ = sim::install(type, 0);
  const uint32_t view = pages.readOnlyAddress();
  card_->overrideReply(code::describe, [capsOffset, view](std::span<uint8_t> block) {
    uint8_t* reply = block.data();
    namespace c = info_layout::caps;
    wire::put(reply + capsOffset, c::bufferSize, 64 * 1024);
    wire::put(reply + capsOffset, c::view0, view);
    wire::put(reply + capsOffset, c::view1, view + 32 * 1024);
  });
  const StatusCode handle = Register_Card(type, 0);
  EXPECT_GE(handle, 0) << "registration of card type " << type;
  card_->clearLog();
  return static_cast<CardHandle>(handle);
}

}  // namespace orvex::dlltest
