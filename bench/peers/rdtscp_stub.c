/* Preloaded under valgrind by instructions.sh.
 *
 * Loading torch loads an image codec library whose timer calibration runs when the
 * library is loaded and executes rdtscp. Valgrind's emulated CPU announces rdtscp
 * even on a host that lacks it, and then cannot decode it: the process dies of SIGILL
 * before the workload starts. The calibration is reached through the PLT, so this
 * definition takes its place. Nothing on a measured path calls it. */
unsigned long _ZN3hwy8platform15TimerResolutionEv(void) { return 1; }
