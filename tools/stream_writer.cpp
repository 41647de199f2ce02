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
  // A larger pipe lets the library hand over a whole piece of its text in one write; where the
  // system refuses, the default size works too.
  fcntl(pipeWrite_, F_SETPIPE_SZ, static_cast<int>(kPipePiece));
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
  const auto* first = static_cast<const char*>(data);
  return push(std::vector<char>(first, first + bytes));
}

bool StreamWriter::push(std::vector<char>&& piece) {
  std::unique_lock guard(lock_);
  // A piece larger than the whole bound still goes, alone.
  changed_.wait(
      guard, [&] { return error_ != 0 || queued_ == 0 || queued_ + piece.size() <= kQueueBytes; });
  if (error_ != 0) return false;
  queued_ += piece.size();
  peak_ = std::max(peak_, queued_);
  queue_.push_back(std::move(piece));
  guard.unlock();
  changed_.notify_all();
  return true;
}

void StreamWriter::writeLoop() {
  for (;;) {
    std::vector<char> piece;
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
    if (!failedBefore && std::fwrite(piece.data(), 1, piece.size(), file_) != piece.size()) {
      fail(errno != 0 ? errno : EIO);
    }
    {
      std::lock_guard guard(lock_);
      queued_ -= piece.size();
    }
    changed_.notify_all();
  }
}

void StreamWriter::pipeLoop() {
#ifndef _WIN32
  std::vector<char> scratch(kPipePiece);
  for (;;) {
    // The library closes its end at AI_AsyncClear; should it keep it open after all, the reader
    // still ends once finish() has begun and the pipe stays empty for a moment.
    pollfd ready{pipeRead_, POLLIN, 0};
    const int seen = ::poll(&ready, 1, 200);
    if (seen < 0 && errno == EINTR) continue;
    if (seen == 0) {
      if (finishing_) break;
      continue;
    }
    const ssize_t n = read(pipeRead_, scratch.data(), scratch.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the library closed its end
    // After a failure the text is still drained, so that the library's writes never block.
    push(std::vector<char>(scratch.data(), scratch.data() + n));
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
  {
    std::lock_guard guard(lock_);
    closing_ = true;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (std::fclose(file_) != 0) fail(errno != 0 ? errno : EIO);
  file_ = nullptr;
  std::lock_guard guard(lock_);
  if (error_ == 0) return true;
  error = std::strerror(error_);
  return false;
}

}  // namespace orvex::tool
