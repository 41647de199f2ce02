#include "stream_writer.h"

#include <fcntl.h>
#ifndef _WIN32
#include <poll.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace orvex::tool {

namespace {

// One read from the pipe: as much as the library hands over in one write, and more.
constexpr size_t kPipePiece = size_t{1} << 20;
constexpr size_t kWriteBytes = size_t{64} << 10;

}  // namespace

StreamWriter::~StreamWriter() {
  std::string ignored;
  finish(ignored);
}

bool StreamWriter::open(const std::string& path, bool emptyNow, std::string& error) {
  // Unbuffered: every piece is large already (a half, or what one read took from the pipe).
  file_ = std::fopen(path.c_str(), emptyNow ? "wb" : "ab");
  if (file_ == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  std::setvbuf(file_, nullptr, _IONBF, 0);
  path_ = path;
  finished_ = false;
  writer_ = std::thread([this] { writeLoop(); });
  return true;
}

void StreamWriter::openSink(Sink sink) {
  sink_ = std::move(sink);
  finished_ = false;
  writer_ = std::thread([this] { writeLoop(); });
}

std::string StreamWriter::libraryPath() {
#ifdef _WIN32
  return {};
#else
  if (file_ == nullptr || pipeRead_ >= 0) return {};
  int ends[2];
  if (pipe(ends) != 0) return {};
  pipeRead_ = ends[0];
  pipeWrite_ = ends[1];
  fcntl(pipeRead_, F_SETFD, FD_CLOEXEC);
  fcntl(pipeWrite_, F_SETFD, FD_CLOEXEC);
#ifdef F_SETPIPE_SZ
  // The larger the pipe, the less a transfer waits for the reader to be scheduled: 16 MiB holds
  // the text of a whole half of the fastest card. The system may allow less (an unprivileged
  // process gets up to /proc/sys/fs/pipe-max-size, 1 MiB by default), or only its default size,
  // which works too.
  for (const int bytes : {16 << 20, 4 << 20, 1 << 20}) {
    if (fcntl(pipeWrite_, F_SETPIPE_SZ, bytes) >= 0) break;
  }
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
  if (started && file_ != nullptr) {
    struct stat status {};
    const int fd = fileno(file_);
    // Only a regular file has a length: a device such as /dev/null is written as it is.
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ftruncate(fd, 0) != 0) fail(errno);
  }
#else
  (void)started;
#endif
}

bool StreamWriter::write(const void* data, size_t bytes) {
  Piece piece = spare(bytes);
  std::memcpy(piece.bytes.data(), data, bytes);
  piece.used = bytes;
  return push(std::move(piece));
}

StreamWriter::Piece StreamWriter::spare(size_t bytes) {
  {
    std::lock_guard guard(lock_);
    if (!spares_.empty() && spares_.back().bytes.size() == bytes) {
      Piece piece = std::move(spares_.back());
      spares_.pop_back();
      piece.used = 0;
      return piece;
    }
  }
  return Piece{std::vector<char>(bytes), 0};
}

bool StreamWriter::push(Piece&& piece) {
  std::unique_lock guard(lock_);
  // A piece larger than the whole bound still goes, alone.
  const size_t bytes = piece.bytes.size();
  changed_.wait(guard,
                [&] { return error_ != 0 || queued_ == 0 || queued_ + bytes <= kQueueBytes; });
  if (error_ != 0) return false;
  queued_ += bytes;
  peak_ = std::max(peak_, queued_);
  queue_.push_back(std::move(piece));
  guard.unlock();
  changed_.notify_all();
  return true;
}

bool StreamWriter::writeOut(const Piece& piece) {
  if (sink_) return sink_(piece.bytes.data(), piece.used);
  // In pieces of the size the library's text writer hands over: larger single writes cost the
  // page cache much more system time per byte here.
  for (size_t done = 0; done < piece.used;) {
    const size_t n = std::min(kWriteBytes, piece.used - done);
    if (std::fwrite(piece.bytes.data() + done, 1, n, file_) != n) return false;
    done += n;
  }
  return true;
}

void StreamWriter::writeLoop() {
  constexpr size_t kSpares = 4;
  for (;;) {
    Piece piece;
    bool failedBefore = false;
    {
      std::unique_lock guard(lock_);
      changed_.wait(guard, [&] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;  // closing, and everything written
      piece = std::move(queue_.front());
      queue_.pop_front();
      failedBefore = error_ != 0;
    }
    // After a failure the pieces are dropped: the producers must not wait for a file that takes
    // nothing more.
    if (!failedBefore && !writeOut(piece)) fail(errno != 0 ? errno : EIO);
    {
      std::lock_guard guard(lock_);
      queued_ -= piece.bytes.size();
      if (spares_.size() < kSpares) spares_.push_back(std::move(piece));
    }
    changed_.notify_all();
  }
}

void StreamWriter::pipeLoop() {
#ifndef _WIN32
  // Non-blocking reads fill a piece with whatever the pipe holds, so that pieces are large however
  // the library's writes cut its text; poll waits for more.
  fcntl(pipeRead_, F_SETFL, fcntl(pipeRead_, F_GETFL) | O_NONBLOCK);
  Piece piece = spare(kPipePiece);
  bool open = true;
  while (open) {
    pollfd ready{pipeRead_, POLLIN, 0};
    const int seen = ::poll(&ready, 1, 200);
    if (seen < 0 && errno == EINTR) continue;
    // The library closes its end at AI_AsyncClear; should it keep it open after all, the reader
    // still ends once finish() has begun and the pipe stays empty for a moment.
    if (seen == 0 && finishing_) break;
    while (piece.used < piece.bytes.size()) {
      const ssize_t n =
          read(pipeRead_, piece.bytes.data() + piece.used, piece.bytes.size() - piece.used);
      if (n > 0) {
        piece.used += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) open = false;  // the library closed its end
      break;                     // n < 0: empty for now (or an error, taken as the end)
    }
    // A full piece goes, and so does a half-full one, or any once the pipe has been quiet a while.
    if (piece.used != 0 && (piece.used >= piece.bytes.size() / 2 || seen == 0 || !open)) {
      // After a failure the text is still drained, so that the library's writes never block.
      push(std::move(piece));
      piece = spare(kPipePiece);
    }
  }
  if (piece.used != 0) push(std::move(piece));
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
  {
    std::lock_guard guard(lock_);
    closing_ = true;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (file_ != nullptr && std::fclose(file_) != 0) fail(errno != 0 ? errno : EIO);
  file_ = nullptr;
  std::lock_guard guard(lock_);
  if (error_ == 0) return true;
  error = std::strerror(error_);
  return false;
}

}  // namespace orvex::tool
