#include "stream_writer.h"

#include <fcntl.h>
#ifndef _WIN32
#include <poll.h>
#endif
#ifndef _WIN32
#include <sys/mman.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace orvex::tool {

namespace {

// Through the page cache, in pieces of the size the library's text writer hands over: larger
// single writes cost the page cache much more system time per byte here.
constexpr size_t kCachedWrite = size_t{64} << 10;
constexpr size_t kLargePage = size_t{2} << 20;
// One read from the pipe: larger reads hold the pipe's lock long enough that the library's writes
// spin on it.
constexpr size_t kPipeRead = size_t{256} << 10;

#ifdef _WIN32
constexpr int kOpenFlags = O_WRONLY | O_CREAT | O_BINARY;
#else
constexpr int kOpenFlags = O_WRONLY | O_CREAT | O_CLOEXEC;
#endif

}  // namespace

StreamWriter::~StreamWriter() {
  std::string ignored;
  finish(ignored);
}

void StreamWriter::setQueueBytes(size_t bytes) {
  queueBytes_ = std::max(bytes, 2 * kAlign);
  pieceBytes_ = std::clamp(queueBytes_ / 4 / kAlign * kAlign, kAlign, kPieceBytes);
}

void StreamWriter::hold(std::function<void()> whileFull) {
  std::lock_guard guard(lock_);
  held_ = true;
  whileFull_ = std::move(whileFull);
  holder_ = std::this_thread::get_id();
}

void StreamWriter::release() {
  {
    std::lock_guard guard(lock_);
    held_ = false;
  }
  changed_.notify_all();
}

bool StreamWriter::held() const {
  std::lock_guard guard(lock_);
  return held_;
}

bool StreamWriter::open(const std::string& path, bool emptyNow, std::string& error) {
  fd_ = ::open(path.c_str(), kOpenFlags | (emptyNow ? O_TRUNC : O_APPEND), 0666);
  if (fd_ < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat status {};
  // Only a regular file can take direct I/O (and has a length): a device such as /dev/null or a
  // pipe is written as it is.
  regular_ = fstat(fd_, &status) == 0 && S_ISREG(status.st_mode);
  setDirect(regular_);
  start();
  return true;
}

void StreamWriter::openSink(Sink sink) {
  sink_ = std::move(sink);
  start();
}

void StreamWriter::start() {
  // A few pieces are ready before the stream starts; more are made as a slow disk needs them.
  for (; pieces_ < std::min<size_t>(4, mostPieces()); ++pieces_) pool_.push_back(newPiece());
  finished_ = false;
  writer_ = std::thread([this] { writeLoop(); });
}

void StreamWriter::setDirect(bool on) {
#if defined(O_DIRECT) && !defined(_WIN32)
  const int flags = fcntl(fd_, F_GETFL);
  // A file system without direct I/O refuses the flag here, or the first write (then EINVAL).
  direct_ = flags >= 0 && fcntl(fd_, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0 && on;
#else
  (void)on;
  direct_ = false;
#endif
}

std::string StreamWriter::libraryPath() {
#ifdef _WIN32
  return {};
#else
  if (fd_ < 0 || pipeRead_ >= 0) return {};
  int ends[2];
  if (pipe(ends) != 0) return {};
  pipeRead_ = ends[0];
  pipeWrite_ = ends[1];
  fcntl(pipeRead_, F_SETFD, FD_CLOEXEC);
  fcntl(pipeWrite_, F_SETFD, FD_CLOEXEC);
#ifdef F_SETPIPE_SZ
  // 1 MiB (what an unprivileged process may ask for by default; else the pipe keeps its size,
  // which works too): the reader takes the text as it comes, so a larger pipe only lets it fall
  // behind, and then frees many of the pipe's pages at once; here that made the library's next
  // writes fault fresh pages in, for up to 80 ms of a 52 ms half. Small, the pipe reuses its
  // pages while they are in the cache.
  fcntl(pipeWrite_, F_SETPIPE_SZ, 1 << 20);
#endif
  reader_ = std::thread([this] { pipeLoop(); });
  return "/dev/fd/" + std::to_string(pipeWrite_);
#endif
}

void StreamWriter::libraryStarted(bool started) {
  // The library opened the pipe by name, so it holds an end of its own: the reader sees the end
  // of the text once the library closes that (at AI_AsyncClear).
  if (pipeWrite_ >= 0) {
    ::close(pipeWrite_);
    pipeWrite_ = -1;
  }
#ifndef _WIN32
  if (started && regular_ && ftruncate(fd_, 0) != 0) fail(errno);
#else
  (void)started;
#endif
}

StreamWriter::Piece StreamWriter::newPiece() const {
  const size_t alignment = pieceBytes_ % kLargePage == 0 ? kLargePage : kAlign;
  Piece piece{{new (std::align_val_t{alignment}) char[pieceBytes_], Free{alignment}}, 0};
#ifdef MADV_HUGEPAGE
  if (alignment == kLargePage) madvise(piece.data.get(), pieceBytes_, MADV_HUGEPAGE);
#endif
  // Touched now, so that the first transfers do not wait for the pages.
  std::memset(piece.data.get(), 0, pieceBytes_);
  return piece;
}

bool StreamWriter::fillable() {
  if (filling_.data != nullptr && filling_.used < pieceBytes_) return true;
  if (filling_.data != nullptr) return handOver(false);
  std::unique_lock guard(lock_);
  for (;;) {
    if (!pool_.empty()) {
      filling_ = std::move(pool_.back());
      pool_.pop_back();
      break;
    }
    if (pieces_ < mostPieces()) {
      ++pieces_;
      guard.unlock();
      filling_ = newPiece();
      guard.lock();
      break;
    }
    if (held_ && whileFull_ && std::this_thread::get_id() == holder_) {
      guard.unlock();
      whileFull_();
      guard.lock();
      continue;
    }
    changed_.wait(guard);
  }
  filling_.used = 0;
  peak_ = std::max(peak_, (pieces_ - pool_.size()) * pieceBytes_);
  return true;
}

bool StreamWriter::handOver(bool last) {
  std::array<char, kAlign> carry{};
  const size_t rest = last ? 0 : filling_.used % kAlign;
  filling_.used -= rest;
  std::memcpy(carry.data(), filling_.data.get() + filling_.used, rest);
  {
    std::lock_guard guard(lock_);
    if (error_ != 0 || filling_.used == 0) {
      // After a failure nothing more is queued: the piece is filled again, and what comes (the
      // library's text) is still drained, so that the library's writes never block.
      filling_.used = 0;
    } else {
      queue_.push_back(std::move(filling_));
      filling_ = Piece{};
    }
  }
  changed_.notify_all();
  if (last) return true;
  if (filling_.data == nullptr) fillable();
  std::memcpy(filling_.data.get() + filling_.used, carry.data(), rest);
  filling_.used += rest;
  return true;
}

bool StreamWriter::write(const void* data, size_t bytes) {
  const auto* from = static_cast<const char*>(data);
  while (bytes != 0) {
    fillable();
    const size_t n = std::min(bytes, pieceBytes_ - filling_.used);
    std::memcpy(filling_.data.get() + filling_.used, from, n);
    filling_.used += n;
    from += n;
    bytes -= n;
  }
  return !failed();
}

int StreamWriter::writeAll(const char* data, size_t bytes, size_t chunk, size_t& done) {
  while (done < bytes) {
    const ssize_t n = ::write(fd_, data + done, std::min(chunk, bytes - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno != 0 ? errno : EIO;
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int StreamWriter::writeOut(const Piece& piece) {
  if (sink_) return sink_(piece.data.get(), piece.used) ? 0 : EIO;
  size_t done = 0;
  if (direct_) {
    const size_t whole = piece.used / kAlign * kAlign;
    const int error = writeAll(piece.data.get(), whole, whole, done);
    // EINVAL: the file system took the flag but not the writes; the rest goes through the page
    // cache, as does the tail, which is shorter than a page.
    if (error != 0 && error != EINVAL) return error;
    if (done != piece.used) setDirect(false);
  }
  return writeAll(piece.data.get(), piece.used, kCachedWrite, done);
}

void StreamWriter::writeLoop() {
  for (;;) {
    Piece piece;
    bool failedBefore = false;
    {
      std::unique_lock guard(lock_);
      changed_.wait(guard,
                    [&] { return (!held_ && !queue_.empty()) || (closing_ && queue_.empty()); });
      if (queue_.empty()) return;  // closing, and everything written
      piece = std::move(queue_.front());
      queue_.pop_front();
      failedBefore = error_ != 0;
    }
    // After a failure the pieces are dropped: the producers must not wait for a file that takes
    // nothing more.
    if (!failedBefore) {
      if (const int error = writeOut(piece); error != 0) fail(error);
    }
    {
      std::lock_guard guard(lock_);
      piece.used = 0;
      pool_.push_back(std::move(piece));
    }
    changed_.notify_all();
  }
}

void StreamWriter::pipeLoop() {
#ifndef _WIN32
  fcntl(pipeRead_, F_SETFL, fcntl(pipeRead_, F_GETFL) | O_NONBLOCK);
  // Polls of kLook without text: after kQuiet the whole pages so far go, so that a slow stream's
  // file grows as it goes; once finish() has begun, the reader ends after as many even should the
  // library keep its end open (it closes it at AI_AsyncClear).
  constexpr int kLook = 10;  // ms
  constexpr int kQuiet = 20;
  int quiet = 0;
  for (bool open = true; open;) {
    pollfd ready{pipeRead_, POLLIN, 0};
    const int seen = ::poll(&ready, 1, kLook);
    if (seen < 0 && errno == EINTR) continue;
    if (seen == 0) {
      if (finishing_ && quiet >= kQuiet) break;
      if (++quiet == kQuiet && filling_.used >= kAlign) handOver(false);
      continue;
    }
    quiet = 0;
    // Non-blocking reads fill the pieces with whatever the pipe holds, so that they are whole
    // however the library's writes cut its text.
    for (;;) {
      fillable();
      const size_t room = std::min(kPipeRead, pieceBytes_ - filling_.used);
      const ssize_t n = read(pipeRead_, filling_.data.get() + filling_.used, room);
      if (n > 0) {
        filling_.used += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) open = false;  // the library closed its end
      break;                     // n < 0: empty for now (or an error, taken as the end)
    }
  }
#endif
}

void StreamWriter::fail(int error) {
  {
    std::lock_guard guard(lock_);
    if (error_ == 0) error_ = error;
  }
  changed_.notify_all();
}

bool StreamWriter::failed() const {
  std::lock_guard guard(lock_);
  return error_ != 0;
}

std::string StreamWriter::failure() const {
  std::lock_guard guard(lock_);
  return error_ != 0 ? std::strerror(error_) : "";
}

size_t StreamWriter::peakQueued() const {
  std::lock_guard guard(lock_);
  return peak_;
}

bool StreamWriter::finish(std::string& error) {
  if (finished_) return true;
  finished_ = true;
  finishing_ = true;
  if (pipeWrite_ >= 0) {
    ::close(pipeWrite_);
    pipeWrite_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  if (pipeRead_ >= 0) {
    ::close(pipeRead_);
    pipeRead_ = -1;
  }
  if (filling_.used != 0) handOver(true);
  {
    std::lock_guard guard(lock_);
    closing_ = true;
    held_ = false;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (fd_ >= 0 && ::close(fd_) != 0) fail(errno != 0 ? errno : EIO);
  fd_ = -1;
  std::lock_guard guard(lock_);
  if (error_ == 0) return true;
  error = std::strerror(error_);
  return false;
}

}  // namespace orvex::tool
