// What the stream server needs of the torrent engine: the length and path of one file of a
// torrent, and a seekable reader over it that waits for pieces and asks for them first.
// The engine implements both; the server owns none of the engine's state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace core {

struct StreamFileInfo {
  std::string path;  // relative path inside the torrent, as the engine gives it
  std::uint64_t size = 0;
};

// A reader over one file of one torrent, positioned at byte 0 when opened.
// One reader per request; several readers of one file are independent.
class FileStream {
 public:
  virtual ~FileStream() = default;

  // Moves the read position to `position` (absolute, within the file). Releases the piece
  // requests this reader made for its old position.
  virtual base::Result<void> seek(std::uint64_t position) = 0;

  // Reads up to out.size() bytes at the position and advances it; 0 at the end of the file.
  // Waits until the engine has confirmed the pieces under the position, and asks for those
  // pieces (and a window ahead of them) first. Fails when the torrent is removed or the
  // reader is closed.
  virtual boost::asio::awaitable<base::Result<std::size_t>> read(std::span<char> out) = 0;

  // Ends a pending read with an error and releases this reader's piece requests.
  // Safe to call from any thread, more than once.
  virtual void close() = 0;
};

class StreamSource {
 public:
  virtual ~StreamSource() = default;

  // The file's path and length. Errors: "unknown torrent {id}"; the engine's own error when
  // the torrent's metadata is not there ("torrent is not resolved"); "unknown file index {i}".
  virtual base::Result<StreamFileInfo> describe(std::uint64_t id, std::uint64_t file_index) = 0;

  // Opens a reader over the file at byte 0. Errors are the engine's own.
  virtual base::Result<std::unique_ptr<FileStream>> open(std::uint64_t id, std::uint64_t file_index) = 0;
};

}  // namespace core
