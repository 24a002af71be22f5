// Benchmark, not a test: tft_fillScreen on the SPI panel. Reports the simulated bus time of
// one fill against the wire limit (76 800 pixels x 16 bits at 20 MHz = 61.44 ms) and the
// board's wall time for it, beside the limit: the same fill replayed on a board stripped to a
// cycle counter per access (board/core/access_tape.h).
//
//   build-dir/bin/panel_bench [fills, default 20]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "board/core/access_tape.h"
#include "board/core/board.h"
#include "board/parts/ili9341_spi.h"
#include "tft_master.h"

int main(int argc, char** argv) {
  const int fills = argc > 1 ? std::atoi(argv[1]) : 20;
  using kestrel::board::Board;
  using kestrel::board::Cycles;
  Board board;
  kestrel::board::Ili9341& panel = kestrel::board::Ili9341Spi::attach(board);
  tft_init_hw();
  tft_begin();
  tft_setRotation(3);

  constexpr double kWireLimitMs = 76800.0 * 16.0 / 20e6 * 1e3;
  Cycles simulated = 0;
  double wall_s = 0;
  for (int i = 0; i < fills; ++i) {
    const Cycles start = board.now();
    const auto wall_start = std::chrono::steady_clock::now();
    tft_fillScreen(static_cast<uint16_t>(i * 0x0841));
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
    simulated += board.now() - start;
    wall_s += wall.count();
  }
  const double sim_ms = static_cast<double>(simulated) / fills / 40000.0;
  const double wall_ms = wall_s / fills * 1e3;
  std::printf("tft_fillScreen, %d fills of 76800 pixels\n", fills);
  std::printf("  simulated bus time   %8.3f ms per fill (%.1f system cycles per pixel)\n", sim_ms,
              static_cast<double>(simulated) / fills / 76800.0);
  std::printf("  wire limit           %8.3f ms (16 bits per pixel at 20 MHz)\n", kWireLimitMs);
  std::printf("  of the wire limit    %8.1f %%\n", sim_ms / kWireLimitMs * 100.0);
  std::printf("  board wall time      %8.3f ms per fill (%.1f simulated ms per wall ms)\n", wall_ms, sim_ms / wall_ms);
  std::printf("  pixels written       %llu\n", static_cast<unsigned long long>(panel.pixels_written()));

  // The limit: one fill recorded, then replayed `fills` times with no board behind it. The
  // replay ends at the fill's last access, which it leaves out.
  kestrel::board::AccessTape tape;
  tape.start_recording();
  tft_fillScreen(0x1234);
  tape.stop_recording();
  double limit_s = 0;
  for (int i = 0; i < fills; ++i) {
    const auto wall_start = std::chrono::steady_clock::now();
    tape.replay([] { tft_fillScreen(0x1234); });
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
    limit_s += wall.count();
  }
  const double limit_ms = limit_s / fills * 1e3;
  std::printf("  limit wall time      %8.3f ms per fill (%zu accesses; the board at %.0f %% of it)\n",
              limit_ms, tape.size(), limit_ms / wall_ms * 100.0);
  return 0;
}
