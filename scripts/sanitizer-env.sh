# Sourced by the scripts that run sanitizer builds: one set of runtime options for all of them.
sanitizer_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Mesa keeps driver allocations for the life of the process; only our leaks count.
export LSAN_OPTIONS="suppressions=$sanitizer_root/tests/lsan.supp:print_suppressions=0"
# intercept_tls_get_addr=0: GCC 12's runtime takes a dynamic TLS block that happens to start 16
# bytes into a page for a pre-2.25 glibc header, reads a size and start from the words before it,
# and LeakSanitizer's tracer then dies at exit on that range ("Tracer caught signal 11"). Whether
# it happens depends only on where Mesa's TLS block lands, so one machine fails every time and
# another never. glibc allocates those blocks from the dynamic linker, whose allocations the leak
# check already scans, so nothing it must see is lost.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
