/*
 * Ends the process through _exit, which runs no atexit handlers or static destructors and flushes
 * no stdio buffers, so both streams are flushed by hand first.
 */
#include "pkg/util/fatal.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "pkg/util/logs/logs.h"

namespace zeb::pkg::util {

void Fatal(std::string_view message) {
  pkg::util::logs::FlushLogs();
  std::string line(message);
  line += '\n';
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
  fflush(stdout);
  _exit(1);
}

void Fatal(const platform::base::Error& err) { Fatal(err.message()); }

}  // namespace zeb::pkg::util
