#pragma once
// Reading the web shell's messages off a WebSocket stream in pieces: a message is handed on whole
// when it holds at most a piece's size, and in pieces of that size beyond, so that no message is
// too large to read and memory stays bounded whatever the peer sends. How reading ended is
// sorted here too: an orderly close, or an error in the words of Go's WebSocket client. The
// reader is a template over the stream so that tests and fuzzing run it in memory.
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "kube/util/error.h"

namespace tavor::cmd::exec::stream {

// The largest piece handed on at once.
inline constexpr std::size_t kPieceSize = 1 << 20;

// What ended the reading: nothing when the end was orderly (the peer closed with the normal code
// or none, or the close began here), otherwise the error to end the session with.
std::optional<kube::Error> ReadEnd(boost::system::error_code ec,
                                   const boost::beast::websocket::close_reason& reason,
                                   bool closed_here);

// Reads messages with asynchronous operations of `Socket` (a Beast WebSocket stream), on the
// thread that runs its I/O.
template <class Socket>
class PieceReader {
 public:
  // `piece` gets each piece and answers whether to read on (after false, reading waits for
  // Resume); `end` is called once, when reading ends.
  using PieceFunc = std::function<bool(std::string)>;
  using EndFunc = std::function<void(std::optional<kube::Error>)>;

  PieceReader(Socket& ws, PieceFunc piece, EndFunc end, std::size_t piece_size = kPieceSize)
      : ws_(ws), piece_(std::move(piece)), end_(std::move(end)), piece_size_(piece_size) {}

  // Lifts the stream's limit on message sizes (pieces bound the memory instead) and reads.
  void Start() {
    ws_.read_message_max(0);
    ReadNext();
  }
  // Reads on after a piece paused reading; nothing once reading ended.
  void Resume() {
    if (!ended_) ReadNext();
  }
  // The close begins here: whatever ends the reading from now on is orderly.
  void ClosedHere() { closed_here_ = true; }

 private:
  void ReadNext() {
    ws_.async_read_some(
        buffer_, piece_size_ - buffer_.size(), [this](boost::system::error_code ec, std::size_t) {
          if (ec) {
            // What arrived of a message cut short is still the remote's
            // output, unless it was the invalid text that ended the connection.
            if (buffer_.size() > 0 && ec != boost::beast::websocket::error::bad_frame_payload) {
              (void)piece_(Take());
            }
            ended_ = true;
            end_(ReadEnd(ec, ws_.reason(), closed_here_));
            return;
          }
          bool more = true;
          if (ws_.is_message_done() || buffer_.size() >= piece_size_) {
            more = piece_(Take());
          }
          if (more) ReadNext();
        });
  }

  std::string Take() {
    std::string piece = boost::beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    return piece;
  }

  Socket& ws_;
  PieceFunc piece_;
  EndFunc end_;
  std::size_t piece_size_;
  boost::beast::flat_buffer buffer_;
  bool closed_here_ = false;
  bool ended_ = false;
};

}  // namespace tavor::cmd::exec::stream
