// Fuzzes what the web shell sends after the WebSocket opening handshake, as the exec stream reads
// it: frames of any kind and size, fragmented messages, control frames, text that is no UTF-8,
// closes with any code, the connection ending anywhere. The first byte picks the piece size, so
// that large messages are cut into pieces as they are at full size. Reading must end exactly once
// with an orderly end or an error, no piece may exceed the piece size, nothing may be made up,
// and the session's status parser must take every piece.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/cmd/exec/stream/memory_peer.h"
#include "internal/cmd/exec/stream/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t piece_size = 1 + data[0] % 64;
  std::string_view raw(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto read = tavor::cmd::exec::stream::ReadFromMemoryPeer(raw, piece_size);
  if (!read.opened || !read.ended) std::abort();
  std::size_t total = 0;
  for (const auto& piece : read.pieces) {
    if (piece.size() > piece_size) std::abort();
    total += piece.size();
    (void)tavor::cmd::exec::stream::FinalStatus(piece);
  }
  if (total > raw.size()) std::abort();
  if (read.error && read.error->Message().rfind("websocket: ", 0) != 0) std::abort();
  return 0;
}
