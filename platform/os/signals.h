// Holding off the signals with which a user ends a program (SIGHUP, SIGINT, SIGQUIT, SIGTERM)
// while it changes files that others read, so that it never leaves a lock or a half-done step.
#pragma once

namespace zeb::platform::os {

// While an object lives, these signals are noted instead of acted on (one that the process
// ignores stays ignored). When the last object goes, the earlier handling is restored and a noted
// signal is raised again, so the process ends as it would have, after the objects declared after
// this one have cleaned up. Objects may nest (the outermost decides); they are meant for the main
// thread.
class DeferredTermination {
 public:
  // What a noted signal does to a system call that waits: it goes on (a write must finish), or
  // it fails with EINTR (a read from the terminal must end).
  enum class Calls { kRestarted, kInterrupted };

  explicit DeferredTermination(Calls calls = Calls::kRestarted);
  ~DeferredTermination();
  DeferredTermination(const DeferredTermination&) = delete;
  DeferredTermination& operator=(const DeferredTermination&) = delete;

  // Whether such a signal has come: a long wait gives up then.
  static bool Arrived();
};

}  // namespace zeb::platform::os
