// Benchmark, not a test: how fast the board runs a scheduling loop of three threads that only
// wait, in simulated seconds per wall-clock second.
//
//   build-dir/bin/runner_bench [simulated seconds, default 60]
//
// Measured twice: as images run (identical idle passes skipped over, board/core/idle_passes.h)
// and with the skipping off, where every pass of the loop executes (each yield and every tick).
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "board/core/board.h"
#include "pt_kestrel_1_2.h"

namespace {

struct pt pt_a, pt_b, pt_c;

char protothread_a(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) PT_YIELD_MSEC(pt, 10);
  PT_END(pt);
}

char protothread_b(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) PT_YIELD_MSEC(pt, 200);
  PT_END(pt);
}

char protothread_c(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) PT_YIELD_MSEC(pt, 50);
  PT_END(pt);
}

void idle_main() {
  SYSTEMConfigPerformance(40000000);
  ANSELA = 0;
  ANSELB = 0;
  CM1CON = 0;
  CM2CON = 0;
  PT_setup();
  INTEnableSystemMultiVectoredInt();
  PT_INIT(&pt_a);
  PT_INIT(&pt_b);
  PT_INIT(&pt_c);
  while (1) {
    PT_SCHEDULE(protothread_a(&pt_a));
    PT_SCHEDULE(protothread_b(&pt_b));
    PT_SCHEDULE(protothread_c(&pt_c));
  }
}

double measure(double simulated_seconds, bool skipping) {
  kestrel::board::Board board;
  board.set_idle_skipping(skipping);
  const auto limit = static_cast<kestrel::board::Cycles>(simulated_seconds * kestrel::board::kSystemHz);
  const auto start = std::chrono::steady_clock::now();
  board.run(idle_main, limit);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  std::printf("  idle skipping %-3s  %8.1f simulated s in %7.3f wall s  = %10.0f simulated s per wall s"
              "  (%llu ticks)\n",
              skipping ? "on" : "off", board.scheduler().seconds(), wall.count(),
              board.scheduler().seconds() / wall.count(),
              static_cast<unsigned long long>(board.cpu().interrupts_taken()[20]));
  return board.scheduler().seconds() / wall.count();
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  std::printf("scheduling loop of three waiting threads (10, 200, 50 ms), %g s simulated:\n", seconds);
  measure(seconds, true);
  measure(seconds, false);
  return 0;
}
