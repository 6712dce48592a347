/*
 * Answers questions about the terminal behind a descriptor; Width and AllowsColor ask IsTerminal
 * first, so files and pipes get 0 and false.
 */
#include "kube/util/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kube::term {

bool IsTerminal(int fd) { return fd >= 0 && isatty(fd) == 1; }

int Width(int fd) {
  if (!IsTerminal(fd)) return 0;
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 0;
}

bool AllowsColor(int fd) {
  if (!IsTerminal(fd)) return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  const char* no_color = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as unset.
  return no_color == nullptr || *no_color == '\0';
}

}  // namespace kube::term
