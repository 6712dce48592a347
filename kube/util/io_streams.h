#pragma once
// The three streams every command reads and writes. Commands never touch std::cout directly,
// so tests run them in-process over string streams and read the exact output.
#include <iostream>
#include <sstream>

namespace kube {

struct IOStreams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  // File descriptors behind the streams, for terminal checks (raw mode, size, colour);
  // -1 when the stream is not a file (tests).
  int in_fd = -1;
  int out_fd = -1;
  int err_fd = -1;

  static IOStreams Standard() { return IOStreams{std::cin, std::cout, std::cerr, 0, 1, 2}; }
};

// String-backed streams for tests: `TestIOStreams t; RunSomething(t.streams); t.out.str()`.
struct TestIOStreams {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  IOStreams streams{in, out, err};

  TestIOStreams() = default;
  explicit TestIOStreams(std::string input) : in(std::move(input)) {}
  TestIOStreams(const TestIOStreams&) = delete;
  TestIOStreams& operator=(const TestIOStreams&) = delete;
};

}  // namespace kube
