#pragma once
// The web-shell stream: joins the local terminal to an open web-shell connection. Keystrokes
// go out as they are read, one text message per read; the remote terminal's output is written
// to the local output unchanged; terminal size changes go out as binary resize messages. The
// session ends when the remote side sends its final status text or the connection ends.
#include <memory>
#include <optional>
#include <string_view>

#include "internal/cmd/exec/stream/conn.h"
#include "kube/term/term.h"
#include "kube/util/error.h"

namespace tavor::cmd::exec::stream {

// The starts of the final status texts of a session.
inline constexpr std::string_view kFailureMarker = R"({"metadata":{},"status":"Failure")";
inline constexpr std::string_view kSuccessMarker = R"({"metadata":{},"status":"Success")";

struct Option {
  // File descriptors, read and written without buffering so that nothing waits for a line.
  int Stdin = -1;
  int Stdout = -1;
  // The local terminal is in raw mode (informational).
  bool TTY = false;
  // Size changes to forward; null for none. Not owned.
  kube::term::SizeQueue* TerminalSizeQueue = nullptr;
};

// The resize message for `size`: the terminal size record Kubernetes streams use.
std::string ResizeMessage(kube::term::Size size);

// The outcome of a chunk that holds a final status text: nothing when the chunk holds none,
// an ok Status for "Success", and for "Failure" an error carrying the remote reason and, when
// the status names one, the remote exit code.
std::optional<kube::Status> FinalStatus(std::string_view chunk);

class Executor {
 public:
  Executor(std::shared_ptr<Conn> conn, Option option) : conn_(std::move(conn)), option_(option) {}

  // Runs the session until it ends. Returns the remote failure when the session ended with
  // a "Failure" status, otherwise no error (also when the connection simply ended).
  kube::Status Stream();

 private:
  std::shared_ptr<Conn> conn_;
  Option option_;
};

}  // namespace tavor::cmd::exec::stream
