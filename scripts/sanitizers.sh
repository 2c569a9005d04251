# Sourced by build.sh and test.sh for the sanitizer build (build-asan): how its programs report.
# Every report ends the program with a failure, so a test that provokes one fails, and so does
# the build when a program it runs (the template database, test discovery) provokes one.
#
# intercept_tls_get_addr=0: the Firebird engine's plugins, loaded at run time, have thread-local
# data; GCC 12's runtime misreads the size of such blocks and its leak checker then crashes on
# a made-up address at exit (seen in a restore that fails). Without the interception those
# blocks are plain heap blocks reached from the thread's control block.
supp="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lsan.supp"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:intercept_tls_get_addr=0
export LSAN_OPTIONS=suppressions=$supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
unset supp
