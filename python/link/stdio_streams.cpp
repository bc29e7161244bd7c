// Debian's static HDF5 archive is compiled for executables (-fPIE): it reads the C
// library's `stdout` and `stderr` variables at a fixed offset from its code, which a
// shared object cannot do with variables of another library. The module links with
// --wrap=stdout --wrap=stderr, so those reads reach these two variables inside the
// module, which hold the C library's streams.
#include <cstdio>

extern "C" {
extern std::FILE* __real_stdout;
extern std::FILE* __real_stderr;
[[gnu::visibility("hidden")]] std::FILE* __wrap_stdout = __real_stdout;
[[gnu::visibility("hidden")]] std::FILE* __wrap_stderr = __real_stderr;
}
