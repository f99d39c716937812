// Output to a std::ostream, for tests and tools. In a file of its own, so that a program that
// writes only to descriptors links no iostreams: their locale objects are set up and relocated
// at every start.
#include <ostream>

#include "platform/cli/command.h"
#include "platform/cli/output.h"

namespace zeb::platform::cli {

void StreamOutput::Write(std::string_view text) {
  stream_.write(text.data(), static_cast<std::streamsize>(text.size()));
}

platform::base::Status StreamOutput::Flush() {
  stream_.flush();
  return platform::base::OkStatus();
}

platform::base::Status Command::Execute(const std::vector<std::string>& args, std::ostream& out,
                                        std::ostream& err) {
  StreamOutput out_stream(out), err_stream(err);
  return Execute(args, out_stream, err_stream);
}

}  // namespace zeb::platform::cli
