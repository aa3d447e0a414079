// The allocation-failure tests ask for absurd sizes on purpose: under the address sanitizer such
// a request must come back as a failed allocation, as it does without the sanitizer, instead of
// being reported as an error of the program.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
