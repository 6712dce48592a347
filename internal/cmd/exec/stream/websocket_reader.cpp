#include "internal/cmd/exec/stream/websocket_reader.h"

#include <fmt/format.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>

#include "kube/util/quote.h"

namespace tavor::cmd::exec::stream {
namespace {

namespace websocket = boost::beast::websocket;

// The name Go's WebSocket client gives a close code.
std::string_view CloseCodeName(unsigned code) {
  switch (code) {
    case 1000:
      return " (normal)";
    case 1001:
      return " (going away)";
    case 1002:
      return " (protocol error)";
    case 1003:
      return " (unsupported data)";
    case 1005:
      return " (no status)";
    case 1006:
      return " (abnormal closure)";
    case 1007:
      return " (invalid payload data)";
    case 1008:
      return " (policy violation)";
    case 1009:
      return " (message too big)";
    case 1010:
      return " (mandatory extension missing)";
    case 1011:
      return " (internal server error)";
    case 1015:
      return " (TLS handshake error)";
    default:
      return "";
  }
}

}  // namespace

std::optional<kube::Error> ReadEnd(boost::system::error_code ec,
                                   const websocket::close_reason& reason, bool closed_here) {
  if (closed_here) return std::nullopt;
  // The peer's close frame decides, also when the connection then ended untidily: servers
  // often drop a TLS connection without its closing alert once the close frames are exchanged.
  if (ec == websocket::error::closed || reason.code != websocket::close_code::none) {
    auto code = static_cast<unsigned>(reason.code);
    if (reason.code == websocket::close_code::normal ||
        reason.code == websocket::close_code::none) {
      return std::nullopt;
    }
    std::string text = fmt::format("websocket: close {}{}", code, CloseCodeName(code));
    // The reason is the peer's text: its control characters are shown escaped, never obeyed.
    if (!reason.reason.empty()) {
      text +=
          ": " + kube::EscapeControls(std::string_view(reason.reason.data(), reason.reason.size()));
    }
    return kube::Error::New(text);
  }
  if (ec == websocket::error::bad_frame_payload) {
    return kube::Error::New("websocket: invalid UTF-8 in text frame");
  }
  if (ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated ||
      ec == boost::asio::error::connection_reset) {
    return kube::Error::New("websocket: close 1006 (abnormal closure): unexpected EOF");
  }
  if (ec == boost::beast::error::timeout) return kube::Error::New("websocket: i/o timeout");
  return kube::Error::New("websocket: " + ec.message());
}

}  // namespace tavor::cmd::exec::stream
