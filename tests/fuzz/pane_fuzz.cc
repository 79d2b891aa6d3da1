// The pane readers of the status checks on any captured text: the input box filter only
// removes lines, the activity line stays within its 80 bytes, and the todo line, clock and
// wait estimate read from it are in their ranges.
#include "fuzz.h"
#include "status_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view capture(reinterpret_cast<const char*>(data), size);
  std::string filtered = filterInputBox(capture);
  FUZZ_CHECK(filtered.size() <= capture.size() + 1);
  std::string task = extractActiveTask(filtered);
  FUZZ_CHECK(task.size() <= 80);
  (void)extractActiveTask(capture);
  int64_t first = findFirstTodoLine(filtered);
  FUZZ_CHECK(first >= 1);
  std::string clock = parseStatuslineTime(filtered);
  FUZZ_CHECK(clock.empty() || clock.size() == 8);
  int64_t done = int64_t(size % 7), total = int64_t(size % 11);
  int64_t wait = estimateWait(task, done, total);
  FUZZ_CHECK(wait == 15 || wait == 30 || wait == 60 || wait == 75 || wait == 90 || wait == 120);
  return 0;
}
