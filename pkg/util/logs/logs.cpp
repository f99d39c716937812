#include "pkg/util/logs/logs.h"

#include <glog/logging.h>

namespace logs {

void RegisterFlags() {}
void InitLogs() {}
void FlushLogs() { google::FlushLogFiles(google::GLOG_INFO); }
std::vector<std::string> LoggingFlagToSlice() { return {}; }
size_t LogWriter::Write(std::string_view bytes) {
  LOG(INFO) << bytes;
  return bytes.size();
}

}  // namespace logs
