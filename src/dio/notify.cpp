// Interrupt notification threads: one per interrupt source that is on.
//
// Each thread owns a Notifier: a copy of the source's NotifyRecord, the source's event, and two
// manual-reset events of its own: `stop` (an outside stop) and `go` (the starting call has
// published the thread). The thread waits on stop + go once, then on stop + the source's event
// until stopped; `stop` is passed first so that it wins when both are signalled. On each signal
// of the source it posts the message, then calls the callback. It reads nothing of the card
// table: the record is copied, and the source's event is closed only after the thread has been
// stopped.
//
// Why `go`: the callback may switch its own source off or on again, which reads and writes the
// slot's intThread. Until the starting call has stored the handle there, the thread must not
// call back; the thread may otherwise run (and the event may already be signalled) before
// startThread has even returned.
//
// Stopping from another thread: set `stop`, join the thread, then free the Notifier. The join
// is what makes "after the stop returns nothing is delivered" hold: a delivery that had begun
// completes, message and callback together, before the stop returns.
//
// Stopping from inside the callback (isCurrentThread): the thread cannot wait for itself. The
// stop marks the Notifier stopping and abandoned, closes the thread handle without waiting and
// empties the slot's entries, so the source counts as stopped and may be switched on again at
// once. When the callback returns, the thread sees the flag, delivers nothing more, frees its
// Notifier (its own two events included) and ends. It never touches the slot or the source's
// event again, so even a Release_Card from inside the callback is safe.
//
// Failed platform calls. No stop may wait for a thread that nothing wakes. Setting `stop` is
// tried twice; when both fail the thread is abandoned as from inside the callback: the stop
// returns at once, and the thread, should it ever wake, delivers nothing and frees itself (who
// finishes second of the stop and the thread frees the Notifier). When `go` cannot be set, the
// thread would wait at its gate for ever: it is stopped again at once and the enabling call
// says that nothing will be delivered.
//
// Unload. No notification thread may run the library's code once the library is unmapped, and
// nothing may block in the unload notification (on Windows the loader lock is held in DllMain).
// The Win32 backend's startThread pins the module for the life of each thread and the thread
// ends through FreeLibraryAndExitThread, so the module cannot be unmapped while a notification
// thread exists: an application's FreeLibrary with sources on leaves the library mapped until
// the threads are stopped (the application switches them off or releases its cards). The
// process-detach notification therefore comes either when no notification thread exists (there
// is nothing to stop) or at process exit, when the system has already ended every other thread:
// their handles are signalled and each join below returns at once. An unload notification
// running on a notification thread itself (the callback ended the process) takes the
// inside-the-callback path and waits for nothing. In the development build the unload is the
// shared library's destructor; a join there waits only for a thread that has been woken and is
// ending, unless its callback blocks.
//
// Not allowed (the library takes no locks): stops of one card from two threads at once, such as
// the callbacks of INT1 and INT2 each switching the other source off; each would wait for the
// other. A callback must also not wait for a thread that is stopping its source.
#include "dio/notify.h"

#include <atomic>
#include <new>

#include "core/registry.h"

namespace orvex {

namespace {

// Who frees an abandoned Notifier: the second of the stop and the ending thread.
enum class Ending { running, abandoned, ended };

struct Notifier {
  NotifyRecord record;
  platform::Handle interrupt = nullptr;  // the slot's intEvent entry; not owned
  platform::Handle stop = nullptr;       // owned
  platform::Handle go = nullptr;         // owned
  std::atomic<bool> stopping{false};     // nothing more is delivered
  std::atomic<Ending> ending{Ending::running};
};

// The Notifier of each source of each slot, beside the card table; set exactly while the
// slot's intThread entry is set.
std::array<std::array<Notifier*, 2>, kSlotCount>& notifiers() {
  static std::array<std::array<Notifier*, 2>, kSlotCount> table{};
  return table;
}

Notifier*& notifierOf(CardSlot& slot, uint16_t source) {
  const auto index = static_cast<size_t>(&slot - cardTable().data());
  return notifiers()[index][source];
}

void destroy(Notifier* n) {
  platform::closeEvent(n->stop);
  platform::closeEvent(n->go);
  delete n;
}

void deliver(const NotifyRecord& record) {
  if (record.window != nullptr && record.message != 0) {
    platform::postMessage(record.window, record.message);
  }
  if (record.callback != nullptr) record.callback();
}

// The thread. A failed wait ends it without delivering (no spinning); it then waits to be
// joined by the next stop.
void notifyLoop(void* argument) {
  auto* n = static_cast<Notifier*>(argument);
  if (platform::waitEither(n->stop, n->go) == platform::WaitResult::second) {
    while (platform::waitEither(n->stop, n->interrupt) == platform::WaitResult::second &&
           !n->stopping) {
      deliver(n->record);
      if (n->ending == Ending::abandoned) break;  // stopped from inside the callback
    }
  }
  // Nobody joins an abandoned thread: it frees its own Notifier, or leaves it to the stop that
  // abandons it after this.
  if (n->ending.exchange(Ending::ended) == Ending::abandoned) destroy(n);
}

// The stop gives the Notifier up without waiting for its thread.
void abandon(Notifier* n) {
  if (n->ending.exchange(Ending::abandoned) == Ending::ended) destroy(n);
}

}  // namespace

StatusCode startNotification(CardSlot& slot, uint16_t source) {
  if (slot.intEvent[source] == nullptr) return NO_ERROR;  // nothing to wait on
  // From the first thread on, a release stops the card's threads before its events close.
  setReleaseHook(stopNotifications);
  auto* n = new (std::nothrow) Notifier;
  if (n == nullptr) return NO_ERROR;
  n->record = slot.intNotify[source];
  n->interrupt = slot.intEvent[source];
  n->stop = platform::createStopEvent();
  n->go = platform::createStopEvent();
  if (n->stop == nullptr || n->go == nullptr) {
    destroy(n);
    return NO_ERROR;
  }
  platform::Handle thread = platform::startThread(notifyLoop, n);
  if (thread == nullptr) {
    destroy(n);
    return NO_ERROR;
  }
  slot.intThread[source] = thread;
  notifierOf(slot, source) = n;
  if (!platform::setEvent(n->go)) {
    stopNotification(slot, source);  // it would wait at its gate for ever
    return ERR_DELIVERY_FAILED;
  }
  return NO_ERROR;
}

void stopNotification(CardSlot& slot, uint16_t source) {
  platform::Handle thread = slot.intThread[source];
  Notifier* n = notifierOf(slot, source);
  slot.intThread[source] = nullptr;
  notifierOf(slot, source) = nullptr;
  if (thread == nullptr) return;
  n->stopping = true;
  if (platform::isCurrentThread(thread) ||
      !(platform::setEvent(n->stop) || platform::setEvent(n->stop))) {
    platform::closeThread(thread);
    abandon(n);
    return;
  }
  platform::joinThread(thread);
  destroy(n);
}

void stopNotifications(CardSlot& slot) {  // the release hook
  stopNotification(slot, 0);
  stopNotification(slot, 1);
}

}  // namespace orvex
