#pragma once
// An in-memory web-shell peer for tests and fuzzing: a WebSocket opened over Beast's test
// streams, after which the client reads bytes as if the peer had sent them, then the end of the
// connection. Only tests and fuzz targets include it.
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cmd/exec/stream/websocket_reader.h"

namespace tavor::cmd::exec::stream {

struct MemoryRead {
  bool opened = false;
  std::vector<std::string> pieces;
  bool ended = false;
  std::optional<kube::Error> error;  // when ended: the failure, or nothing for an orderly end
};

// Reads `raw` (frames as the peer writes them) through a PieceReader with pieces of
// `piece_size`. With `closed_here` the close counts as begun by the client.
inline MemoryRead ReadFromMemoryPeer(std::string_view raw, std::size_t piece_size = kPieceSize,
                                     bool closed_here = false) {
  namespace websocket = boost::beast::websocket;
  using Socket = websocket::stream<boost::beast::test::stream>;
  boost::asio::io_context ioc;
  Socket client(ioc), server(ioc);
  client.next_layer().connect(server.next_layer());
  MemoryRead result;
  server.async_accept([](boost::system::error_code) {});
  client.async_handshake("localhost", "/",
                         [&](boost::system::error_code ec) { result.opened = !ec; });
  ioc.run();
  if (!result.opened) return result;
  ioc.restart();
  client.next_layer().append(boost::beast::string_view(raw.data(), raw.size()));
  client.next_layer().close_remote();
  PieceReader<Socket> reader(
      client,
      [&](std::string piece) {
        result.pieces.push_back(std::move(piece));
        return true;
      },
      [&](std::optional<kube::Error> error) {
        result.ended = true;
        result.error = std::move(error);
      },
      piece_size);
  if (closed_here) reader.ClosedHere();
  reader.Start();
  ioc.run();
  return result;
}

// A frame as a server writes it (unmasked).
inline std::string ServerFrame(unsigned opcode, std::string_view payload, bool fin = true) {
  std::string frame(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
  const std::size_t n = payload.size();
  if (n < 126) {
    frame += static_cast<char>(n);
  } else if (n < (1u << 16)) {
    frame += static_cast<char>(126);
    for (int shift = 8; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xff);
  } else {
    frame += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xff);
  }
  frame += payload;
  return frame;
}

}  // namespace tavor::cmd::exec::stream
