#include "pkg/util/fatal.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "pkg/util/logs/logs.h"

namespace util {

void Fatal(std::string_view message) {
  logs::FlushLogs();
  std::string line(message);
  line += '\n';
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
  fflush(stdout);
  _exit(1);
}

void Fatal(const base::Error& err) { Fatal(err.message()); }

}  // namespace util
