#pragma once
// The message connection the web-shell stream runs over. The production kind is a WebSocket
// (websocket.h); tests use an in-memory one.
#include <optional>
#include <string>
#include <string_view>

#include "kube/util/error.h"

namespace tavor::cmd::exec::stream {

class Conn {
 public:
  virtual ~Conn() = default;
  // Blocks until the remote side sends more and returns it: a whole message (text or binary),
  // or a piece of one too large to hold at once. Nothing once the connection ended in order
  // (the peer closed it normally, or Close was called here); an error when it broke or was
  // refused (lost without a closing handshake, closed with an error code, a protocol
  // violation).
  virtual kube::Result<std::optional<std::string>> Read() = 0;
  // Sends `data` as one text message and waits until it is written. May run while another
  // thread waits in Read.
  virtual kube::Status WriteText(std::string_view data) = 0;
  // The same as one binary message.
  virtual kube::Status WriteBinary(std::string_view data) = 0;
  // Ends the connection; a waiting Read returns an error. Safe from any thread; repeated
  // calls do nothing.
  virtual void Close() = 0;
};

}  // namespace tavor::cmd::exec::stream
