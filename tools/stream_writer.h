// The file of a stream, written on a thread of its own: a write that stalls (the page cache
// flushing, a busy disk) holds up that thread, never the transfer of the next half. What the
// transfers produce waits in a queue bounded in bytes; only when it is full does the producer
// wait, and the stream then counts the halves the card overwrote meanwhile, as it would without
// the queue.
//
// Two producers: `ai stream --format raw` (and hdf5, into a sink) hands each half over (write), and
// the library's text file comes through a pipe: the library opens libraryPath() instead of the file
// and writes its text there at each transfer, a reader thread drains the pipe into the queue, and
// the file gets the library's bytes unchanged. Where there are no pipes to name (Windows)
// libraryPath() is empty and the library writes the file itself, as without this writer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvex::tool {

class StreamWriter {
 public:
  // The queue's bound: about half a second of the fastest card's text stream.
  static constexpr size_t kQueueBytes = size_t{128} << 20;
  // Whether the library's text file can come through a pipe here (libraryPath).
#ifdef _WIN32
  static constexpr bool kPipes = false;
#else
  static constexpr bool kPipes = true;
#endif

  StreamWriter() = default;
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;
  ~StreamWriter();  // finishes, ignoring failures

  // Opens `path` for the stream and starts the writing thread. With `emptyNow` the file is
  // emptied at once; otherwise it keeps its contents until emptied() (after a start that went
  // ahead, as the library does with its own file). False, with `error` set, when it cannot be
  // opened.
  bool open(const std::string& path, bool emptyNow, std::string& error);

  // Instead of a file, hands each piece to `sink` on the writing thread (an HDF5 file); a false
  // from it fails the writer as a failed write does.
  using Sink = std::function<bool(const void* data, size_t bytes)>;
  void openSink(Sink sink);

  // The library's text file goes through a pipe: the name the library opens in its place, or ""
  // where that cannot be done (then the caller names the file itself and this writer is unused).
  std::string libraryPath();
  // Once the start call returned (whether it went ahead or not): the library holds its own end of
  // the pipe now, or none. With `started` the file is emptied (see open).
  void libraryStarted(bool started);

  // Queues a copy of `bytes` from `data`; waits only while the queue is full. False once writing
  // has failed.
  bool write(const void* data, size_t bytes);

  // True once a write to the file has failed; why, in the system's words.
  bool failed() const;
  std::string failure() const;

  // Waits until everything queued (and everything the library wrote into the pipe, which it
  // closes at AI_AsyncClear) is in the file, and closes it. False, with `error` set, when a write
  // or the close failed.
  bool finish(std::string& error);

  // The most bytes that waited in the queue at once.
  size_t peakQueued() const;

 private:
  void writeLoop();
  void pipeLoop();
  void fail(int error);
  // A piece of the file: `used` bytes of `bytes`. Written pieces are kept for reuse, so that a
  // long stream does not allocate (and fault in) fresh memory for every half.
  struct Piece {
    std::vector<char> bytes;
    size_t used = 0;
  };
  Piece spare(size_t bytes);
  bool push(Piece&& piece);
  bool writeOut(const Piece& piece);

  std::FILE* file_ = nullptr;
  Sink sink_;
  std::string path_;
  int pipeRead_ = -1, pipeWrite_ = -1;
  std::thread writer_, reader_;
  std::atomic<bool> finishing_{false};

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Piece> queue_;
  std::vector<Piece> spares_;
  size_t queued_ = 0, peak_ = 0;
  bool closing_ = false;
  int error_ = 0;  // errno of the first failed write
  bool finished_ = true;
};

}  // namespace orvex::tool
