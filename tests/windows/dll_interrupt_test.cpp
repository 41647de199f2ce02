// Interrupt notification through ORVEX-IO.dll: the library's own thread waits on the
// driver-created event, posts a real window message and calls the application's callback, and
// stops when the source is switched off.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>

#include "orvex-io.h"
#include "sim/sim.h"

namespace orvex {
namespace {

std::atomic<int> callbacks{0};
HANDLE callbackDone = nullptr;

void ORVEX_CALLBACK onInterrupt() {
  ++callbacks;
  SetEvent(callbackDone);
}

TEST(DllInterrupts, NotificationThreadPostsAMessageCallsBackAndStops) {
  auto card = sim::install(CARD_H510, 0);
  ASSERT_EQ(Register_Card(CARD_H510, 0), 0);
  callbackDone = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  callbacks = 0;
  HWND window =
      CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  auto int1 = card->event(nameOf(card->description().int1EventName));
  ASSERT_TRUE(int1);

  ASSERT_EQ(DIO_INT1_EventMessage(0, 3, window, WM_USER + 7, onInterrupt), NO_ERROR);
  for (int signal = 1; signal <= 2; ++signal) {
    int1->signal();
    ASSERT_EQ(WaitForSingleObject(callbackDone, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(callbacks, signal);
    // The post comes before the callback: the message is queued by now.
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) << "signal " << signal;
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 7));
    EXPECT_EQ(msg.wParam, 0u);
    EXPECT_EQ(msg.lParam, 0);
    EXPECT_FALSE(PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) << "one message per signal";
  }

  // Switched off, the thread has ended when the call returns: a signal stays unconsumed.
  ASSERT_EQ(DIO_INT1_EventMessage(0, -1, window, WM_USER + 7, onInterrupt), NO_ERROR);
  int1->signal();
  EXPECT_TRUE(int1->isSignalled()) << "nothing waits on the event any more";
  EXPECT_EQ(callbacks, 2);
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, window, 0, 0, PM_REMOVE));

  // Release stops a running thread too.
  int1->reset();
  ASSERT_EQ(DIO_INT1_EventMessage(0, 0, window, WM_USER + 7, onInterrupt), NO_ERROR);
  EXPECT_EQ(Release_Card(0), NO_ERROR);
  int1->signal();
  EXPECT_TRUE(int1->isSignalled());
  EXPECT_EQ(callbacks, 2);

  DestroyWindow(window);
  CloseHandle(callbackDone);
  sim::removeAll();
}

}  // namespace
}  // namespace orvex
