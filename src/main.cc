// Entry point: hands the words to the command table and ends the process with its status.
#include <cstdio>
#include <new>
#include <string_view>

#include "command_table.h"

int main(int argc, char** argv) {
  Args words(argv + 1, argv + argc);
  try {
    return runCommandLine(words);
  } catch (const std::bad_alloc&) {
    // Memory ran out (a huge input under a limit): an ordinary failure, never an abort.
    // The hooks still exit 0 ("allow", "recorded nothing"), as on every other failure.
    std::fputs("quorvane: out of memory\n", stderr);
    std::string_view word = argc > 1 ? argv[1] : "";
    return word == "stop-hook" || word == "session-hook" ? 0 : 1;
  }
}
