#pragma once
// Small terminal questions the command shell asks before printing: is this descriptor a
// terminal, how wide is it, may we colour it.
namespace kube::term {

bool IsTerminal(int fd);
// Columns of the terminal behind `fd`, or 0 when `fd` is not a terminal or has no size.
int Width(int fd);
// A terminal that is not "dumb" (TERM) and where NO_COLOR is unset.
bool AllowsColor(int fd);

}  // namespace kube::term
