/* glog walks the stack with libunwind only to print stack traces on LOG(FATAL) and from its
 * failure-signal handler, neither of which this program uses. These four entry points stand in
 * for libunwind, so that the program does not map libunwind and liblzma at every start; with them
 * a stack trace is simply empty. */

int _Ux86_64_getcontext(void* context) {
  (void)context;
  return 0;
}

int _ULx86_64_init_local(void* cursor, void* context) {
  (void)cursor;
  (void)context;
  return 0;
}

/* No frames: the walk ends at once. */
int _ULx86_64_step(void* cursor) {
  (void)cursor;
  return 0;
}

int _ULx86_64_get_reg(void* cursor, int reg, void* value) {
  (void)cursor;
  (void)reg;
  (void)value;
  return -1;
}
