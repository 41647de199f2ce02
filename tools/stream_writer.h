// The file of a stream, written on a thread of its own: a write that stalls (a busy disk) holds
// up that thread, never the transfer of the next half. What the transfers produce waits in a
// queue of pieces bounded in bytes; only when it is full does the producer wait, and the stream
// then counts the halves the card overwrote meanwhile, as it would without the queue.
//
// The pieces are a pool of page-aligned buffers, allocated once and reused, and a regular file is
// written with direct I/O where the file system takes it: whole pieces go from the buffer to the
// disk without the page cache, whose copying and write-back cost several times more and make
// single writes stall. Only the tail of the stream (less than a page) is written through the
// page cache; a file system that refuses direct I/O (tmpfs) gets every piece that way.
//
// Two producers: `ai stream --format raw` (and hdf5, into a sink) hands each half over (write),
// and the library's text file comes through a pipe: the library opens libraryPath() instead of
// the file and writes its text there at each transfer, a reader thread drains the pipe into the
// pieces, and the file gets the library's bytes unchanged. Where there are no pipes to name
// (Windows) libraryPath() is empty and the library writes the file itself, as without this
// writer.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace orvex::tool {

class StreamWriter {
 public:
  // The queue's bound: about half a second of the fastest card's text stream.
  static constexpr size_t kQueueBytes = size_t{128} << 20;
  // A piece: one write to the disk. Its start and its length (but the tail's) are multiples of
  // kAlign, the alignment direct I/O asks for.
  static constexpr size_t kPieceBytes = size_t{4} << 20;
  static constexpr size_t kAlign = 4096;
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

  // Tests: before open(), a smaller bound (pieces of a quarter of it, at least kAlign).
  void setQueueBytes(size_t bytes);
  // Tests: the writer takes nothing from the queue until release(), as a disk that stalls. While
  // it is held, a producer that finds the queue full calls `whileFull` (which lets the drivers'
  // clock move, and releases the writer in time) instead of waiting for the writer; only the
  // thread that called hold() does (the reader of the pipe waits).
  void hold(std::function<void()> whileFull);
  void release();
  bool held() const;

  // Opens `path` for the stream and starts the writing thread. With `emptyNow` the file is
  // emptied at once; otherwise it keeps its contents until libraryStarted(true) (after a start
  // that went ahead, as the library does with its own file). False, with `error` set, when it
  // cannot be opened.
  bool open(const std::string& path, bool emptyNow, std::string& error);

  // Instead of a file, hands each piece to `sink` on the writing thread (an HDF5 file); a false
  // from it fails the writer as a failed write does. A piece need not end on a whole scan.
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

  // The most bytes that waited in the queue at once (whole pieces, the one being filled too), and
  // the most it can hold.
  size_t peakQueued() const;
  size_t queueBound() const {
    return mostPieces() * pieceBytes_;
  }
  // Whether the pieces went to the disk with direct I/O (until the tail).
  bool direct() const {
    return direct_;
  }

 private:
  // `used` bytes from `data`, aligned to a large page where a piece is as large (the disk's
  // pinning of its pages for direct I/O is then cheap), else to kAlign.
  struct Free {
    size_t alignment;
    void operator()(char* p) const { ::operator delete[](p, std::align_val_t{alignment}); }
  };
  struct Piece {
    std::unique_ptr<char[], Free> data{nullptr, Free{kAlign}};
    size_t used = 0;
  };
  void writeLoop();
  void pipeLoop();
  void fail(int error);
  // The producer's side (one producer at a time): the piece being filled, a fresh one from the
  // pool once it is full (waiting while the pool is all queued), and its hand-over. A piece
  // handed over before it is full keeps its length a multiple of kAlign, the rest starting the
  // next one, unless it is the last.
  bool fillable();
  Piece newPiece() const;
  size_t mostPieces() const {
    return std::max<size_t>(2, queueBytes_ / pieceBytes_);
  }
  bool handOver(bool last);
  int writeOut(const Piece& piece);  // 0, or the errno of the failed write
  // Writes `data` from `done` on, counting in `done`.
  int writeAll(const char* data, size_t bytes, size_t chunk, size_t& done);
  void setDirect(bool on);
  void start();  // the first pieces and the writing thread

  int fd_ = -1;
  Sink sink_;
  bool regular_ = false;
  std::atomic<bool> direct_{false};
  int pipeRead_ = -1, pipeWrite_ = -1;
  std::thread writer_, reader_;
  std::atomic<bool> finishing_{false};
  size_t queueBytes_ = kQueueBytes, pieceBytes_ = kPieceBytes;
  Piece filling_;  // the producer's alone

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Piece> queue_;
  std::vector<Piece> pool_;  // written pieces, for reuse
  size_t pieces_ = 0;        // allocated: in the pool, queued, being written or filled
  size_t peak_ = 0;
  bool closing_ = false;
  bool held_ = false;
  std::function<void()> whileFull_;
  std::thread::id holder_;
  int error_ = 0;  // errno of the first failed write
  bool finished_ = true;
};

}  // namespace orvex::tool
