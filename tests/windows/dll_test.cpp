// ORVEX-IO.dll as an application uses it: linked through its import library, calling the
// __stdcall exports, over the stand-in kernel driver. Every request here goes through the real
// CreateFileA, DeviceIoControl, OpenEventA and CloseHandle of the DLL.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>

#include "orvex-io.h"
#include "sim/sim.h"

namespace orvex {
namespace {

class DllTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (CardHandle h = 0; h < 32; ++h) Release_Card(h);
    sim::removeAll();
  }
};

TEST_F(DllTest, RegistersThroughTheDeviceAndReleases) {
  auto card = sim::install(CARD_K710_1, 0);
  ASSERT_EQ(Register_Card(CARD_K710_1, 0), 0);

  // One describe request of 296 zero bytes reached the driver.
  const auto describes = card->requests(code::describe);
  ASSERT_EQ(describes.size(), 1u);
  EXPECT_EQ(describes[0].in, std::vector<uint8_t>(296, 0));

  // The library's event is the driver-created named event: a signal from the driver's side
  // releases a wait on the handle the library hands out.
  OrvexHandle event = nullptr;
  ASSERT_EQ(AI_GetEvent(0, &event), NO_ERROR);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  card->event(nameOf(card->description().aiCaps.eventName))->signal();
  EXPECT_EQ(WaitForSingleObject(event, 5000), static_cast<DWORD>(WAIT_OBJECT_0));

  // The view the driver reports is its buffer, in this process.
  uint32_t view = 0;
  ASSERT_EQ(AI_GetView(0, &view), NO_ERROR);
  EXPECT_EQ(view, static_cast<uint32_t>(
                      reinterpret_cast<uintptr_t>(card->buffer(sim::Family::ai).data())));

  EXPECT_EQ(Release_Card(0), NO_ERROR);
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(event, &flags)) << "release leaves the event open";
  EXPECT_EQ(Register_Card(CARD_K710_1, 0), 0) << "release frees the slot";
}

TEST_F(DllTest, AbsentDeviceIsDriverOpenFailure) {
  sim::install(CARD_K710_1, 0);
  EXPECT_EQ(Register_Card(CARD_K710_1, 7), ERR_DRIVER_OPEN);
  EXPECT_EQ(Register_Card(CARD_K720, 0), ERR_DRIVER_OPEN);
  sim::remove(CARD_K710_1, 0);
  EXPECT_EQ(Register_Card(CARD_K710_1, 0), ERR_DRIVER_OPEN) << "a removed device is absent";
}

// The driver fails a request the warning way: the status word comes back in the block through
// the failed DeviceIoControl, and registration passes a negative one on.
TEST_F(DllTest, RefusedRegistrationReturnsTheDriversStatusWord) {
  struct Case {
    int16_t status;
    StatusCode expected;
  };
  for (const Case c : {Case{-100, -100}, Case{-32768, -32768}, Case{-1, -1},
                       Case{0, ERR_DRIVER_OPEN}, Case{7, ERR_DRIVER_OPEN}}) {
    auto card = sim::install(CARD_K720, 0);
    card->failNext(code::describe, c.status);
    EXPECT_EQ(Register_Card(CARD_K720, 0), c.expected) << "status " << c.status;
    EXPECT_EQ(Register_Card(CARD_K720, 0), 0) << "a refused registration takes no slot";
    EXPECT_EQ(Release_Card(0), NO_ERROR);
  }
}

TEST_F(DllTest, AnnouncedEventThatDoesNotExistIsEventOpenFailure) {
  auto card = sim::install(CARD_K710_1, 0);
  card->overrideReply(code::describe, [](std::span<uint8_t> block) {
    uint8_t* reply = block.data();
    std::memcpy(reply + info_layout::doCaps + info_layout::caps::eventName.offset, "OrvexNoSuchEv",
                14);
  });
  EXPECT_EQ(Register_Card(CARD_K710_1, 0), ERR_EVENT_OPEN);
  card->overrideReply(code::describe, nullptr);
  EXPECT_EQ(Register_Card(CARD_K710_1, 0), 0) << "the failed registration took no slot";
}

TEST_F(DllTest, EveryCardTypeRegistersOnItsOwnDevice) {
  sim::installDefaults();
  for (CardType type = CARD_G410_1; type <= kMaxCardType; ++type) {
    const StatusCode handle = Register_Card(type, 0);
    ASSERT_GE(handle, 0) << "card type " << type;
    EXPECT_EQ(Release_Card(static_cast<CardHandle>(handle)), NO_ERROR);
  }
}

// As a binding (ctypes, P/Invoke) or LabVIEW loads it: by file name, each call looked up by its
// plain name and called through the pointer. The DLL that loads is the one of the process's own
// pointer size, its image of the process's machine type.
TEST_F(DllTest, LoadsByNameAndFindsThePlainNames) {
  HMODULE dll = LoadLibraryA("ORVEX-IO.dll");
  ASSERT_NE(dll, nullptr) << "error " << GetLastError();
  const auto* image = reinterpret_cast<const uint8_t*>(dll);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  EXPECT_EQ(nt->FileHeader.Machine,
            sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386);
  for (const char* name : {"Register_Card", "Release_Card", "AI_ContVScale", "DO_PGStart",
                           "DIO_INT1_EventMessage", "CTR_Read"}) {
    EXPECT_NE(GetProcAddress(dll, name), nullptr) << name;
  }
  EXPECT_EQ(GetProcAddress(dll, "_Register_Card@8"), nullptr) << "no decorated name";
  using RegisterCard = StatusCode(ORVEX_CALL*)(CardType, uint16_t);
  const auto registerCard =
      reinterpret_cast<RegisterCard>(reinterpret_cast<void*>(GetProcAddress(dll, "Register_Card")));
  ASSERT_NE(registerCard, nullptr);
  auto card = sim::install(CARD_K710_1, 0);
  EXPECT_EQ(registerCard(CARD_K710_1, 0), 0);
  EXPECT_EQ(registerCard(CARD_K710_1, 7), ERR_DRIVER_OPEN) << "no such board";
  FreeLibrary(dll);
}

}  // namespace
}  // namespace orvex
