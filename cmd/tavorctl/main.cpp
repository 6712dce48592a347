// The tavorctl entry point: names the program from argv[0], builds the command tree and runs
// the command line. Nothing is read from disk or network before a command needs it.
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/help/help.h"
#include "internal/cmd/root.h"

int main(int argc, char** argv) {
  std::srand(static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
  tavor::help::InitNames(argc > 0 ? argv[0] : "");
  std::vector<std::string> process_args(argv, argv + argc);
  std::vector<std::string> args(process_args.begin() + (argc > 0 ? 1 : 0), process_args.end());
  auto root = tavor::cmd::NewDefaultCommand(std::move(process_args));
  return tavor::cmd::Execute(*root, args);
}
