// Build tool: writes the man page from its template, with the COMMANDS section and the
// version taken from the command table, so that the page lists what the executable runs.
// Usage: quorvane_gen_man <template> <output>
#include <cstdio>
#include <string>

#include "command_table.h"
#include "fs.h"
#include "text.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: quorvane_gen_man <template> <output>\n", stderr);
    return 1;
  }
  auto text = readFile(argv[1]);
  if (!text) {
    std::fprintf(stderr, "quorvane_gen_man: %s: %s\n", argv[1], text.error().message.c_str());
    return 1;
  }
  std::string page = replaceAll(*text, "@COMMANDS@\n", manCommandsSection());
  page = replaceAll(page, "@VERSION@", versionText());
  if (auto w = writeFileAtomic(argv[2], page); !w) {
    std::fprintf(stderr, "quorvane_gen_man: %s: %s\n", argv[2], w.error().message.c_str());
    return 1;
  }
  return 0;
}
